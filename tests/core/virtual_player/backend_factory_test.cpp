/*
 * Checks how the USB backend is chosen and how the layers above a backend behave when there is no
 * usable player. SplitVirtualPlayerList splits a colon-separated list of virtual-player folders.
 * MakeUsbBackend uses a folder list passed in first, then the folders named in the environment
 * variable, and otherwise the libusb backend. Other tests run the libusb backend against paths
 * that do not exist, build the access-denied hint from a stub backend whose opens are all refused,
 * and drive the pipe wrappers on a virtual player with a fake clock.
 */
#include "virtual_player/backend_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/usb_test_support.h"
#include "usb/boot_download.h"
#include "usb/commands.h"
#include "usb/discovery.h"
#include "usb/pipes.h"

namespace qirvo {
namespace {

TEST(BackendFactoryTest, SplitsTheFolderList) {
    // Colons separate folders and empty entries are dropped, whether doubled or trailing. A space
    // inside a name is kept, so "/a::/b c:" gives two folders.
    EXPECT_EQ(SplitVirtualPlayerList(""), std::vector<std::string>{});
    EXPECT_EQ(SplitVirtualPlayerList("/a"), std::vector<std::string>{"/a"});
    EXPECT_EQ(SplitVirtualPlayerList("/a::/b c:"), (std::vector<std::string>{"/a", "/b c"}));
}

// Restores QIRVO_VIRTUAL_PLAYER when a test is done with it.
class EnvironmentGuard {
public:
    // Copies the value at construction, because the pointer that getenv returns may not stay valid
    // after a later setenv.
    EnvironmentGuard() {
        const char* value = std::getenv(kVirtualPlayerEnv);
        if (value != nullptr) saved_ = value;
    }
    // Restores the saved value, or removes the variable if it was unset, so a test that changes it
    // cannot affect the next test.
    ~EnvironmentGuard() {
        if (saved_)
            setenv(kVirtualPlayerEnv, saved_->c_str(), 1);
        else
            unsetenv(kVirtualPlayerEnv);
    }

private:
    std::optional<std::string> saved_;
};

TEST(BackendFactoryTest, ChoosesFoldersThenEnvironmentThenLibusb) {
    EnvironmentGuard guard;
    test::ScratchDir dir;
    ASSERT_EQ(CreateVirtualPlayer(dir / "a", test::SmallPlayer()), std::nullopt);
    ASSERT_EQ(CreateVirtualPlayer(dir / "b", test::SmallPlayer()), std::nullopt);
    ASSERT_EQ(CreateVirtualPlayer(dir / "c", test::SmallPlayer()), std::nullopt);
    FakeClock clock;

    // Two folders in the variable give two players.
    setenv(kVirtualPlayerEnv, ((dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);
    auto fromEnvironment = MakeUsbBackend({}, clock);
    EXPECT_EQ(ScanDevices(*fromEnvironment, DefaultVendorId, DefaultProductId).size(), 2u);

    // The variable is still set at this point, so finding only the player in c shows that a folder
    // list passed in outranks the environment.
    auto fromOptions = MakeUsbBackend({(dir / "c").string()}, clock);
    const auto players = ScanDevices(*fromOptions, DefaultVendorId, DefaultProductId);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].path, VirtualDevicePath(dir / "c"));

    unsetenv(kVirtualPlayerEnv);
    // With no folders and no variable, the factory returns the real backend, which is not a
    // VirtualBackend.
    auto real = MakeUsbBackend({}, clock);
    EXPECT_EQ(dynamic_cast<VirtualBackend*>(real.get()), nullptr);
}

// The libusb backend on this machine: it lists whatever is attached (maybe nothing), finds no
// player with an unused pair, and opens nothing that is not there.
TEST(LibusbBackendTest, ListingAndOpeningPathsThatDoNotExist) {
    auto usb = MakeLibusbBackend();
    for (const UsbDeviceInfo& device : usb->ListDevices()) {
        EXPECT_EQ(device.path.rfind("usb:", 0), 0u) << device.path;
    }
    // No device carries the 0xFFFE pair, so both the scan and the hint are empty. The path
    // usb:250-9.9.9 stands for one that no attached device has.
    EXPECT_TRUE(ScanDevices(*usb, 0xFFFE, 0xFFFE).empty());
    EXPECT_EQ(AccessDeniedHint(*usb, 0xFFFE, 0xFFFE), "");
    EXPECT_FALSE(usb->OpenPipe("usb:250-9.9.9", PipeKind::In));
    EXPECT_FALSE(usb->OpenPipe("usb:250-9.9.9", PipeKind::Out));
    EXPECT_FALSE(usb->OpenBootDevice("usb:250-9.9.9"));
    FakeClock clock;
    uint16_t a = 0, b = 0;
    // When neither a pipe nor a boot device can be opened, both calls must still end in their
    // fixed failure codes.
    EXPECT_EQ(TestUnitReady(*usb, clock, "usb:250-9.9.9", a, b), 23);
    EXPECT_EQ(DownloadBoot(*usb, "usb:250-9.9.9", {}), -2);
}

TEST(BackendFactoryTest, HintNamesTheUdevRuleForAPlayerThatMayNotBeOpened) {
    // Both devices refused their latest open.
    class DeniedBackend final : public UsbBackend {
    public:
        // Lists one device with another pair and one with the player pair. Every open fails and
        // reports Denied, so only the pair passed to AccessDeniedHint decides which path the hint
        // names.
        std::vector<UsbDeviceInfo> ListDevices() override {
            UsbDeviceInfo other{0x1234, 0x0001, 0x0200, 1, "usb:1-1"};
            UsbDeviceInfo player{0x1209, 0x0001, 0x0201, 1, "usb:1-2"};
            return {other, player};
        }
        std::unique_ptr<UsbPipe> OpenPipe(const std::string&, PipeKind) override { return nullptr; }
        std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string&) override {
            return nullptr;
        }
        TransportResult LastOpenResult(const std::string&) override {
            return TransportResult::Denied;
        }
    } usb;
    const std::string hint = AccessDeniedHint(usb, 0x1209, 0x0001);
    EXPECT_NE(hint.find("usb:1-2"), std::string::npos) << hint;
    EXPECT_NE(hint.find("1209:0001"), std::string::npos) << hint;
    EXPECT_NE(hint.find("60-qirvotool.rules"), std::string::npos) << hint;
    // A pair that no listed device carries gives an empty hint, even though every open is refused.
    EXPECT_EQ(AccessDeniedHint(usb, 0x1209, 0x0002), "");
}

TEST(PipeTest, OpenPipeRefusesAnEmptyPathAndUnknownKinds) {
    test::PlayerFixture f;
    // The tracing wrapper records each call that reaches the backend. An empty event list
    // therefore shows that the bad arguments were refused before the backend was asked.
    test::TracingBackend usb(*f.usb);
    EXPECT_FALSE(OpenPipe(usb, "", 0));
    EXPECT_FALSE(OpenPipe(usb, f.path(), 2));
    EXPECT_FALSE(OpenPipe(usb, f.path(), -1));
    EXPECT_TRUE(usb.events.empty());  // the backend was not asked
    // Kinds 0 and 1 are the only ones accepted. The read test below opens kind 0 to read, so 0 is
    // the in pipe.
    EXPECT_TRUE(OpenPipe(usb, f.path(), 0));
    EXPECT_TRUE(OpenPipe(usb, f.path(), 1));
    // A null pipe gives Failed for a write and for a read.
    EXPECT_EQ(WritePipe(nullptr, 1, nullptr), TransportResult::Failed);
    EXPECT_EQ(ReadPipe(nullptr, 1, nullptr), TransportResult::Failed);
}

TEST(PipeTest, ASilentPlayerFailsAReadAfterTheTimeOut) {
    test::PlayerFixture f;
    auto in = OpenPipe(*f.usb, f.path(), 0);
    std::vector<uint8_t> buffer(13, 0xEE);
    // No command: nothing to send.
    EXPECT_EQ(ReadPipe(in.get(), buffer.size(), buffer.data()), TransportResult::Timeout);
    // The fake clock moves only while the pipe waits, so it reads exactly the 1000 ms read
    // time-out afterwards. The buffer keeps its 0xEE fill.
    EXPECT_EQ(f.clock.NowMs(), 1000u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(13, 0xEE));
}

}  // namespace
}  // namespace qirvo
