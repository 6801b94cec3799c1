/*
 * Checks downloading a boot program: the CRC-16, how DownloadBoot splits the program and its two
 * CRC bytes, high byte first, into requests of at most 4096 bytes, and the codes it returns.
 * RecordingBackend keeps each request's size and bytes, so the sent stream can be compared byte
 * for byte. The later tests run DownloadBootProgram against a virtual player in its boot ROM,
 * which re-enumerates in loader mode only after a program it accepts.
 */
#include "usb/boot_download.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/usb_test_support.h"
#include "usb/commands.h"
#include "usb/crc16.h"
#include "usb/discovery.h"

namespace qirvo {
namespace {

using test::PlayerFixture;
using test::SmallPlayer;
using test::TracingBackend;

// A one-byte zero string needs std::string(1, '\0'), since a "\0" literal would make an empty
// string.
TEST(Crc16Test, CcittFalseValues) {
    struct Case {
        std::string bytes;
        uint16_t crc;
    };
    const Case cases[] = {
        {"", 0xFFFF},
        {"abc", 0x514A},
        {"123456789", 0x29B1},
        {std::string(1, '\0'), 0xE1F0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeCrc16(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.crc)
            << c.bytes;
    }
}

// Records the requests of a download.
class RecordingBackend final : public UsbBackend {
public:
    std::vector<UsbDeviceInfo> ListDevices() override { return {}; }
    std::unique_ptr<UsbPipe> OpenPipe(const std::string&, PipeKind) override { return nullptr; }
    // Only usb:1-1 opens; any other path gives nullptr, which DownloadBoot reports as -2.
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& path) override {
        if (path != "usb:1-1") return nullptr;
        class Device final : public UsbBootDevice {
        public:
            explicit Device(RecordingBackend& owner) : owner_(owner) {}
            // Records each request and fails only the failAt-th one, counted from 1; with failAt 0
            // the count is at least 1 after the push and never matches.
            TransportResult SendBootRequest(const uint8_t* data, size_t length,
                                            uint32_t timeoutMs) override {
                owner_.sizes.push_back(length);
                owner_.stream.insert(owner_.stream.end(), data, data + length);
                EXPECT_EQ(timeoutMs, 1000u);
                return owner_.sizes.size() != owner_.failAt ? TransportResult::Ok
                                                            : TransportResult::Failed;
            }

        private:
            RecordingBackend& owner_;
        };
        return std::make_unique<Device>(*this);
    }
    std::vector<size_t> sizes;
    std::vector<uint8_t> stream;
    size_t failAt = 0;  // 1-based request that fails; 0: none
};

// Trace for 5000 bytes: 5000 + 2 CRC bytes = 5002, sent as 4096 then 906. A stream that is an
// exact multiple of 4096, such as 4094 + 2, is followed by an empty request.
TEST(BootDownloadTest, StreamIsProgramAndCrcInChunksOf4096) {
    struct Case {
        size_t fileSize;
        std::vector<size_t> requests;
    };
    const Case cases[] = {
        {0, {2}},                              // just the CRC, FF FF
        {1, {3}},          {4094, {4096, 0}},  // fills one request exactly: an empty one closes it
        {4095, {4096, 1}}, {5000, {4096, 906}}, {8190, {4096, 4096, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        test::ScratchDir dir;
        const std::vector<uint8_t> program = test::PatternBytes(c.fileSize, 11);
        test::WriteFile(dir / "UsbBoot.bin", program);
        RecordingBackend usb;
        EXPECT_EQ(DownloadBoot(usb, "usb:1-1", dir / "UsbBoot.bin"), 0);
        EXPECT_EQ(usb.sizes, c.requests);
        const uint16_t crc = ComputeCrc16(program);
        std::vector<uint8_t> expected = program;
        expected.push_back(static_cast<uint8_t>(crc >> 8));
        expected.push_back(static_cast<uint8_t>(crc & 0xFF));
        EXPECT_EQ(usb.stream, expected);
    }
}

// 9000 bytes make a 9002-byte stream, sent in three requests of 4096, 4096 and 810.
TEST(BootDownloadTest, Results) {
    test::ScratchDir dir;
    test::WriteFile(dir / "UsbBoot.bin", test::PatternBytes(9000, 1));
    {
        RecordingBackend usb;
        EXPECT_EQ(DownloadBoot(usb, "usb:9-9", dir / "UsbBoot.bin"), -2);
        EXPECT_TRUE(usb.sizes.empty());
    }
    {
        RecordingBackend usb;  // no file: open and close only
        // An empty file path only opens and closes the device: 0 if it opens, -2 if not.
        EXPECT_EQ(DownloadBoot(usb, "usb:1-1", {}), 0);
        EXPECT_EQ(DownloadBoot(usb, "usb:9-9", {}), -2);
        EXPECT_TRUE(usb.sizes.empty());
    }
    {
        RecordingBackend usb;
        // A missing file gives -1 before any request.
        EXPECT_EQ(DownloadBoot(usb, "usb:1-1", dir / "missing.bin"), -1);
        EXPECT_TRUE(usb.sizes.empty());
    }
    // Failing request k stops the download after exactly k requests.
    for (size_t failAt : {1u, 2u, 3u}) {
        RecordingBackend usb;  // a failed request ends the download
        usb.failAt = failAt;
        EXPECT_EQ(DownloadBoot(usb, "usb:1-1", dir / "UsbBoot.bin"), -1);
        EXPECT_EQ(usb.sizes.size(), failAt);
    }
}

// 4094 bytes plus the CRC fill one request exactly, so an empty request follows it.
TEST(BootDownloadTest, PlayerAcceptsItsProgramAndComesBackInLoaderMode) {
    PlayerFixture f(SmallPlayer(VirtualMode::BootRom));
    f.player().SetReenumerateMs(700);
    const auto program = test::MakeUsbBootProgram(4094);
    TracingBackend usb(*f.usb);
    ASSERT_EQ(DownloadBootProgram(usb, f.path(), program), 0);
    EXPECT_EQ(usb.events,
              (std::vector<std::string>{"boot-open", "boot:4096", "boot:0", "boot-close"}));
    EXPECT_EQ(f.player().BootDownloadsAccepted(), 1u);

    std::string path;
    // No player is listed until the 700 ms delay has passed; at 700 ms it is back in loader mode
    // and answers TestUnitReady.
    EXPECT_EQ(FindPlayer(*f.usb, DefaultVendorId, DefaultProductId, path), 0);  // re-enumerating
    f.clock.Sleep(699);
    EXPECT_EQ(FindPlayer(*f.usb, DefaultVendorId, DefaultProductId, path), 0);
    f.clock.Sleep(1);
    const auto players = ScanDevices(*f.usb, DefaultVendorId, DefaultProductId);
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].mode, LoaderMode);
    uint16_t a = 0, b = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, players[0].path, a, b), 0);
}

