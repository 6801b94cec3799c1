// The libusb backend, the commands and the boot download through real libusb, against players
// emulated at the usbfs level (emulated_player.h): discovery from sysfs, every command, time-outs,
// unplugs, short transfers and a refused open.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/clock.h"
#include "support/emulated/emulated_player.h"
#include "support/usb_test_support.h"
#include "usb/boot_download.h"
#include "usb/commands.h"
#include "usb/discovery.h"
#include "virtual_player/backend_factory.h"

namespace qirvo {
namespace {

using test::DeviceDescription;
using test::EmulatedPlayer;
using test::UsbfsCounters;
using Ms = std::chrono::milliseconds;

VirtualPlayerSettings Player(VirtualMode mode) {
    VirtualPlayerSettings settings = test::SmallPlayer(mode);
    settings.reenumerateMs = 50;
    return settings;
}

// Milliseconds a call takes.
template <typename F>
int64_t Timed(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

// The players libusb lists now, "path=mode" in path order.
std::vector<std::string> Players(UsbBackend& usb) {
    std::vector<std::string> found;
    for (const DeviceEntry& e : ScanDevices(usb, DefaultVendorId, DefaultProductId)) {
        found.push_back(e.path + "=" + DeviceModeName(e.mode));
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool ListsExactly(UsbBackend& usb, const std::vector<std::string>& players) {
    return EmulatedPlayer::WaitUntil([&] { return Players(usb) == players; });
}

TEST(LibusbEmulatedTest, DiscoveryTakesIdsModeAndPortPathFromSysfs) {
    EmulatedPlayer bus(Player(VirtualMode::Loader), "2");
    bus.AddDevice(
        {.port = "3", .vendorId = 0x05E3, .productId = 0x0608, .bcdUsb = 0x0200, .deviceClass = 9});
    bus.AddDevice({.port = "3.4", .bcdUsb = kBootRomBcdUsb});
    bus.AddDevice({.port = "5", .configurationValue = 0});  // attached, not configured
    bus.AddDevice({.port = "6", .vendorId = 0x1234, .productId = 0x5678});
    auto usb = MakeLibusbBackend();

    std::vector<UsbDeviceInfo> devices = usb->ListDevices();
    std::sort(devices.begin(), devices.end(),
              [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) { return a.path < b.path; });
    std::vector<std::string> listed;
    for (const UsbDeviceInfo& d : devices) {
        char text[80];
        std::snprintf(text, sizeof text, "%s %04x:%04x %04x %u", d.path.c_str(), d.vendorId,
                      d.productId, d.bcdUsb, d.configurationValue);
        listed.push_back(text);
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"usb:1 1d6b:0002 0200 1", "usb:1-2 1209:0001 0201 1",
                                        "usb:1-3 05e3:0608 0200 1", "usb:1-3.4 1209:0001 0200 1",
                                        "usb:1-5 1209:0001 0201 0", "usb:1-6 1234:5678 0201 1"}));
    EXPECT_EQ(Players(*usb), (std::vector<std::string>{"usb:1-2=loader", "usb:1-3.4=boot-rom"}));
}

TEST(LibusbEmulatedTest, EveryCommandThroughLibusb) {
    VirtualPlayerSettings settings = Player(VirtualMode::Loader);
    settings.badBlocks = {3};
    settings.geometry.makerIndex = 2;
    EmulatedPlayer bus(settings);
    auto usb = MakeLibusbBackend();
    RealClock clock;
    const std::string path = bus.DevicePath();

    uint16_t first = 0, second = 0;
    EXPECT_EQ(TestUnitReady(*usb, clock, path, first, second), kCommandOk);
    bus.player().SetNotReady(1, 5, 256);
    EXPECT_EQ(TestUnitReady(*usb, clock, path, first, second), kCommandNotReady);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 256);

    FlashInfo info;
    EXPECT_EQ(DecodeFlashInfo(*usb, clock, path, info), kCommandOk);
    EXPECT_EQ(info.makerName, "HYNIX");
    EXPECT_EQ(info.pageSize, 2048);
    EXPECT_EQ(info.blockSizeKb, 8u);

    std::vector<uint8_t> badMap(kBadBlockReplySize, 0xEE);
    EXPECT_EQ(TestBadBlocks(*usb, clock, path, 0, 50, badMap), kCommandOk);
    EXPECT_EQ(badMap[0], 0x08);
    EXPECT_EQ(EraseBlocks(*usb, clock, path, 2, 2), kCommandStatusFailed);  // block 3 is bad
    EXPECT_EQ(ForceEraseBlocks(*usb, clock, path, 2, 2), kCommandOk);

    // Raw sectors program like NAND (AND with what is there) and read back in the wire layout.
    const std::vector<uint8_t> raw = test::PatternBytes(4 * kRawSectorSize, 11);
    EXPECT_EQ(WriteRawSectors(*usb, clock, path, 16, 4, raw), kCommandOk);
    std::vector<uint8_t> rawBack(raw.size());
    EXPECT_EQ(ReadRawSectors(*usb, clock, path, 16, 4, rawBack), kCommandOk);
    EXPECT_EQ(rawBack, raw);
    EXPECT_EQ(rawBack, bus.player().ReadRaw(16, 4));

    // 32 logical sectors, the size the upgrade moves per command.
    const std::vector<uint8_t> data = test::PatternBytes(32 * kSectorSize, 12);
    EXPECT_EQ(WriteSectors(*usb, clock, path, 64, 32, data), kCommandOk);
    std::vector<uint8_t> dataBack(data.size());
    EXPECT_EQ(ReadSectors(*usb, clock, path, 64, 32, dataBack), kCommandOk);
    EXPECT_EQ(dataBack, data);
    EXPECT_EQ(bus.player().ReadData(64, 32), data);

    // The mode commands: the player leaves the bus and comes back on the same port.
    EXPECT_EQ(EnterBootRomMode(*usb, clock, path), kCommandOk);
    ASSERT_TRUE(ListsExactly(*usb, {path + "=boot-rom"}));
    ASSERT_EQ(DownloadBootProgram(*usb, path, test::MakeUsbBootProgram(3000)), kBootDownloadOk);
    ASSERT_TRUE(ListsExactly(*usb, {path + "=loader"}));
    EXPECT_EQ(ResetDevice(*usb, clock, path), kCommandOk);
    ASSERT_TRUE(ListsExactly(*usb, {path + "=boot-rom"}));  // no ID block to boot from
    EXPECT_EQ(bus.player().TotalCommands(), 12u);
}

TEST(LibusbEmulatedTest, BootDownloadEndsWithAShortOrAnEmptyRequest) {
    struct Case {
        size_t program;
        std::vector<size_t> requests;
    };
    const Case cases[] = {
        {4094, {4096, 0}},  // the stream fills its only request: an empty one closes it
        {4095, {4096, 1}},
        {10000, {4096, 4096, 1810}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EmulatedPlayer bus(Player(VirtualMode::BootRom));
        auto usb = MakeLibusbBackend();
        ASSERT_EQ(DownloadBootProgram(*usb, bus.DevicePath(), test::MakeUsbBootProgram(c.program)),
                  kBootDownloadOk);
        EXPECT_EQ(bus.Counters().bootRequests, c.requests);
        EXPECT_EQ(bus.player().BootDownloadsAccepted(), 1u);
        EXPECT_TRUE(ListsExactly(*usb, {bus.DevicePath() + "=loader"}));
    }
}

TEST(LibusbEmulatedTest, ASilentPlayerTimesOutAfter1000MsWithTheTransferCancelled) {
    EmulatedPlayer bus(Player(VirtualMode::Loader));
    auto usb = MakeLibusbBackend();
    RealClock clock;

    // A read with no command before it: the player has nothing to send.
    auto in = usb->OpenPipe(bus.DevicePath(), PipeKind::In);
    ASSERT_TRUE(in);
    std::vector<uint8_t> buffer(kCommandStatusSize, 0xEE);
    TransportResult result = TransportResult::Ok;
    const int64_t ms =
        Timed([&] { result = in->Transfer(buffer.data(), buffer.size(), kPipeTimeoutMs); });
    EXPECT_EQ(result, TransportResult::Timeout);
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 3000);  // generous: the machine may be busy
    UsbfsCounters counters = bus.Counters();
    EXPECT_EQ(counters.discarded, 1u);  // cancelled before Transfer returned
    EXPECT_EQ(counters.pending, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(kCommandStatusSize, 0xEE));
    in.reset();

    // A command whose data phase never comes fails with 26 after one time-out.
    bus.player().AddFault({.kind = FaultKind::DataTimeout, .opcode = kOpReadFlashInfo, .times = 1});
    std::array<uint8_t, kFlashInfoReplySize> reply{};
    int code = -1;
    EXPECT_LT(Timed([&] { code = ReadFlashInfo(*usb, clock, bus.DevicePath(), reply); }), 3000);
    EXPECT_EQ(code, kCommandReadFailed);
    counters = bus.Counters();
    EXPECT_EQ(counters.discarded, 2u);
    EXPECT_EQ(counters.pending, 0u);
}

TEST(LibusbEmulatedTest, AnUnplugDuringACommandFailsItAndTheNextFindsNoPlayer) {
    struct Case {
        const char* name;
        std::function<int(UsbBackend&, Clock&, const std::string&)> command;
        int result;
    };
    const Case cases[] = {
        {"read",
         [](UsbBackend& usb, Clock& clock, const std::string& path) {
             std::vector<uint8_t> buffer(32 * kSectorSize);
             return ReadSectors(usb, clock, path, 0, 32, buffer);
         },
         kCommandReadFailed},
        {"write",
         [](UsbBackend& usb, Clock& clock, const std::string& path) {
             const std::vector<uint8_t> data(32 * kSectorSize, 0x5A);
             return WriteSectors(usb, clock, path, 0, 32, data);
         },
         kCommandWriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedPlayer bus(Player(VirtualMode::Loader));
        auto usb = MakeLibusbBackend();
        RealClock clock;
        // The command block arrives, then the player is gone.
        bus.player().UnplugAfterCommands(1, UnplugPoint::AfterCommandBlock);
        int code = -1;
        // No waiting for a time-out.
        EXPECT_LT(Timed([&] { code = c.command(*usb, clock, bus.DevicePath()); }), 900);
        EXPECT_EQ(code, c.result);
        uint16_t a = 0, b = 0;
        EXPECT_EQ(TestUnitReady(*usb, clock, bus.DevicePath(), a, b), kCommandOutPipeFailed);
        EXPECT_EQ(usb->LastOpenResult(bus.DevicePath()), TransportResult::Gone);
        EXPECT_TRUE(ListsExactly(*usb, {}));
    }

    // Unplugged while libusb waits for an answer: the pending transfer ends at once as gone.
    EmulatedPlayer bus(Player(VirtualMode::Loader));
    auto usb = MakeLibusbBackend();
    auto in = usb->OpenPipe(bus.DevicePath(), PipeKind::In);
    ASSERT_TRUE(in);
    std::thread unplug([&] {
        std::this_thread::sleep_for(Ms(100));
        bus.player().Unplug();
    });
    uint8_t status[kCommandStatusSize];
    TransportResult result = TransportResult::Ok;
    const int64_t ms = Timed([&] { result = in->Transfer(status, sizeof status, kPipeTimeoutMs); });
    unplug.join();
    EXPECT_EQ(result, TransportResult::Gone);
    EXPECT_LT(ms, 900);
}

TEST(LibusbEmulatedTest, AShortTransferIsNoSuccess) {
    EmulatedPlayer bus(Player(VirtualMode::Loader));
    auto usb = MakeLibusbBackend();
    RealClock clock;
    std::array<uint8_t, kFlashInfoReplySize> reply{};
    bus.ShortenNextIn(5);  // the data phase: 5 of 11 bytes
    EXPECT_EQ(ReadFlashInfo(*usb, clock, bus.DevicePath(), reply), kCommandReadFailed);
    uint16_t a = 0, b = 0;
    bus.ShortenNextIn(12);  // the status block: 12 of 13 bytes
    EXPECT_EQ(TestUnitReady(*usb, clock, bus.DevicePath(), a, b), kCommandReadFailed);
    EXPECT_EQ(TestUnitReady(*usb, clock, bus.DevicePath(), a, b), kCommandOk);
}

// Runs the calling thread without the capabilities that let root ignore file modes, so that
// root, too, is refused a node of mode 0 (capabilities belong to the thread).
class WithoutFileModeOverride {
public:
    WithoutFileModeOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileModeOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

TEST(LibusbEmulatedTest, AnOpenThatIsRefusedNamesTheUdevRule) {
    EmulatedPlayer bus(Player(VirtualMode::Loader));
    auto usb = MakeLibusbBackend();
    RealClock clock;
    const std::string path = bus.DevicePath();
    EXPECT_EQ(AccessDeniedHint(*usb, DefaultVendorId, DefaultProductId), "");

    bus.DenyAccess();
    WithoutFileModeOverride noOverride;
    EXPECT_EQ(Players(*usb), (std::vector<std::string>{path + "=loader"}));  // listed all the same
    uint16_t a = 0, b = 0;
    EXPECT_EQ(TestUnitReady(*usb, clock, path, a, b), kCommandOutPipeFailed);
    EXPECT_EQ(usb->LastOpenResult(path), TransportResult::Denied);
    const std::string hint = AccessDeniedHint(*usb, DefaultVendorId, DefaultProductId);
    EXPECT_NE(hint.find(path), std::string::npos) << hint;
    EXPECT_NE(hint.find("60-qirvotool.rules"), std::string::npos) << hint;
    EXPECT_EQ(DownloadBoot(*usb, path, {}), kBootOpenFailed);
    EXPECT_EQ(bus.Counters().claims, 0u);
    EXPECT_EQ(bus.Counters().submitted, 0u);
}

// The CLI names the rule when the player it finds may not be opened: `devices` lists it with the
// hint, `flash info` fails with it. The CLI runs as a child on the same test bed; a root child is
// started without the capability to override file modes.
TEST(LibusbEmulatedTest, TheCliNamesTheUdevRuleForAPlayerItMayNotOpen) {
    EmulatedPlayer bus(Player(VirtualMode::Loader));
    bus.DenyAccess();
    auto run = [](const std::vector<std::string>& args) {
        test::CliRun result;
        std::thread([&] {
            // The bounding set of this short-lived thread is what the child execs with.
            if (::geteuid() == 0) {
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            }
            result = test::RunCliProgram(args, {kVirtualPlayerEnv});
        }).join();
        return result;
    };

    const test::CliRun devices = run({"devices"});
    EXPECT_EQ(devices.status, 0) << devices.err;
    EXPECT_NE(devices.out.find(bus.DevicePath() + "  1209:0001  loader"), std::string::npos)
        << devices.out;
    EXPECT_NE(devices.err.find("60-qirvotool.rules"), std::string::npos) << devices.err;

    const test::CliRun info = run({"flash", "info"});
    EXPECT_NE(info.status, 0);
    EXPECT_NE(info.err.find(bus.DevicePath()), std::string::npos) << info.err;
    EXPECT_NE(info.err.find("60-qirvotool.rules"), std::string::npos) << info.err;
    EXPECT_EQ(bus.Counters().submitted, 0u);
}

}  // namespace
}  // namespace qirvo
