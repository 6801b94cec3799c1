/*
 * Tests player discovery. ScanDevices keeps entries with the wanted vendor and product ids and a
 * nonzero configuration value, takes the mode from bit 0 of bcdUSB, and lists each path once in
 * listing order; FindPlayer counts them and copies the first path. ListBackend serves fixed lists
 * built with Device, and the last test scans virtual player folders.
 */
#include "usb/discovery.h"

#include <gtest/gtest.h>

#include "support/usb_test_support.h"

namespace qirvo {
namespace {

// Defaults are a configured player in loader mode with ids 1209:0001.
UsbDeviceInfo Device(const char* path, uint16_t bcd = 0x0201, uint8_t config = 1,
                     uint16_t vid = 0x1209, uint16_t pid = 0x0001) {
    UsbDeviceInfo info;
    info.vendorId = vid;
    info.productId = pid;
    info.bcdUsb = bcd;
    info.configurationValue = config;
    info.path = path;
    return info;
}

// Only lists devices; pipes and boot devices cannot be opened.
class ListBackend final : public UsbBackend {
public:
    explicit ListBackend(std::vector<UsbDeviceInfo> devices) : devices_(std::move(devices)) {}
    std::vector<UsbDeviceInfo> ListDevices() override { return devices_; }
    std::unique_ptr<UsbPipe> OpenPipe(const std::string&, PipeKind) override { return nullptr; }
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string&) override { return nullptr; }

private:
    std::vector<UsbDeviceInfo> devices_;
};

// Each entry becomes path=mode and a space, so no entries give an empty string.
std::string Describe(const std::vector<DeviceEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += e.path + "=" + DeviceModeName(e.mode) + " ";
    return text;
}

// Bit 0 set means loader: 0x0201 and 0x0111 are loader, while 0x0200 and 0x0110 are boot-rom. A
// repeated path keeps its first position, and a configuration-0 entry neither counts nor hides a
// configured entry with the same path.
TEST(DiscoveryTest, ScanKeepsConfiguredPlayersOncePerPathInListingOrder) {
    struct Case {
        const char* name;
        std::vector<UsbDeviceInfo> devices;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing attached", {}, ""},
        {"modes from bit 0 of bcdUSB",
         {Device("usb:1-1", 0x0200), Device("usb:1-2", 0x0201), Device("usb:1-3", 0x0110),
          Device("usb:1-4", 0x0111)},
         "usb:1-1=boot-rom usb:1-2=loader usb:1-3=boot-rom usb:1-4=loader "},
        {"seen through two controller walks",
         {Device("usb:1-2"), Device("usb:3-1"), Device("usb:1-2")},
         "usb:1-2=loader usb:3-1=loader "},
        {"three in a row reduce to one",
         {Device("usb:1-4.2"), Device("usb:1-4.2"), Device("usb:1-4.2")},
         "usb:1-4.2=loader "},
        {"not yet configured is not counted",
         {Device("usb:1-1", 0x0201, 0), Device("usb:1-2", 0x0200, 1)},
         "usb:1-2=boot-rom "},
        {"an unconfigured double does not hide the configured one",
         {Device("usb:1-1", 0x0200, 0), Device("usb:1-1", 0x0201, 1)},
         "usb:1-1=loader "},
        {"other identifiers are left out",
         {Device("usb:1-1", 0x0201, 1, 0x1209, 0x0002),
          Device("usb:1-2", 0x0201, 1, 0x1208, 0x0001),
          Device("usb:1-3", 0x0200, 1, 0x1209, 0x0001)},
         "usb:1-3=boot-rom "},
        {"two players behind a hub",
         {Device("usb:2-1.3", 0x0201), Device("usb:2-1.4", 0x0200)},
         "usb:2-1.3=loader usb:2-1.4=boot-rom "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListBackend backend(c.devices);
        EXPECT_EQ(Describe(ScanDevices(backend, 0x1209, 0x0001)), c.expected);
    }
}

TEST(DiscoveryTest, EntriesCarryTheDescriptorFields) {
    ListBackend backend({Device("usb:1-1", 0x0201, 2, 0x1209, 0x0001)});
    const auto entries = ScanDevices(backend, 0x1209, 0x0001);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].vendorId, 0x1209);
    EXPECT_EQ(entries[0].productId, 0x0001);
    EXPECT_EQ(entries[0].bcdUsb, 0x0201);
    EXPECT_EQ(entries[0].mode, LoaderMode);
}

// With no configured player it returns 0 and leaves path as it was; with two it returns 2 and
// copies the first. The ToolConfig form takes the ids from the config.
TEST(DiscoveryTest, FindPlayerCountsAndCopiesTheFirstPath) {
    std::string path = "kept";
    ListBackend none({Device("usb:1-1", 0x0201, 0)});
    EXPECT_EQ(FindPlayer(none, 0x1209, 0x0001, path), 0);
    EXPECT_EQ(path, "kept");

    ListBackend two({Device("usb:1-5"), Device("usb:1-6")});
    EXPECT_EQ(FindPlayer(two, 0x1209, 0x0001, path), 2);
    EXPECT_EQ(path, "usb:1-5");

    ToolConfig config;
    config.vendorId = 0x1209;
    config.productId = 0x0001;
    ListBackend one({Device("usb:4-2")});
    EXPECT_EQ(FindPlayer(one, config, path), 1);
    EXPECT_EQ(path, "usb:4-2");
}

// CreateVirtualPlayer returns nullopt on success. Entries are virtual: plus the folder, in the
// order given, with bcdUSB 0x0200 for boot ROM and 0x0201 for loader.
TEST(DiscoveryTest, SeesVirtualPlayersWithTheirModes) {
    test::ScratchDir dir;
    ASSERT_EQ(CreateVirtualPlayer(dir / "a", test::SmallPlayer(VirtualMode::BootRom)),
              std::nullopt);
    ASSERT_EQ(CreateVirtualPlayer(dir / "b", test::SmallPlayer(VirtualMode::Loader)), std::nullopt);
    FakeClock clock;
    VirtualBackend backend({dir / "a", dir / "b"}, clock);
    const auto entries = ScanDevices(backend, DefaultVendorId, DefaultProductId);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "virtual:" + (dir / "a").string());
    EXPECT_EQ(entries[0].mode, BootRomMode);
    EXPECT_EQ(entries[0].bcdUsb, 0x0200);
    EXPECT_EQ(entries[1].mode, LoaderMode);
    EXPECT_EQ(entries[1].bcdUsb, 0x0201);
    EXPECT_TRUE(ScanDevices(backend, 0x1209, 0x0002).empty());
}

}  // namespace
}  // namespace qirvo
