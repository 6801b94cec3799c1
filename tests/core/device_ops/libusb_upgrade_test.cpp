// Whole upgrades through real libusb against an emulated player
// (tests/support/emulated/emulated_player.h): they must leave the flash and data that the same
// upgrade leaves on a virtual player, and they measure what each command's own device handling
// costs next to the time on the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "common/clock.h"
#include "device_ops/upgrade_sequence.h"
#include "device_ops/upgrade_station.h"
#include "support/device_ops_fixture.h"
#include "support/emulated/emulated_player.h"
#include "usb/discovery.h"
#include "virtual_player/backend_factory.h"

namespace qirvo {
namespace {

using test::Bytes;
using test::EmulatedPlayer;
using Clock_ = std::chrono::steady_clock;

double MsSince(Clock_::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
}

// Passes everything to libusb and adds up where the time goes: opening a device (the fresh
// device list, open and claim), closing it (release and close), and moving data. Without
// `perOperation` it keeps the operations from libusb, which then opens and closes the device for
// every command.
class TimingBackend final : public UsbBackend {
public:
    TimingBackend(UsbBackend& inner, bool perOperation)
        : inner_(inner), perOperation_(perOperation) {}

    std::vector<UsbDeviceInfo> ListDevices() override { return inner_.ListDevices(); }
    std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) override {
        const auto start = Clock_::now();
        std::unique_ptr<UsbPipe> pipe = inner_.OpenPipe(devicePath, kind);
        openMs += MsSince(start);
        ++opens;
        if (!pipe) return nullptr;
        return std::make_unique<Pipe>(std::move(pipe), *this);
    }
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) override {
        return inner_.OpenBootDevice(devicePath);
    }
    TransportResult LastOpenResult(const std::string& devicePath) override {
        return inner_.LastOpenResult(devicePath);
    }
    void BeginOperation() override {
        if (perOperation_) inner_.BeginOperation();
    }
    void EndOperation() override {
        if (perOperation_) inner_.EndOperation();
    }

    double openMs = 0;
    double closeMs = 0;
    double transferMs = 0;
    int opens = 0;
    int transfers = 0;

private:
    class Pipe final : public UsbPipe {
    public:
        Pipe(std::unique_ptr<UsbPipe> inner, TimingBackend& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        ~Pipe() override {
            const auto start = Clock_::now();
            inner_.reset();
            owner_.closeMs += MsSince(start);
        }
        TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
            const auto start = Clock_::now();
            const TransportResult result = inner_->Transfer(buffer, length, timeoutMs);
            owner_.transferMs += MsSince(start);
            ++owner_.transfers;
            return result;
        }

    private:
        std::unique_ptr<UsbPipe> inner_;
        TimingBackend& owner_;
    };

    UsbBackend& inner_;
    const bool perOperation_;
};

struct Upgraded {
    int result = -100;
    std::string devicePath;
    test::RecordingProgressLog log;
    test::RecordingNotifier notifier;
};

// One upgrade of the emulated player through `usb` on the real clock.
void UpgradeThroughLibusb(UsbBackend& usb, const Messages& messages, const Bytes& image,
                          Upgraded& out) {
    RealClock clock;
    UpgradeContext ctx{usb,      clock,   DefaultVendorId, DefaultProductId, DefaultBootKey(),
                       messages, out.log, out.notifier};
    std::istringstream in(std::string(image.begin(), image.end()), std::ios::binary);
    out.result = RunUpgradeSequence(ctx, out.devicePath, in);
}

VirtualPlayerSettings Settings(VirtualMode mode) {
    VirtualPlayerSettings settings = test::TestPlayer(mode);
    settings.reenumerateMs = 100;
    return settings;
}

const Bytes& Image() {
    static const Bytes image = test::MakeImage({.blocks = 4});
    return image;
}

// The times of one upgrade through libusb, as a line for the test's output.
std::string Figures(const char* what, const TimingBackend& timing, double totalMs) {
    const double handleMs = timing.openMs + timing.closeMs;
    const int commands = timing.opens / 2;
    char text[400];
    std::snprintf(
        text, sizeof text,
        "%s: %.0f ms in all, %d commands, %d transfers taking %.1f ms; opening %.1f ms and "
        "closing %.1f ms (%.3f ms per command), %.1f %% of the transfer time",
        what, totalMs, commands, timing.transfers, timing.transferMs, timing.openMs, timing.closeMs,
        handleMs / commands, 100.0 * handleMs / timing.transferMs);
    std::printf("%s\n", text);
    return text;
}