// Content the player cannot run still transfers, so the call returns 0; only a refusal gives -1
// and an unplugged player -2. The 5000 ms sleep, past any re-enumeration, shows the player stayed
// in its boot ROM.
TEST(BootDownloadTest, PlayerRejectsWhatItCannotRun) {
    BootKey otherKey = DefaultBootKey();
    otherKey[0] ^= 1;
    struct Case {
        const char* name;
        std::function<void(VirtualPlayer&)> setup;
        std::vector<uint8_t> program;
        int result;
    };
    const std::vector<Case> cases = {
        {"encoded with another key", [](VirtualPlayer&) {},
         test::MakeUsbBootProgram(3000, otherKey), 0},
        {"not a boot program", [](VirtualPlayer&) {}, test::PatternBytes(3000, 4), 0},
        {"too short", [](VirtualPlayer&) {}, {}, 0},
        {"refused", [](VirtualPlayer& p) { p.SetRefuseBootDownload(true); },
         test::MakeUsbBootProgram(3000), -1},
        {"unplugged", [](VirtualPlayer& p) { p.Unplug(); }, test::MakeUsbBootProgram(3000), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f(SmallPlayer(VirtualMode::BootRom));
        c.setup(f.player());
        EXPECT_EQ(DownloadBootProgram(*f.usb, f.path(), c.program), c.result);
        f.clock.Sleep(5000);
        EXPECT_EQ(f.player().Mode(), VirtualMode::BootRom);
        EXPECT_EQ(f.player().BootDownloadsAccepted(), 0u);
    }
}

// The stream goes straight to the boot device, so the flipped low CRC byte reaches the player; the
// request still reports Ok and only the player's state shows the rejection.
TEST(BootDownloadTest, ABrokenCrcLeavesThePlayerInItsBootRom) {
    PlayerFixture f(SmallPlayer(VirtualMode::BootRom));
    std::vector<uint8_t> stream = BuildBootStream(test::MakeUsbBootProgram(100));
    stream.back() ^= 1;
    auto device = f.usb->OpenBootDevice(f.path());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->SendBootRequest(stream.data(), stream.size(), 1000), TransportResult::Ok);
    EXPECT_TRUE(f.player().Present());
    EXPECT_EQ(f.player().Mode(), VirtualMode::BootRom);
    // The same player takes a good stream afterwards.
    stream.back() ^= 1;
    EXPECT_EQ(device->SendBootRequest(stream.data(), stream.size(), 1000), TransportResult::Ok);
    EXPECT_FALSE(f.player().Present());
    EXPECT_EQ(f.player().Mode(), VirtualMode::Loader);
}

TEST(BootDownloadTest, APlayerInLoaderModeRefusesTheRequest) {
    PlayerFixture f(SmallPlayer(VirtualMode::Loader));
    EXPECT_EQ(DownloadBootProgram(*f.usb, f.path(), test::MakeUsbBootProgram(100)), -1);
}

}  // namespace
}  // namespace qirvo
