// The station: several virtual players on one fake clock, each upgraded on its own thread with
// its own sequence and state; and the sequence following one port among several players.
#include "device_ops/upgrade_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/temp_folder.h"
#include "config/message_ids.h"
#include "device_ops/upgrade_run.h"
#include "device_ops/upgrade_sequence.h"
#include "support/device_ops_fixture.h"
#include "usb/boot_download.h"
#include "usb/commands.h"

namespace qirvo {
namespace {

using test::Bytes;
using test::HookedBackend;
using test::MakeImage;
using test::Rig;
using test::TestPlayer;

// What the station reports, kept per player, and the order in which players started and ended.
class RecordingReporter final : public StationReporter {
public:
    explicit RecordingReporter(size_t players)
        : logs(players), phases(players), finished(players) {}
    ProgressLog& Log(size_t player) override { return logs.at(player); }
    void Progress(size_t player, const UpgradeProgress& p) override {
        std::lock_guard lock(mutex);
        std::vector<UpgradePhase>& seen = phases.at(player);
        if (seen.empty()) {
            order.push_back("start " + std::to_string(player));
            maxInFlight = std::max(maxInFlight, ++inFlight);
        }
        if (seen.empty() || seen.back() != p.phase) seen.push_back(p.phase);
        if (p.total > 0 && p.done > p.total) bytesBeyondTotal = true;
    }
    void Finished(size_t player, const StationOutcome& outcome) override {
        std::lock_guard lock(mutex);
        order.push_back("end " + std::to_string(player));
        finished.at(player) = outcome.result;
        --inFlight;
    }

    std::vector<test::RecordingProgressLog> logs;  // each written by its player's thread only
    std::mutex mutex;
    std::vector<std::vector<UpgradePhase>> phases;
    std::vector<int> finished;
    std::vector<std::string> order;
    int inFlight = 0;
    int maxInFlight = 0;
    bool bytesBeyondTotal = false;
};

struct StationRig : Rig {
    explicit StationRig(VirtualMode mode = VirtualMode::BootRom) : Rig(TestPlayer(mode), 3) {
        const Bytes bytes = MakeImage();
        std::ofstream(imageFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        image = bytes;
    }
    std::vector<StationOutcome> Run(RecordingReporter& reporter, unsigned jobs = 0,
                                    UsbBackend* backend = nullptr) {
        UsbBackend& usbBackend = backend ? *backend : *usb;
        StationContext ctx{usbBackend,       clock,   DefaultVendorId, DefaultProductId,
                           DefaultBootKey(), messages};
        // The players attached now (seen past any hook, which may plug one in afterwards).
        return RunUpgradeStation(
            ctx, imageFile, StationPorts(*usb, DefaultVendorId, DefaultProductId), jobs, reporter);
    }
    bool HoldsImage(size_t i) {
        return player(i).ReadData(0, static_cast<uint32_t>(image.size() / 512)) == image;
    }

    std::filesystem::path imageFile = dir / "image.bin";
    Bytes image;
};

TEST(UpgradeStationTest, OneFaultyPlayerFailsWithItsCodeWhileTheOthersSucceed) {
    StationRig rig;
    rig.player(2).AddFault({FaultKind::DataTimeout, kOpWriteSectors, -1, 0, -1});
    RecordingReporter reporter(3);
    const std::vector<StationOutcome> outcomes = rig.Run(reporter);

    ASSERT_EQ(outcomes.size(), 3u);
    const int expected[] = {0, 0, kUpgradeWriteChunkFailed};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].path, rig.player(i).DevicePath());
        EXPECT_EQ(outcomes[i].result, expected[i]);
        EXPECT_EQ(reporter.finished[i], expected[i]);
        EXPECT_EQ(outcomes[i].message, expected[i] == 0 ? "T1" : "T14");
        // The page's lines, player by player: started first, the closing line last.
        EXPECT_EQ(reporter.logs[i].lines.front(), "T19");
        EXPECT_EQ(reporter.logs[i].lines.back(), outcomes[i].message);
        EXPECT_TRUE(outcomes[i].bootDownloaded);
        EXPECT_EQ(rig.HoldsImage(i), expected[i] == 0);
        // Every player ran through the phases in their order; the failed one stopped writing.
        const std::vector<UpgradePhase>& phases = reporter.phases[i];
        EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));
        EXPECT_EQ(phases.back(), expected[i] == 0 ? UpgradePhase::Done : UpgradePhase::Writing);
        // Its own temporary boot file is gone after its download.
        EXPECT_FALSE(std::filesystem::exists(StationBootFile(i)));
    }
    EXPECT_FALSE(reporter.bytesBeyondTotal);
}

TEST(UpgradeStationTest, UnplugOfOnePlayerMidwayLeavesTheOthersToFinish) {
    for (VirtualMode mode : {VirtualMode::BootRom, VirtualMode::Loader}) {
        SCOPED_TRACE(VirtualModeName(mode));
        StationRig rig(mode);
        rig.player(1).UnplugAfterCommands(40);
        RecordingReporter reporter(3);
        const std::vector<StationOutcome> outcomes = rig.Run(reporter);
        EXPECT_NE(outcomes[1].result, 0);
        EXPECT_NE(reporter.phases[1].back(), UpgradePhase::Done);
        for (size_t i : {0u, 2u}) {
            EXPECT_EQ(outcomes[i].result, 0) << i;
            EXPECT_TRUE(rig.HoldsImage(i)) << i;
        }
    }
}