TEST(LibusbUpgradeTest, LeavesTheSameFlashAndDataAsOnAVirtualPlayer) {
    for (VirtualMode mode : {VirtualMode::BootRom, VirtualMode::Loader}) {
        SCOPED_TRACE(VirtualModeName(mode));
        test::Rig twin(Settings(mode));
        ASSERT_EQ(twin.Upgrade(Image()), 0);

        EmulatedPlayer bus(Settings(mode));
        auto usb = MakeLibusbBackend();
        Upgraded run;
        UpgradeThroughLibusb(*usb, twin.messages, Image(), run);
        ASSERT_EQ(run.result, 0);

        EXPECT_EQ(run.devicePath, bus.DevicePath());
        EXPECT_EQ(run.log.lines, twin.log.lines);
        EXPECT_EQ(run.notifier.events, twin.notifier.events);
        for (const char* file : {kFlashFileName, kDataFileName}) {
            EXPECT_TRUE(test::ReadFile(bus.Folder() / file) ==
                        test::ReadFile(twin.player().Folder() / file))
                << file << " differs";
        }
        // The final reset starts the player from its new boot area.
        EXPECT_TRUE(EmulatedPlayer::WaitUntil([&] {
            const auto players = ScanDevices(*usb, DefaultVendorId, DefaultProductId);
            return players.size() == 1 && players[0].mode == LoaderMode;
        }));
    }
}

// Opening, claiming, releasing and closing the device for every command costs about as much as
// the transfers themselves; an upgrade keeps one open handle per enumeration of the player.
TEST(LibusbUpgradeTest, KeepsOneOpenHandlePerEnumeration) {
    const std::string timesFor[] = {"opened per command", "kept open per operation"};
    for (bool perOperation : {false, true}) {
        SCOPED_TRACE(timesFor[perOperation]);
        test::Rig twin(Settings(VirtualMode::BootRom));
        EmulatedPlayer bus(Settings(VirtualMode::BootRom));
        auto usb = MakeLibusbBackend();
        TimingBackend timing(*usb, perOperation);
        Upgraded run;
        const auto start = Clock_::now();
        UpgradeThroughLibusb(timing, twin.messages, Image(), run);
        const double totalMs = MsSince(start);
        ASSERT_EQ(run.result, 0);

        // The player is on the bus three times: boot ROM, the loader it was sent, the loader it
        // boots from flash after the boot area is written.
        const test::UsbfsCounters counters = bus.Counters();
        if (perOperation) {
            EXPECT_EQ(counters.opens, 3u);
            EXPECT_EQ(counters.claims, 2u);
        } else {
            EXPECT_EQ(counters.opens,
                      static_cast<uint32_t>(timing.opens + 1));  // + the boot download
            EXPECT_EQ(counters.claims, static_cast<uint32_t>(timing.opens));
        }
        RecordProperty(perOperation ? "per_operation" : "per_command",
                       Figures(timesFor[perOperation].c_str(), timing, totalMs));
    }
}

// A bench of three players on three ports of the bus, upgraded at once through one libusb
// backend, each sequence following its own port through every re-enumeration: each ends with
// the image.
TEST(LibusbUpgradeTest, StationUpgradesThreePlayersOnThreePortsAtOnce) {
    EmulatedPlayer bench(Settings(VirtualMode::BootRom), std::vector<std::string>{"2", "3", "5"});
    auto usb = MakeLibusbBackend();
    // In libusb's listing order; each run follows its own port.
    std::vector<std::string> ports = StationPorts(*usb, DefaultVendorId, DefaultProductId);
    std::sort(ports.begin(), ports.end());
    ASSERT_EQ(ports, (std::vector<std::string>{bench.DevicePath(0), bench.DevicePath(1),
                                               bench.DevicePath(2)}));

    test::ScratchDir dir;
    const std::filesystem::path file = dir / "image.bin";
    test::WriteFile(file, Image());
    const Messages messages(test::WriteTestLanguage(dir.path()));
    RealClock clock;
    StationContext ctx{*usb, clock, DefaultVendorId, DefaultProductId, DefaultBootKey(), messages};
    struct Quiet final : StationReporter {
        explicit Quiet(size_t n) : logs(n) {}
        ProgressLog& Log(size_t i) override { return logs.at(i); }
        void Progress(size_t, const UpgradeProgress&) override {}
        void Finished(size_t, const StationOutcome&) override {}
        std::vector<test::RecordingProgressLog> logs;
    } reporter(ports.size());
    const std::vector<StationOutcome> outcomes = RunUpgradeStation(ctx, file, ports, 0, reporter);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(outcomes[i].result, 0);
        EXPECT_EQ(bench.player(i).ReadData(0, static_cast<uint32_t>(Image().size() / 512)),
                  Image());
    }
}

}  // namespace
}  // namespace qirvo
