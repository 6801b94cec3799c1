#include "device_ops/upgrade_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/temp_folder.h"
#include "config/message_ids.h"
#include "device_ops/player_lock.h"
#include "support/device_ops_fixture.h"
#include "support/usb_test_support.h"
#include "usb/boot_download.h"
#include "usb/commands.h"

namespace qirvo {
namespace {

using test::Bytes;
using test::HookedBackend;
using test::ImageSpec;
using test::MakeImage;
using test::Rig;
using test::TestPlayer;

ReservedBlockList FirstTwelve() {
    ReservedBlockList list;
    for (uint16_t b = 0; b < 12; ++b) list[b] = b;
    return list;
}

void ExpectFirmwareArea(VirtualPlayer& player, const Bytes& image) {
    const Bytes data = player.ReadData(0, static_cast<uint32_t>(image.size() / 512));
    EXPECT_TRUE(data == image) << "data.bin does not hold the image";
}

std::vector<std::string> Ops(std::initializer_list<std::string> ops) {
    return ops;
}

// The write and verify lines of a 48 KiB image: three chunks, refreshed at chunk 0 only; the
// last line of each loop shows the whole image.
const std::vector<std::string> kThreeChunkLines = {
    "append+show:T27", "append:w 48/0", "replace+show:w 48/0", "replace+show:w 48/48",
    "append:T29",      "append:v 48/0", "replace+show:v 48/0", "replace+show:v 48/48"};

TEST(UpgradeSequenceTest, PlayerInBootRomModeGoesStraightToTheDownload) {
    // The small test geometry and the virtual player's default one (256 sectors per block).
    VirtualPlayerSettings defaults;
    for (const VirtualPlayerSettings& settings : {TestPlayer(), defaults}) {
        SCOPED_TRACE(settings.geometry.sectorsPerBlock);
        Rig rig(settings);
        const Bytes image = MakeImage();
        ASSERT_EQ(rig.Upgrade(image), 0);

        EXPECT_EQ(rig.devicePath, rig.player().DevicePath());
        EXPECT_EQ(rig.player().CommandCount(kOpEnterBootRomMode), 0u);
        EXPECT_EQ(rig.player().CommandCount(kOpReadFlashInfo), 1u);  // the boot area's own
        EXPECT_EQ(rig.player().CommandCount(kOpResetDevice), 2u);
        EXPECT_EQ(rig.notifier.events,
                  (std::vector<std::string>{"boot-downloaded", "boot-area-written"}));
        // Never busy: no busy lines at all.
        EXPECT_EQ(rig.log.operations, kThreeChunkLines);
        ExpectFirmwareArea(rig.player(), image);
        EXPECT_EQ(test::MarkedBlocks(rig.player()), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
        for (uint16_t b = 0; b < 5; ++b)
            test::ExpectIdBlockCopy(rig.player(), b, image, FirstTwelve(), 3);
        EXPECT_FALSE(std::filesystem::exists(MakeTempPath("UsbBoot.bin")));
        // The final reset starts the player from its new boot area.
        rig.clock.Advance(5000);
        EXPECT_TRUE(rig.player().Present());
        EXPECT_EQ(rig.player().Mode(), VirtualMode::Loader);
    }
}

TEST(UpgradeSequenceTest, PlayerInLoaderModeWithAValidBootAreaIsUpgradedAgain) {
    Rig rig;
    ASSERT_EQ(rig.Upgrade(MakeImage()), 0);
    rig.player().Plug();  // power-cycled: it boots its loader from the boot area
    ASSERT_EQ(rig.player().Mode(), VirtualMode::Loader);
    rig.player().ResetCounters();
    rig.log = {};

    const Bytes image = MakeImage({.nandBoot2 = 2500, .blocks = 5});
    ASSERT_EQ(rig.Upgrade(image), 0);
    EXPECT_EQ(rig.player().CommandCount(kOpEnterBootRomMode), 1u);
    EXPECT_EQ(rig.player().CommandCount(kOpReadFlashInfo),
              2u);  // the unused query, the boot area's
    EXPECT_EQ(rig.player().CommandCount(kOpTestBadBlocks), 0u);  // the layout was kept
    ExpectFirmwareArea(rig.player(), image);
    for (uint16_t b = 0; b < 5; ++b)
        test::ExpectIdBlockCopy(rig.player(), b, image, FirstTwelve(), 3);
}

TEST(UpgradeSequenceTest, EachBusyWaitShowsItsHeadingTheLastPairAndItsClosingLine) {
    VirtualPlayerSettings settings = TestPlayer();
    settings.bootNotReadyPolls = 2;  // after the restart that follows the boot area
    settings.notReadyFirst = 7;
    settings.notReadySecond = 70;
    Rig rig(settings);
    ASSERT_EQ(rig.Upgrade(MakeImage()), 0);
    rig.player().Plug();
    rig.player().ResetCounters();
    rig.log = {};

    // Before the switch to the boot ROM: busy three times with the pairs 1/10, 2/20, 3/30.
    HookedBackend hooked(*rig.usb);
    rig.player().SetNotReady(3, 1, 10);
    uint32_t seen = 0;
    hooked.afterTransfer = [&] {
        const uint32_t polls = rig.player().CommandCount(kOpTestUnitReady);
        if (polls != seen && polls < 3) {
            rig.player().SetNotReady(static_cast<int32_t>(3 - polls),
                                     static_cast<uint16_t>(polls + 1),
                                     static_cast<uint16_t>(10 * (polls + 1)));
        }
        seen = polls;
    };
    ASSERT_EQ(rig.Upgrade(MakeImage(), &hooked), 0);

    std::vector<std::string> expected = {
        "append:T24",          "append+show:B 1/10", "replace+show:B 2/20", "replace+show:B 3/30",
        "replace:B 3/30",      "append+show:T26",    "append:T24",          "append+show:B 7/70",
        "replace+show:B 7/70", "replace:B 7/70",     "append+show:T26"};
    expected.insert(expected.end(), kThreeChunkLines.begin(), kThreeChunkLines.end());
    EXPECT_EQ(rig.log.operations, expected);
    EXPECT_EQ(rig.log.lines, (std::vector<std::string>{"T24", "B 3/30", "T26", "T24", "B 7/70",
                                                       "T26", "T27", "w 48/48", "T29", "v 48/48"}));
}

TEST(UpgradeSequenceTest, FirmwareProgressRefreshesEverySixteenthChunk) {
    struct Case {
        size_t blocks;
        std::vector<std::string> operations;
    };
    const Case cases[] = {
        // The last line of each loop shows the whole image; the verify starts from 0.
        {5,
         {"append:w 80/0", "replace+show:w 80/0", "replace+show:w 80/80", "append:T29",
          "append:v 80/0", "replace+show:v 80/0", "replace+show:v 80/80"}},
        {64,
         {"append:w 1024/0", "replace+show:w 1024/0", "replace+show:w 1024/256",
          "replace+show:w 1024/512", "replace+show:w 1024/768", "replace+show:w 1024/1024",
          "append:T29", "append:v 1024/0", "replace+show:v 1024/0", "replace+show:v 1024/256",
          "replace+show:v 1024/512", "replace+show:v 1024/768", "replace+show:v 1024/1024"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        Rig rig(TestPlayer(VirtualMode::Loader));
        const Bytes image = MakeImage({.blocks = c.blocks});
        std::istringstream in(std::string(image.begin(), image.end()));
        UpgradeContext ctx = rig.Context();
        ASSERT_EQ(WriteFirmwareArea(ctx, rig.player().DevicePath(), in), 0);
        EXPECT_EQ(rig.log.operations, c.operations);
        ExpectFirmwareArea(rig.player(), image);
    }
}

TEST(UpgradeSequenceTest, TwoPlayersAreRefusedBeforeAnyCommand) {
    Rig rig(TestPlayer(VirtualMode::Loader), 2);
    EXPECT_EQ(rig.Upgrade(MakeImage()), kUpgradeSeveralPlayers);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rig.player(i).TotalCommands(), 0u);
        EXPECT_EQ(rig.player(i).BootRequests(), 0u);
    }
    EXPECT_TRUE(rig.log.operations.empty());
    EXPECT_TRUE(rig.notifier.events.empty());
}

// Every result of the sequence, each from the fault that causes it.
TEST(UpgradeSequenceTest, EachResultComesFromItsFault) {
    using Setup = std::function<void(Rig&, HookedBackend&)>;
    struct Case {
        const char* what;
        VirtualMode mode;
        int players;
        ImageSpec image;
        Setup setup;
        int result;
    };
    auto fault = [](FaultKind kind, uint8_t opcode, uint32_t skip = 0, int32_t times = -1) {
        return [=](Rig& r, HookedBackend&) {
            r.player().AddFault({kind, opcode, -1, skip, times});
        };
    };
    // When the player has taken EnterBootRomMode and left the bus, run `then` once.
    auto afterEnterBootRom = [](std::function<void(Rig&)> then) {
        return [then](Rig& r, HookedBackend& h) {
            h.afterTransfer = [&r, then, done = false]() mutable {
                if (!done && r.player(0).CommandCount(kOpEnterBootRomMode) > 0 &&
                    !r.player(0).Present()) {
                    done = true;
                    then(r);
                }
            };
        };
    };
    const Setup none = [](Rig&, HookedBackend&) {};
    const auto boot = VirtualMode::BootRom;
    const auto loader = VirtualMode::Loader;
    const Case cases[] = {
        {"no player",
         boot,
         1,
         {},
         [](Rig& r, HookedBackend&) { r.player().Unplug(); },
         kUpgradeNoPlayer},
        {"no player after the switch",
         loader,
         1,
         {},
         afterEnterBootRom([](Rig& r) { r.player(0).Unplug(); }),
         kUpgradeNoPlayer},
        {"not back after the boot area",
         boot,
         1,
         {},
         [](Rig& r, HookedBackend&) { r.player().SetNoReturnAfterReset(true); },
         kUpgradeNoPlayer},
        {"never ready after the download",
         boot,
         1,
         {},
         [](Rig& r, HookedBackend&) { r.player().SetNotReady(-1, 1, 1); },
         kUpgradeNotReadyAfterBoot},
        {"flash information",
         boot,
         1,
         {},
         fault(FaultKind::StatusTimeout, kOpReadFlashInfo),
         kUpgradeFlashInfoFailed},
        {"two players after the switch",
         loader,
         2,
         {},
         [&](Rig& r, HookedBackend& h) {
             r.player(1).Unplug();
             afterEnterBootRom([](Rig& rr) { rr.player(1).Plug(); })(r, h);
         },
         kUpgradeSeveralPlayers},
        {"no answer after the restart",
         boot,
         1,
         {},
         fault(FaultKind::StatusTimeout, kOpTestUnitReady, 1),
         kUpgradeNotReadyAfterRestart},
        {"eleven usable blocks",
         boot,
         1,
         {},
         [](Rig& r, HookedBackend&) {
             std::vector<uint32_t> bad;
             for (uint32_t b = 0; b < 39; ++b) bad.push_back(b);
             r.player().SetBadBlocks(bad);
         },
         kUpgradeTooFewBlocks},
        {"length no multiple of 16384", boot, 1, {.extraBytes = 1}, none, kUpgradeBadImageLength},
        {"image larger than the flash", boot, 1, {.blocks = 65}, none, kUpgradeImageTooLarge},
        {"stage 1 too large", boot, 1, {.nandBoot1 = 5000}, none, kUpgradeBootAreaDoesNotFit},
        {"USB boot program too large",
         boot,
         1,
         {.usbBoot = 21000},
         none,
         kUpgradeUsbBootFileFailed},
        {"firmware reads back different",
         boot,
         1,
         {},
         fault(FaultKind::CorruptRead, kOpReadSectors),
         kUpgradeVerifyMismatch},
        {"boot area reads back different",
         boot,
         1,
         {},
         fault(FaultKind::CorruptRead, kOpReadRawSectors, 50),
         kUpgradeVerifyMismatch},
        {"erasing the boot area",
         boot,
         1,
         {},
         fault(FaultKind::StatusTimeout, kOpForceEraseBlocks, 0, 1),
         kUpgradeEraseBootAreaFailed},
        {"writing a chunk",
         boot,
         1,
         {},
         fault(FaultKind::DataTimeout, kOpWriteSectors),
         kUpgradeWriteChunkFailed},
        {"reading a chunk back",
         boot,
         1,
         {},
         fault(FaultKind::DataTimeout, kOpReadSectors),
         kUpgradeReadChunkFailed},
        {"writing a boot area page",
         boot,
         1,
         {},
         fault(FaultKind::DataTimeout, kOpWriteRawSectors),
         kUpgradeWritePageFailed},
        {"looking for ID blocks",
         boot,
         1,
         {},
         fault(FaultKind::DataTimeout, kOpReadRawSectors),
         kUpgradeReadPageFailed},
        {"boot download refused",
         boot,
         1,
         {},
         [](Rig& r, HookedBackend&) { r.player().SetRefuseBootDownload(true); },
         kBootTransferFailed},
        {"boot device not opened",
         boot,
         1,
         {},
         [](Rig&, HookedBackend& h) { h.failBootOpen = true; },
         kBootOpenFailed},
        {"boot ROM switch refused",
         loader,
         1,
         {},
         fault(FaultKind::StatusFail, kOpEnterBootRomMode),
         kCommandModeFailed},
        {"boot ROM switch answered with another tag",
         loader,
         1,
         {},
         fault(FaultKind::WrongTag, kOpEnterBootRomMode),
         kCommandBadStatus},
        {"unplugged before the switch",
         loader,
         1,
         {},
         [](Rig& r, HookedBackend&) { r.player().UnplugAfterCommands(2); },
         kCommandOutPipeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(TestPlayer(c.mode), c.players);
        HookedBackend hooked(*rig.usb);
        c.setup(rig, hooked);
        EXPECT_EQ(rig.Upgrade(MakeImage(c.image), &hooked), c.result);
    }
}

// Another operation holds the player (a flash tools read in another process, say): the run is
// refused before anything reaches the player, and another player stays free.
TEST(UpgradeSequenceTest, PlayerHeldByAnotherOperationIsRefusedBeforeAnyCommand) {
    Rig held;
    Rig other;
    PlayerLock lock = TryLockPlayer(held.player().DevicePath());
    ASSERT_TRUE(lock.Held());

    EXPECT_EQ(held.Upgrade(MakeImage()), kUpgradePlayerInUse);
    EXPECT_EQ(held.player().TotalCommands(), 0u);
    EXPECT_EQ(held.player().BootRequests(), 0u);
    EXPECT_TRUE(held.log.operations.empty());
    EXPECT_EQ(UpgradeResultMessageId(kUpgradePlayerInUse), msg::kPlayerInUse);
    EXPECT_EQ(other.Upgrade(MakeImage()), 0);

    lock.Release();
    EXPECT_EQ(held.Upgrade(MakeImage()), 0);
}

// The image is written and verified when the final reset is refused: success, with a warning
// line, since the player keeps running its boot program.
TEST(UpgradeSequenceTest, RefusedFinalResetIsASuccessWithAWarning) {
    Rig rig;
    rig.player().AddFault(
        {FaultKind::StatusFail, kOpResetDevice, -1, 1});  // the boot area's passes
    ASSERT_EQ(rig.Upgrade(MakeImage()), 0);
    EXPECT_EQ(rig.log.operations.back(),
              "append+show:Warning: the player did not restart. Unplug it and plug it in again.");
    rig.clock.Advance(5000);
    EXPECT_TRUE(rig.player().Present());  // it never left the bus

    Rig quiet;
    ASSERT_EQ(quiet.Upgrade(MakeImage()), 0);
    EXPECT_EQ(quiet.log.operations.back(), kThreeChunkLines.back());
}

// A caller's limit ends either busy wait with result 16, long before the player would be ready
// (the page sets none and waits as long as the player asks).
TEST(UpgradeSequenceTest, BusyWaitEndsAtTheCallersLimit) {
    const Bytes image = MakeImage();
    for (bool beforeTheSwitch : {true, false}) {
        SCOPED_TRACE(beforeTheSwitch ? "before the switch to the boot ROM" : "after the restart");
        VirtualPlayerSettings settings = TestPlayer();
        settings.bootNotReadyPolls = 40;  // 20 s of busy answers after every boot from flash
        Rig rig(settings);
        if (beforeTheSwitch) {
            test::WriteIdBlock(rig.player(), 0, 32);
            rig.player().Plug();  // boots its loader from flash, busy
            ASSERT_EQ(rig.player().Mode(), VirtualMode::Loader);
        }
        std::istringstream in(std::string(image.begin(), image.end()), std::ios::binary);
        UpgradeContext ctx = rig.Context();
        ctx.busyWaitLimitMs = 3000;
        EXPECT_EQ(RunUpgradeSequence(ctx, rig.devicePath, in), kUpgradeWaitLimit);
        EXPECT_LT(rig.player().CommandCount(kOpTestUnitReady), 10u);
        EXPECT_EQ(rig.player().CommandCount(kOpEnterBootRomMode), 0u);
        EXPECT_EQ(rig.player().CommandCount(kOpWriteSectors), 0u);
        EXPECT_EQ(rig.log.lines.front(), "T24");
    }
    EXPECT_EQ(UpgradeResultMessageId(kUpgradeWaitLimit), msg::kWaitLimit);
}

TEST(UpgradeSequenceTest, ImageOfABadLengthIsRefusedOnlyAfterTheBootArea) {
    Rig rig;
    EXPECT_EQ(rig.Upgrade(MakeImage({.extraBytes = 100})), kUpgradeBadImageLength);
    EXPECT_EQ(rig.notifier.events.back(), "boot-area-written");
    EXPECT_EQ(rig.player().CommandCount(kOpWriteSectors), 0u);
    EXPECT_EQ(rig.log.operations, Ops({"append+show:T27"}));
}

TEST(UpgradeSequenceTest, FailedDownloadLeavesItsTemporaryFileInThePrivateFolder) {
    Rig rig;
    rig.player().SetRefuseBootDownload(true);
    std::filesystem::remove(MakeTempPath("UsbBoot.bin"));
    EXPECT_EQ(rig.Upgrade(MakeImage()), kBootTransferFailed);
    const std::filesystem::path left = MakeTempPath("UsbBoot.bin");
    EXPECT_TRUE(std::filesystem::exists(left));
    EXPECT_EQ(left.parent_path(), PrivateTempFolder());
    EXPECT_EQ(std::filesystem::file_size(left), 2000u);
    EXPECT_TRUE(rig.notifier.events.empty());
}

// Unplugs the player at command k of a run (command blocks and boot download requests counted
// alike): right after the command's block has arrived, or right after the command has completed,
// before anything else reaches the bus. (The player's own unplug countdown does the same but
// records every step in player.ini, which makes hundreds of runs slow.)
struct UnplugAt {
    UnplugAt(Rig& r, HookedBackend& hooked, uint32_t k, UnplugPoint point) : rig(r) {
        auto strike = [this, k] {
            if (!done && rig.player().TotalCommands() + rig.player().BootRequests() >= k) {
                done = true;
                rig.player().Unplug();
            }
        };
        (point == UnplugPoint::AfterCommandBlock ? hooked.afterTransfer : hooked.beforeStep) =
            strike;
    }
    // After the last command of a run nothing else reaches the bus: the unplug comes now.
    void Finish() {
        if (!done) rig.player().Unplug();
        done = true;
    }
    Rig& rig;
    bool done = false;
};

// An unplug at any command of a run never ends in success, except when only the final reset is
// lost (its result is not examined: everything is written and verified by then). Plugged in
// again, which power-cycles the player, the same player takes a second upgrade.
TEST(UpgradeSequenceTest, UnplugAtEveryCommandNeverSucceedsAndTheNextUpgradeDoes) {
    const Bytes image = MakeImage();
    for (VirtualMode start : {VirtualMode::BootRom, VirtualMode::Loader}) {
        test::ScratchDir fresh;
        ASSERT_EQ(CreateVirtualPlayer(fresh / "player", TestPlayer(start)), std::nullopt);
        uint32_t commands = 0;
        {
            Rig rig(fresh / "player");
            ASSERT_EQ(rig.Upgrade(image), 0);
            commands = rig.player().TotalCommands() + rig.player().BootRequests();
        }
        ASSERT_GT(commands, 50u);
        for (UnplugPoint point : {UnplugPoint::AfterCommandBlock, UnplugPoint::AfterStatus}) {
            for (uint32_t k = 1; k <= commands; ++k) {
                SCOPED_TRACE(std::string(VirtualModeName(start)) + ": unplug at command " +
                             std::to_string(k) +
                             (point == UnplugPoint::AfterStatus ? " after it completed"
                                                                : " after its block"));
                Rig rig(fresh / "player");
                HookedBackend hooked(*rig.usb);
                UnplugAt unplug(rig, hooked, k, point);
                const int result = rig.Upgrade(image, &hooked);
                unplug.Finish();
                const bool onlyTheResetLost =
                    k == commands || (k == commands - 1 && point == UnplugPoint::AfterStatus);
                if (onlyTheResetLost) {
                    EXPECT_EQ(result, 0);
                } else {
                    EXPECT_NE(result, 0);
                }
                rig.player().Plug();
                rig.log = {};
                ASSERT_EQ(rig.Upgrade(image), 0);
                ExpectFirmwareArea(rig.player(), image);
            }
        }
    }
}

TEST(UpgradeSequenceTest, ClosingMessagesFollowTheResultTable) {
    const std::pair<int, int> table[] = {{0, 1},   {1, 2},   {3, 16},  {5, 8},  {6, 4},   {7, 3},
                                         {11, 13}, {15, 5},  {17, 12}, {18, 9}, {19, 14}, {20, 15},
                                         {25, 10}, {26, 11}, {-1, 7},  {-2, 6}, {23, 17}, {27, 17},
                                         {29, 17}, {2, 17},  {10, 66}, {12, 67}};
    for (auto [result, id] : table) EXPECT_EQ(UpgradeResultMessageId(result), id) << result;

    test::ScratchDir dir;
    Messages messages(test::WriteTestLanguage(dir.path()));
    EXPECT_EQ(UpgradeClosingMessage(messages, 0), "T1");
    EXPECT_EQ(UpgradeClosingMessage(messages, 29), "T17");
    // Our own results read clearly even when the language file lacks their keys.
    EXPECT_NE(UpgradeClosingMessage(messages, kUpgradeTooFewBlocks).find("twelve usable blocks"),
              std::string::npos);
    EXPECT_NE(UpgradeClosingMessage(Messages(), kUpgradeBootAreaDoesNotFit).find("do not fit"),
              std::string::npos);
}

}  // namespace
}  // namespace qirvo