TEST(UpgradeStationTest, JobsLimitHowManyPlayersRunAtOnce) {
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        StationRig rig;
        RecordingReporter reporter(3);
        const std::vector<StationOutcome> outcomes = rig.Run(reporter, jobs);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].result, 0) << i;
        EXPECT_LE(reporter.maxInFlight, static_cast<int>(jobs));
        if (jobs == 1) {
            EXPECT_EQ(reporter.order, (std::vector<std::string>{"start 0", "end 0", "start 1",
                                                                "end 1", "start 2", "end 2"}));
        }
    }
}

// The run works on the players attached at its start: one plugged in on another port while it
// goes is neither upgraded nor sent anything.
TEST(UpgradeStationTest, PlayerPluggedInDuringTheRunIsLeftAlone) {
    StationRig rig;
    rig.player(2).Unplug();
    HookedBackend hooked(*rig.usb);
    std::once_flag plugged;
    hooked.beforeStep = [&] { std::call_once(plugged, [&] { rig.player(2).Plug(); }); };
    RecordingReporter reporter(2);
    const std::vector<StationOutcome> outcomes = rig.Run(reporter, 0, &hooked);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const StationOutcome& o : outcomes) EXPECT_EQ(o.result, 0) << o.path;
    EXPECT_TRUE(rig.player(2).Present());
    EXPECT_EQ(rig.player(2).TotalCommands(), 0u);
    EXPECT_EQ(rig.player(2).BootRequests(), 0u);
}

// The sequence on a port: that player is upgraded whatever else is attached, the others never
// receive anything; the player's own state takes its boot file and its boot-downloaded flag.
TEST(UpgradeSequencePortTest, ThePortIsFollowedAndTheOthersAreLeftAlone) {
    for (VirtualMode mode : {VirtualMode::BootRom, VirtualMode::Loader}) {
        SCOPED_TRACE(VirtualModeName(mode));
        Rig rig(TestPlayer(mode), 3);
        const Bytes image = MakeImage();
        std::istringstream in(std::string(image.begin(), image.end()), std::ios::binary);
        PlayerUpgradeState state;
        state.bootFile = rig.dir / "own-boot.bin";
        UpgradeContext ctx = rig.Context();
        ctx.port = rig.player(1).DevicePath();
        ctx.player = &state;
        std::string devicePath;
        ASSERT_EQ(RunPlayerUpgrade(ctx, in, devicePath), 0);
        EXPECT_EQ(devicePath, rig.player(1).DevicePath());
        EXPECT_EQ(rig.player(1).ReadData(0, static_cast<uint32_t>(image.size() / 512)), image);
        EXPECT_TRUE(state.bootDownloaded);
        EXPECT_FALSE(state.running);
        EXPECT_FALSE(std::filesystem::exists(state.bootFile));
        for (size_t other : {0u, 2u}) {
            EXPECT_EQ(rig.player(other).TotalCommands(), 0u);
            EXPECT_EQ(rig.player(other).BootRequests(), 0u);
        }
    }
}

TEST(UpgradeSequencePortTest, PortWithoutAPlayerIsItsOwnResultAndMessage) {
    Rig rig(TestPlayer(), 3);
    rig.player(0).Unplug();
    const Bytes image = MakeImage();
    std::istringstream in(std::string(image.begin(), image.end()), std::ios::binary);
    UpgradeContext ctx = rig.Context();
    ctx.port = rig.player(0).DevicePath();
    std::string devicePath;
    EXPECT_EQ(RunPlayerUpgrade(ctx, in, devicePath), kUpgradeNoPlayer);
    const std::string closing = UpgradeClosingLine(rig.messages, kUpgradeNoPlayer, ctx.port);
    EXPECT_EQ(closing, rig.messages.Text(msg::kNoPlayerOnPort));
    EXPECT_NE(closing, UpgradeClosingLine(rig.messages, kUpgradeNoPlayer));
    EXPECT_EQ(rig.log.lines.back(), closing);
    for (size_t other : {1u, 2u})
        EXPECT_EQ(rig.player(other).TotalCommands() + rig.player(other).BootRequests(), 0u);

    // A refused download leaves the player's own file (as the page's run leaves "UsbBoot.bin").
    rig.player(0).Plug();
    rig.player(0).SetRefuseBootDownload(true);
    std::istringstream again(std::string(image.begin(), image.end()), std::ios::binary);
    PlayerUpgradeState state;
    state.bootFile = rig.dir / "own-boot.bin";
    ctx.player = &state;
    EXPECT_EQ(RunPlayerUpgrade(ctx, again, devicePath), kBootTransferFailed);
    EXPECT_TRUE(std::filesystem::exists(state.bootFile));
    EXPECT_FALSE(state.bootDownloaded);
}

}  // namespace
}  // namespace qirvo
