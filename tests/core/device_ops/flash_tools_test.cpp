/*
 * Tests reading the flash information, erasing block ranges and dumping sector ranges to Data.bin,
 * each against virtual players through a shared Rig. ToolsRig builds a new FlashToolsContext for
 * every call but keeps one FlashToolsState, so information taken by Read or TakeInfo is what later
 * Erase and Dump calls use. A ScriptedPrompter both records the messages shown and supplies
 * answers to questions, and tests compare its texts, the player's command counters and the files
 * written. Many cases check that a refusal comes before any command is sent or any file is
 * created.
 */
#include "device_ops/flash_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/temp_folder.h"
#include "config/message_ids.h"
#include "device_ops/upgrade_sequence.h"
#include "firmware/resource_package.h"
#include "support/device_ops_fixture.h"
#include "support/usb_test_support.h"

namespace qirvo {
namespace {

using test::Bytes;
using test::HookedBackend;
using test::Rig;
using test::ScriptedPrompter;
using test::TestPlayer;

// A rig with the flash tools' context, their state and a scripted prompter.
struct ToolsRig : Rig {
    // Settings and the number of attached players are passed on to Rig.
    explicit ToolsRig(const VirtualPlayerSettings& settings = TestPlayer(), int players = 1)
        : Rig(settings, players) {}

    // A given backend, such as a HookedBackend that injects failures, replaces the rig's own USB
    // backend. Because the context is rebuilt at each call, a test's change to programFolder
    // applies to the next operation.
    FlashToolsContext Context(UsbBackend* backend = nullptr) {
        return {backend ? *backend : *usb,
                clock,
                DefaultVendorId,
                DefaultProductId,
                programFolder,
                messages,
                prompter};
    }
    // notAvailable counts the calls of the callback that ReadFlashInformation makes when the
    // information cannot be shown.
    FlashReadOutcome Read(UsbBackend* backend = nullptr) {
        FlashToolsContext ctx = Context(backend);
        return ReadFlashInformation(ctx, state, [this] { ++notAvailable; });
    }
    // The information of a loader-mode player, as a successful read leaves it.
    void TakeInfo() {
        // Skips ReadFlashInformation: the information is decoded straight from the player and
        // haveInfo is set. Erase and dump tests can then start without questions or a boot ROM
        // switch.
        state.devicePath = player().DevicePath();
        ASSERT_EQ(DecodeFlashInfo(*usb, clock, state.devicePath, state.info), 0);
        state.haveInfo = true;
    }
    // -100 stands for a BeginErase refusal. It differs from the -1, 0 and kCommandReadFailed that
    // RunErase returns in these tests. Each progress callback records state.progress at that
    // moment.
    int Erase(EraseRequest request) {
        FlashToolsContext ctx = Context();
        if (!BeginErase(ctx, state)) return -100;
        return RunErase(ctx, state, request, [this] { progress.push_back(state.progress); });
    }
    DumpResult Dump(DumpRequest request) {
        FlashToolsContext ctx = Context();
        return DumpFlash(ctx, state, request);
    }
    // A recognisable first page, to see whether a block was erased.
    void Stamp(uint32_t block) {
        // Four sectors of 0x11 are programmed at the block's first sector, using the player's own
        // sectors per block.
        const uint32_t spb = player().Settings().geometry.sectorsPerBlock;
        player().ProgramRaw(block * spb, Bytes(4 * kRawSectorSize, 0x11));
    }
    bool Stamped(uint32_t block) {
        const uint32_t spb = player().Settings().geometry.sectorsPerBlock;
        // Looks only at the first byte of the block's first sector. An erased block reads 0xFF
        // there, not 0x11.
        return player().ReadRaw(block * spb, 1)[0] == 0x11;
    }

    std::filesystem::path programFolder = test::ProgramDir();
    ScriptedPrompter prompter;
    FlashToolsState state;
    int notAvailable = 0;
    std::vector<int> progress;
};

// An empty forced callback is the default when a test does not decide forced erases block by
// block.
EraseRequest Range(std::string startMb, std::string sizeMb, std::function<bool()> forced = {}) {
    EraseRequest r;
    r.startMb = std::move(startMb);
    r.sizeMb = std::move(sizeMb);
    r.forced = std::move(forced);
    return r;
}

// The range fields are still filled, so tests can show that a whole-chip erase ignores them.
EraseRequest WholeChip(std::string startMb = "", std::string sizeMb = "") {
    EraseRequest r = Range(std::move(startMb), std::move(sizeMb));
    r.all = true;
    return r;
}

// 64 sectors per block and 512 blocks (16 MB): the erase examples' geometry.
VirtualPlayerSettings EraseGeometry() {
    // 64 sectors of 512 bytes make 32 KB blocks.
    VirtualPlayerSettings s = TestPlayer(VirtualMode::Loader);
    s.geometry.sectorsPerBlock = 64;
    s.geometry.chipSectors = 64 * 512;
    return s;
}

// The first read from the boot ROM asks nothing. It downloads the boot code and removes its
// temporary file afterwards.
TEST(FlashInformationTest, BootRomPlayerIsReadAndLaterReadsAskFirst) {
    ToolsRig rig;
    ASSERT_EQ(rig.Read(), FlashReadOutcome::Read);
    EXPECT_TRUE(rig.prompter.shown.empty());
    EXPECT_EQ(rig.state.info.makerName, "SAMSUNG");
    EXPECT_EQ(rig.state.info.pageSize, 2048);
    EXPECT_EQ(rig.state.info.blockSizeKb, 16u);
    EXPECT_EQ(rig.state.info.capacityMb, 1u);
    EXPECT_EQ(rig.state.devicePath, rig.player().DevicePath());
    EXPECT_TRUE(rig.state.bootDownloaded);
    EXPECT_FALSE(std::filesystem::exists(MakeTempPath(kUsbBootTempName)));

    // No: nothing is sent and the fields show "N/A".
    const uint32_t before = rig.player().TotalCommands();
    // Answering no leaves the player without commands and fires the not-available callback once.
    rig.prompter.answers = {false};
    EXPECT_EQ(rig.Read(), FlashReadOutcome::Failed);
    EXPECT_EQ(rig.player().TotalCommands(), before);
    EXPECT_EQ(rig.notAvailable, 1);
    // Yes: the player, now in loader mode, is sent back to its boot ROM and read again.
    rig.prompter.answers = {true};
    EXPECT_EQ(rig.Read(), FlashReadOutcome::Read);
    EXPECT_EQ(rig.player().CommandCount(kOpEnterBootRomMode), 1u);
    EXPECT_EQ(rig.prompter.Texts(), (std::vector<std::string>{"T53", "T53"}));
}

TEST(FlashInformationTest, BusyLoaderIsWaitedForWithAMessageEachTime) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    // The loader answers not ready at first. Each such answer shows T54, and the boot code is
    // still accepted only once.
    rig.player().SetNotReady(2, 0, 0);
    ASSERT_EQ(rig.Read(), FlashReadOutcome::Read);
    EXPECT_EQ(rig.prompter.Texts(), (std::vector<std::string>{"T54", "T54"}));
    EXPECT_EQ(rig.player().BootDownloadsAccepted(), 1u);
}

// The command line has no OK button: its policy decides at every "not ready" answer, and a
// limit ends the wait.
TEST(FlashInformationTest, NotReadyWaitFollowsTheCallersPolicy) {
    struct Case {
        const char* what;
        bool answer;  // what the policy says
        uint32_t limitMs;
        std::vector<uint32_t> asked;
        std::vector<std::string> shown;
    };
    // The policy receives a value on every not-ready answer, recorded in asked. With a refusal it
    // is called once and nothing is shown. With retries it is called with 1 to 5 before the 2000
    // ms limit ends the wait with the limit message.
    const Case cases[] = {
        {"refused at the first answer", false, 0, {1}, {}},
        {"retried until the limit",
         true,
         2000,
         {1, 2, 3, 4, 5},
         {"The player stayed busy longer than the wait limit. The operation was stopped."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.player().SetNotReady(-1, 0, 0);
        std::vector<uint32_t> asked;
        FlashToolsContext ctx = rig.Context();
        ctx.busyWaitLimitMs = c.limitMs;
        ctx.notReady = [&](uint32_t answer) {
            asked.push_back(answer);
            return c.answer;
        };
        EXPECT_EQ(ReadFlashInformation(ctx, rig.state, [&] { ++rig.notAvailable; }),
                  FlashReadOutcome::Failed);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(rig.prompter.Texts(), c.shown);
        EXPECT_EQ(rig.notAvailable, 1);
        // Neither policy leads to a switch back to the boot ROM.
        EXPECT_EQ(rig.player().CommandCount(kOpEnterBootRomMode), 0u);
    }
}

// One operation at a time per player: a read, an erase or a dump is refused before any command
// while another operation holds the player; another player stays free.
TEST(FlashToolsLockTest, PlayerHeldByAnotherOperationIsRefused) {
    const std::string inUse =
        "The player is in use by another operation (of this or another program), or its lock "
        "cannot be taken. Nothing was sent to it; try again when the other operation has finished.";
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    // The test takes the player's lock itself, and counters are reset so that only the tools'
    // attempts are counted.
    PlayerLock lock = TryLockPlayer(rig.player().DevicePath());
    ASSERT_TRUE(lock.Held());
    rig.player().ResetCounters();

    // BeginErase succeeds, and RunErase returns -1 because of the lock, leaving eraseRunning
    // cleared.
    EXPECT_EQ(rig.Erase(WholeChip()), -1);
    EXPECT_FALSE(rig.state.eraseRunning);
    EXPECT_EQ(rig.Dump({"0", "3", false, rig.dir.path()}).size, -1);
    EXPECT_EQ(rig.Read(), FlashReadOutcome::Failed);
    EXPECT_EQ(rig.notAvailable, 1);
    // Each of the three refused operations shows the in-use message once, and the player receives
    // no command or boot request.
    EXPECT_EQ(rig.prompter.Texts(), (std::vector<std::string>{inUse, inUse, inUse}));
    EXPECT_EQ(rig.player().TotalCommands(), 0u);
    EXPECT_EQ(rig.player().BootRequests(), 0u);

    // A separate rig has its own player, which the held lock does not cover.
    ToolsRig other;
    EXPECT_EQ(other.Read(), FlashReadOutcome::Read);
}

// Each operation holds the player only while it runs, unless the caller keeps it across them
// (one command-line run: the read, then the erase or dump).
TEST(FlashToolsLockTest, LockIsKeptAcrossOperationsOnlyWhenAsked) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "held across operations" : "one operation at a time");
        ToolsRig rig(EraseGeometry());
        rig.state.holdPlayer = hold;
        // With holdPlayer, the lock stays with the state after the read, so the test's own attempt
        // fails. Without it, the attempt succeeds between operations.
        ASSERT_EQ(rig.Read(), FlashReadOutcome::Read);
        EXPECT_EQ(TryLockPlayer(rig.player().DevicePath()).Held(), !hold);
        // The erase and the dump succeed in both modes. A lock held by this state does not block
        // its own operations.
        EXPECT_EQ(rig.Erase(Range("0", "1")), 0);
        EXPECT_EQ(rig.Dump({"0", "3", false, rig.dir.path()}).size, 2048);
        EXPECT_EQ(TryLockPlayer(rig.player().DevicePath()).Held(), !hold);
    }
}

TEST(FlashInformationTest, EachFailureShowsItsMessage) {
    using Setup = std::function<void(ToolsRig&, HookedBackend&)>;
    struct Case {
        const char* what;
        VirtualMode mode;
        int players;
        Setup setup;
        std::string message;
        FlashReadOutcome outcome;
    };
    const auto boot = VirtualMode::BootRom;
    const auto failed = FlashReadOutcome::Failed;
    // Each case gives a setup, the only message expected and the outcome. NotReady, unlike Failed,
    // does not fire the not-available callback.
    const Case cases[] = {
        {"no player", boot, 1, [](ToolsRig& r, HookedBackend&) { r.player().Unplug(); }, "T2",
         failed},
        {"two players", boot, 2, [](ToolsRig&, HookedBackend&) {}, "T4", failed},
        {"boot ROM switch refused", VirtualMode::Loader, 1,
         [](ToolsRig& r, HookedBackend&) {
             r.player().AddFault({FaultKind::StatusFail, kOpEnterBootRomMode});
         },
         "T55", failed},
        {"package missing", boot, 1,
         [](ToolsRig& r, HookedBackend&) { r.programFolder = r.dir.path(); }, "T56", failed},
        {"package unreadable", boot, 1,
         [](ToolsRig& r, HookedBackend&) {
             r.programFolder = r.dir.path();
             test::WriteFile(r.dir / kResourcePackageName, Bytes(20, 0xEE));
         },
         "T57", failed},
        {"download refused", boot, 1,
         [](ToolsRig& r, HookedBackend&) { r.player().SetRefuseBootDownload(true); }, "T7", failed},
        {"boot device not opened", boot, 1,
         [](ToolsRig&, HookedBackend& h) { h.failBootOpen = true; }, "T7", failed},
        {"never ready", boot, 1,
         [](ToolsRig& r, HookedBackend&) { r.player().SetNotReady(-1, 0, 0); }, "T58",
         FlashReadOutcome::NotReady},
        {"information not read", boot, 1,
         [](ToolsRig& r, HookedBackend&) {
             r.player().AddFault({FaultKind::StatusTimeout, kOpReadFlashInfo});
         },
         "T59", failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(TestPlayer(c.mode), c.players);
        // HookedBackend wraps the rig's backend, so a case like "boot device not opened" can fail
        // one step while the player stays normal.
        HookedBackend hooked(*rig.usb);
        c.setup(rig, hooked);
        EXPECT_EQ(rig.Read(&hooked), c.outcome);
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.notAvailable, c.outcome == failed ? 1 : 0);
        // No failure leaves haveInfo set.
        EXPECT_FALSE(rig.state.haveInfo);
    }
}

TEST(FlashInformationTest, RunningUpgradeKeepsThePlayerUntouched) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    // upgradeRunning is a flag shared by the whole process. It is cleared straight after the read
    // so that later tests do not see it set.
    upgradeRunning = true;
    const FlashReadOutcome outcome = rig.Read();
    upgradeRunning = false;
    EXPECT_EQ(outcome, FlashReadOutcome::Failed);
    EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T59"});
    // The refusal sends nothing and does not switch the loader-mode player to another mode.
    EXPECT_EQ(rig.player().TotalCommands(), 0u);
    EXPECT_EQ(rig.player().Mode(), VirtualMode::Loader);
}

TEST(EraseTest, RangeFromZeroErasesItsBlocksAndProgressNeverShowsAHundred) {
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    // 16 MB from 0 with 32 KB blocks is 512 blocks.
    ASSERT_EQ(rig.Erase(Range("0", "16")), 0);  // blocks 0..511
    EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), 512u);
    EXPECT_EQ(rig.player().CommandCount(kOpForceEraseBlocks), 0u);
    // Progress is recorded once per block and once more at the end, making 513 entries. Entry i is
    // i * 100 / 512, so entry 511 is 51100 / 512 = 99, and the last entry is back to 0, so 100
    // never shows.
    ASSERT_EQ(rig.progress.size(), 513u);
    EXPECT_EQ(rig.progress.front(), 0);
    EXPECT_EQ(rig.progress[511], 511 * 100 / 512);
    EXPECT_EQ(rig.progress.back(), 0);
    EXPECT_EQ(*std::max_element(rig.progress.begin(), rig.progress.end()), 99);
    EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T51"});
    EXPECT_FALSE(rig.state.eraseRunning);
}

TEST(EraseTest, SecondFieldIsASizeAlsoWhenTheRangeStartsAboveZero) {
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    for (uint32_t b : {31u, 32u, 63u, 64u}) rig.Stamp(b);
    // Start 1 MB is sector 2048, which is block 2048 / 64 = 32. A size of 1 MB is 32 blocks, so
    // blocks 32 to 63 are erased and the stamped neighbours 31 and 64 stay.
    ASSERT_EQ(rig.Erase(Range("1", "1")), 0);  // 32 KiB blocks: 32..63
    EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), 32u);
    EXPECT_TRUE(rig.Stamped(31));
    EXPECT_FALSE(rig.Stamped(32));
    EXPECT_FALSE(rig.Stamped(63));
    EXPECT_TRUE(rig.Stamped(64));
}

TEST(EraseTest, WholeChipIgnoresTheRange) {
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    // With all set, the empty start and the non-numeric size are ignored, and all 512 blocks are
    // erased.
    ASSERT_EQ(rig.Erase(WholeChip("", "x")), 0);
    EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), 512u);
}

TEST(EraseTest, StatusOneIsSkippedAndOtherFailuresStopNamingTheBlock) {
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    // Block 5 answers status 1 and is passed over without a message. The time-out at block 7 stops
    // the erase with kCommandReadFailed, naming that block.
    rig.player().AddFault({FaultKind::StatusFail, kOpEraseBlocks, 5});
    rig.player().AddFault({FaultKind::StatusTimeout, kOpEraseBlocks, 7});
    EXPECT_EQ(rig.Erase(Range("0", "1")), kCommandReadFailed);
    EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), 8u);  // 0..7, block 5 skipped silently
    EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"E 7"});
    // Progress is set back to 0 after a failed erase as well.
    EXPECT_EQ(rig.progress.back(), 0);
    EXPECT_FALSE(rig.state.eraseRunning);
}

TEST(EraseTest, FullEraseIsDecidedBlockByBlock) {
    ToolsRig rig(EraseGeometry());
    rig.TakeInfo();
    int asked = 0;
    // The forced callback is asked once per block. It answers no for the first 10 of the 32 blocks
    // in 1 MB, so 10 plain and 22 forced erase commands are sent.
    ASSERT_EQ(rig.Erase(Range("0", "1", [&] { return ++asked > 10; })), 0);
    EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), 10u);
    EXPECT_EQ(rig.player().CommandCount(kOpForceEraseBlocks), 22u);
}

TEST(EraseTest, RefusedRequestsSendNothing) {
    const std::string kBeyondFlash =
        "The range lies beyond the capacity of the flash. Nothing was erased.";
    struct Case {
        const char* what;
        EraseRequest request;
        bool haveInfo;
        std::string message;
    };
    // 2097152 MB times 2048 sectors per MB is 2^32 sectors, past any 32-bit sector number. 20 + 10
    // MB and 15 + 2 MB both end past 16 MB. 4096 MB is 2^32 bytes, which a 32-bit byte count would
    // turn into 0. An empty field, or one of only a space, is refused as well.
    const Case cases[] = {
        {"empty start", Range("", "1"), true, "T49"},
        {"empty size", Range("1", " "), true, "T49"},
        {"beyond 32-bit sectors", Range("2097152", "0"), true,
         "The sector range lies beyond the flash address space."},
        // The 16 MB flash: a range past its end would be answered block by block with status 1
        // and end as "Erasing finished." with nothing erased.
        {"past the capacity", Range("20", "10"), true, kBeyondFlash},
        {"ending past the capacity", Range("15", "2"), true, kBeyondFlash},
        {"4096 MB never wraps to block 0", Range("4096", "1"), true, kBeyondFlash},
        {"no information read", WholeChip(), false, "T59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(EraseGeometry());
        rig.TakeInfo();
        // haveInfo is overridden after TakeInfo, so that the last case sees no information read.
        rig.state.haveInfo = c.haveInfo;
        rig.Stamp(0);
        rig.player().ResetCounters();
        EXPECT_EQ(rig.Erase(c.request), -1);
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.player().TotalCommands(), 0u);
        EXPECT_TRUE(rig.Stamped(0));
        EXPECT_FALSE(rig.state.eraseRunning);
    }
}

// Blocks that do not divide a megabyte, or of 2 MB and more: a range that begins or ends
// inside a block is refused naming the block size, never rounded to blocks holding data
// outside it, never "finished" with nothing erased; whole blocks inside the range are erased.
TEST(EraseTest, RangeMustBeginAndEndOnBlockBoundaries) {
    struct Case {
        const char* what;
        uint32_t blockSectors;
        const char* startMb;
        const char* sizeMb;
        std::vector<uint32_t> erased;  // empty: refused
    };
    // Each chip has 32 blocks, and a block of N sectors is N / 2 KB. 1 MB is 2048 sectors, which
    // 768 or 3072 do not divide, and a 4096-sector block (2 MB) cannot start or end at 1 MB. With
    // 768-sector blocks, 3 MB at 3 MB is sectors 6144 to 12287, which is blocks 8 to 15. With 2 MB
    // blocks, 2 MB at 2 MB is block 1. A size of 0 is refused with the same message.
    const Case cases[] = {
        {"768-sector blocks, 1 MB at 1 MB", 768, "1", "1", {}},
        {"3072-sector blocks, 1 MB at 1 MB", 3072, "1", "1", {}},
        {"4096-sector blocks, 1 MB at 1 MB", 4096, "1", "1", {}},
        {"4096-sector blocks, 2 MB at 1 MB", 4096, "1", "2", {}},
        {"4096-sector blocks, 1 MB from 0", 4096, "0", "1", {}},
        {"nothing to erase", 64, "1", "0", {}},
        {"768-sector blocks, 3 MB at 3 MB", 768, "3", "3", {8, 9, 10, 11, 12, 13, 14, 15}},
        {"4096-sector blocks, 2 MB at 2 MB", 4096, "2", "2", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualPlayerSettings settings = EraseGeometry();
        settings.geometry.sectorsPerBlock = c.blockSectors;
        settings.geometry.chipSectors = c.blockSectors * 32;
        ToolsRig rig(settings);
        rig.TakeInfo();
        // Blocks 0 to 19 are stamped, so any block erased outside the expected list is caught.
        for (uint32_t b = 0; b < 20; ++b) rig.Stamp(b);
        rig.player().ResetCounters();
        const int r = rig.Erase(Range(c.startMb, c.sizeMb));
        for (uint32_t b = 0; b < 20; ++b) {
            const bool erased = std::find(c.erased.begin(), c.erased.end(), b) != c.erased.end();
            EXPECT_EQ(rig.Stamped(b), !erased) << "block " << b;
        }
        if (c.erased.empty()) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(rig.player().TotalCommands(), 0u);
            EXPECT_EQ(rig.prompter.Texts(),
                      std::vector<std::string>{
                          "The erase range must begin and end on a block boundary, and the "
                          "blocks of this flash are " +
                          std::to_string(c.blockSectors / 2) + " KB. Nothing was erased."});
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(rig.player().CommandCount(kOpEraseBlocks), c.erased.size());
            EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T51"});
        }
    }
}

TEST(EraseTest, OnlyOneEraseAtATime) {
    ToolsRig rig(EraseGeometry());
    FlashToolsContext ctx = rig.Context();
    // The first BeginErase leaves eraseRunning set and never ends, so the second is refused with
    // T52.
    EXPECT_TRUE(BeginErase(ctx, rig.state));
    EXPECT_FALSE(BeginErase(ctx, rig.state));
    EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T52"});
}

TEST(DumpTest, PagesGoIntoDataBin) {
    struct Case {
        const char* first;
        const char* last;
        int64_t size;
    };
    const Case cases[] = {
        {"0", "3", 2048}, {"4", "15", 6144}, {"8", "7", 0}};  // last = first - 1: empty
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + std::string("..") + c.last);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.player().ProgramRaw(0, test::PatternBytes(16 * kRawSectorSize, 5));
        rig.TakeInfo();
        const DumpResult r = rig.Dump({c.first, c.last, false, rig.dir.path()});
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.failedReads, 0u);
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T65"});
        const Bytes dumped = test::ReadFile(rig.dir / kDumpFileName);
        Bytes expected;
        // Expected bytes are gathered page by page while a whole page of four sectors still fits
        // in the range.
        for (int64_t s = std::stoll(c.first); s + 3 <= std::stoll(c.last); s += 4) {
            Bytes page = test::PageData(rig.player(), static_cast<uint32_t>(s), 4);
            expected.insert(expected.end(), page.begin(), page.end());
        }
        EXPECT_EQ(dumped, expected);
    }
}

TEST(DumpTest, ChecksComeInTheirOrder) {
    struct Case {
        const char* what;
        DumpRequest request;
        std::string message;
    };
    const std::filesystem::path folder = "/tmp";
    // The cases follow the order of the checks. With fromIdBlock, the ID block search runs first
    // (50 raw reads) and fails before any field is looked at; every other case is refused without
    // a read. 4294967296 is 2^32, past a 32-bit sector number.
    const Case cases[] = {
        {"no ID block comes first", {"", "", true, ""}, "T60"},
        {"empty sector", {"0", "", false, ""}, "T61"},
        {"negative sector", {"-4", "3", false, ""}, "T62"},
        {"not whole pages", {"0", "0", false, ""}, "T63"},
        {"no folder", {"0", "3", false, ""}, "T64"},
        {"beyond 32-bit sectors",
         {"4294967296", "4294967299", false, folder},
         "The sector range lies beyond the flash address space."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.TakeInfo();
        rig.player().ResetCounters();
        EXPECT_EQ(rig.Dump(c.request).size, -1);
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.player().CommandCount(kOpReadRawSectors), c.request.fromIdBlock ? 50u : 0u);
    }
}

TEST(DumpTest, SectorsCountFromTheFirstIdBlock) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    // Sector 0 of the request maps to sector 3 * 32, where the first of the two ID blocks written
    // lies, as the expected page shows.
    test::WriteIdBlock(rig.player(), 3, 32);
    test::WriteIdBlock(rig.player(), 9, 32);
    rig.TakeInfo();
    ASSERT_EQ(rig.Dump({"0", "3", true, rig.dir.path()}).size, 2048);
    EXPECT_EQ(test::ReadFile(rig.dir / kDumpFileName), test::PageData(rig.player(), 3 * 32, 4));
}

// Ranges that would never end, or end past the flash, are refused before anything is read or
// created. Each runs in a child under a file-size limit and a time-out: a dump that takes a
// negative length for a page count writes for ever.
TEST(DumpTest, RangeBeforeItsStartOrPastTheFlashIsRefused) {
    const std::string kLastBeforeFirst =
        "The last sector lies before the first sector. Nothing was dumped.";
    const std::string kBeyondFlash =
        "The sector range lies beyond the capacity of the flash. Nothing was dumped.";
    struct Case {
        const char* first;
        const char* last;
        std::string message;
    };
    // The remainder check looks at last - first + 1. For 8 to 3 this is -4, and for 4100 to 3 it
    // is -4096, both whole pages. 16380 to 16387 ends past sector 16383, and 0 to 2147483647 spans
    // 2^31 sectors.
    const Case cases[] = {
        // A whole number of pages apart: the remainder check lets them through.
        {"8", "3", kLastBeforeFirst},
        {"4100", "3", kLastBeforeFirst},
        // The test flash has 16384 sectors: past them the player answers erased bytes.
        {"65536", "65539", kBeyondFlash},
        {"16380", "16387", kBeyondFlash},
        {"0", "2147483647", kBeyondFlash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + std::string("..") + c.last);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.TakeInfo();
        rig.player().ResetCounters();
        // The dump runs inside RunBounded. The lambda's result, which RunBounded must report as
        // true, holds only when no read was sent and no Data.bin exists.
        EXPECT_TRUE(test::RunBounded([&] {
            const DumpResult r = rig.Dump({c.first, c.last, false, rig.dir.path()});
            return r.size == -1 && rig.prompter.Texts() == std::vector<std::string>{c.message} &&
                   rig.player().CommandCount(kOpReadRawSectors) == 0 &&
                   !std::filesystem::exists(rig.dir / kDumpFileName);
        }));
    }
}

// The ID blocks move the range: one that the base pushes past the end is refused as well.
TEST(DumpTest, RangeFromTheIdBlockEndsWithinTheFlash) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    test::WriteIdBlock(rig.player(), 3, 32);
    rig.TakeInfo();
    const uint32_t capacity = rig.player().Settings().geometry.chipSectors;
    // Relative sectors start at base 3 * 32, so relative capacity - 96 is the absolute sector
    // capacity, one past the end. The request from capacity - 99 to that sector is one page,
    // ending past the flash.
    const std::string last = std::to_string(capacity - 3 * 32);  // one page past the end
    const DumpResult r =
        rig.Dump({std::to_string(capacity - 3 * 32 - 3), last, true, rig.dir.path()});
    EXPECT_EQ(r.size, -1);
    EXPECT_EQ(rig.prompter.Texts(),
              std::vector<std::string>{
                  "The sector range lies beyond the capacity of the flash. Nothing was dumped."});
    EXPECT_FALSE(std::filesystem::exists(rig.dir / kDumpFileName));
    // The last page of the flash is within it.
    rig.prompter.shown.clear();
    // Relative capacity - 100 to capacity - 97 is the last page, ending at absolute sector
    // capacity - 1, and it is dumped as 2048 bytes.
    EXPECT_EQ(rig.Dump({std::to_string(capacity - 3 * 32 - 4),
                        std::to_string(capacity - 3 * 32 - 1), true, rig.dir.path()})
                  .size,
              2048);
}

TEST(DumpTest, RefusalsOfOurOwnReadNothingAndLeaveNoFile) {
    struct Case {
        const char* what;
        std::function<void(ToolsRig&, DumpRequest&)> setup;
        std::string message;
    };
    // The raw reply byte and the decoded page size are changed together, so they agree on 16 or
    // 128 sectors per page. lastSector is moved so the range stays whole pages of that size.
    const Case cases[] = {
        {"ID block search fails",
         [](ToolsRig& r, DumpRequest& q) {
             q.fromIdBlock = true;
             r.player().AddFault({FaultKind::DataTimeout, kOpReadRawSectors, 20});
         },
         "Reading the flash failed while looking for the ID blocks. Nothing was dumped."},
        {"pages of 16 sectors",
         [](ToolsRig& r, DumpRequest& q) {
             r.state.info.reply[6] = 16;
             r.state.info.pageSize = 8192;
             q.lastSector = "15";
         },
         "Flash pages of more than 8 sectors cannot be dumped."},
        {"pages of 128 sectors",
         [](ToolsRig& r, DumpRequest& q) {
             r.state.info.reply[6] = 128;
             r.state.info.pageSize =
                 static_cast<uint16_t>(128 * 512);  // the 16-bit field wraps to 0
             q.lastSector = "127";
         },
         "Flash pages of more than 8 sectors cannot be dumped."},
        {"folder cannot take the file",
         [](ToolsRig& r, DumpRequest& q) { q.folder = r.dir / "missing"; },
         "Data.bin cannot be created in the destination folder. Nothing was read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.TakeInfo();
        DumpRequest request{"0", "3", false, rig.dir.path()};
        c.setup(rig, request);
        rig.player().ResetCounters();
        EXPECT_EQ(rig.Dump(request).size, -1);
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(std::filesystem::exists(request.folder / kDumpFileName));
        // The ID block search reads before it fails, so only the other cases must show no read.
        if (!request.fromIdBlock) {
            EXPECT_EQ(rig.player().CommandCount(kOpReadRawSectors), 0u);
        }
    }
}

// A page that does not arrive is stored as 0xFF and the dump reads on, with its progress told
// page by page; the result goes beside an earlier Data.bin, which is kept.
TEST(DumpTest, FailedReadKeepsTheEarlierDataBinAndTheDumpReadsOn) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    rig.player().ProgramRaw(0, test::PatternBytes(32 * kRawSectorSize, 6));
    rig.TakeInfo();
    test::WriteTextFile(rig.dir / kDumpFileName, "an earlier dump");
    // The third page (sectors 8..11) never arrives.
    rig.player().AddFault({FaultKind::DataTimeout, kOpReadRawSectors, 0, 2, 1});
    std::vector<std::string> progress;
    FlashToolsContext ctx = rig.Context();
    const DumpResult r =
        DumpFlash(ctx, rig.state, {"0", "15", false, rig.dir.path()}, [&](const DumpProgress& p) {
            progress.push_back(std::to_string(p.pagesDone) + "/" + std::to_string(p.pagesTotal) +
                               " " + std::to_string(p.failedReads));
        });
    ASSERT_EQ(r.size, 8192);
    EXPECT_EQ(r.failedReads, 1u);
    EXPECT_FALSE(r.playerGone);
    EXPECT_EQ(r.file, rig.dir / kIncompleteDumpFileName);
    // Each page reports progress, and the failed-read count rises from the third page on.
    EXPECT_EQ(progress, (std::vector<std::string>{"1/4 0", "2/4 0", "3/4 1", "4/4 1"}));
    EXPECT_EQ(rig.prompter.Texts(),
              std::vector<std::string>{
                  "Some pages could not be read; their bytes are 0xFF in the dump. It was saved as "
                  "Data-incomplete.bin; an earlier Data.bin was kept."});
    EXPECT_EQ(test::ReadTextFile(rig.dir / kDumpFileName), "an earlier dump");
    const Bytes dumped = test::ReadFile(rig.dir / kIncompleteDumpFileName);
    // Bytes 4096 to 6143 are the third page, filled with 0xFF. The fourth page that follows is
    // intact, so the dump went on reading.
    EXPECT_TRUE(std::all_of(dumped.begin() + 4096, dumped.begin() + 6144,
                            [](uint8_t b) { return b == 0xFF; }));
    const Bytes fourth = test::PageData(rig.player(), 12, 4);
    EXPECT_TRUE(std::equal(fourth.begin(), fourth.end(), dumped.begin() + 6144));
}

// A player that goes away ends the dump at once instead of timing out page after page; one that
// is there but fails every read is read to the end.
TEST(DumpTest, PlayerThatIsGoneStopsTheDump) {
    struct Case {
        const char* what;
        std::function<void(VirtualPlayer&)> fault;
        uint32_t reads;  // that reached the player
        int64_t size;
        bool gone;
        std::string message;
    };
    const std::string incomplete =
        "Some pages could not be read; their bytes are 0xFF in the dump. It was saved as "
        "Data-incomplete.bin; an earlier Data.bin was kept.";
    // Sectors 0 to 127 are 32 pages. If the player is unplugged after three commands, the dump
    // stops with three pages (6144 bytes) and playerGone set. If every read times out, all 32
    // reads are sent and 65536 bytes of 0xFF are still saved.
    const Case cases[] = {
        {"unplugged after the third page", [](VirtualPlayer& p) { p.UnplugAfterCommands(3); }, 3,
         3 * 2048, true,
         "The player stopped answering and is no longer attached, so the dump was stopped. What "
         "was "
         "read is in Data-incomplete.bin; an earlier Data.bin was kept."},
        {"every read times out",
         [](VirtualPlayer& p) {
             p.AddFault({FaultKind::StatusTimeout, kOpReadRawSectors});
         },
         32, 32 * 2048, false, incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolsRig rig(TestPlayer(VirtualMode::Loader));
        rig.TakeInfo();
        rig.player().ResetCounters();
        c.fault(rig.player());
        const DumpResult r = rig.Dump({"0", "127", false, rig.dir.path()});
        EXPECT_EQ(rig.player().CommandCount(kOpReadRawSectors), c.reads);
        EXPECT_EQ(r.playerGone, c.gone);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(std::filesystem::file_size(rig.dir / kIncompleteDumpFileName),
                  static_cast<uint64_t>(c.size));
        // Data.bin is not created in either case; the bytes go only to the incomplete file.
        EXPECT_FALSE(std::filesystem::exists(rig.dir / kDumpFileName));
        EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{c.message});
    }
}

TEST(DumpTest, ReportsPagesReadAndTheSizeBeforeItsMessage) {
    ToolsRig rig(TestPlayer(VirtualMode::Loader));
    rig.TakeInfo();
    FlashToolsContext ctx = rig.Context();
    std::vector<std::string> events;
    const DumpResult r = DumpFlash(
        ctx, rig.state, {"0", "15", false, rig.dir.path()},
        [&](const DumpProgress& p) {
            // Four pages give 25% steps.
            events.push_back(std::to_string(p.pagesDone * 100 / p.pagesTotal) + "%");
        },
        [&](int64_t size) {
            events.push_back("saved " + std::to_string(size));
            events.push_back("messages " + std::to_string(rig.prompter.shown.size()));
        });
    EXPECT_EQ(r.size, 8192);
    EXPECT_EQ(events,
              (std::vector<std::string>{"25%", "50%", "75%", "100%", "saved 8192", "messages 0"}));
    EXPECT_EQ(rig.prompter.Texts(), std::vector<std::string>{"T65"});
}

// A read on a chosen port works on that player, whatever else is attached, and never touches
// the others; a port without a player is refused by its own message (also with others attached).
TEST(FlashInformationTest, ChosenPortIsReadAndTheOthersAreLeftAlone) {
    for (VirtualMode mode : {VirtualMode::BootRom, VirtualMode::Loader}) {
        SCOPED_TRACE(VirtualModeName(mode));
        ToolsRig rig(TestPlayer(mode), 3);
        FlashToolsContext ctx = rig.Context();
        // Port selects player 1 of three. Only that player receives commands, and the others get
        // no command or boot request.
        ctx.port = rig.player(1).DevicePath();
        ASSERT_EQ(ReadFlashInformation(ctx, rig.state), FlashReadOutcome::Read);
        EXPECT_EQ(rig.state.devicePath, rig.player(1).DevicePath());
        EXPECT_GT(rig.player(1).CommandCount(kOpReadFlashInfo), 0u);
        for (size_t other : {0u, 2u}) {
            EXPECT_EQ(rig.player(other).TotalCommands(), 0u);
            EXPECT_EQ(rig.player(other).BootRequests(), 0u);
        }

        ToolsRig empty(TestPlayer(mode), 3);
        // Unplugging player 2 and choosing its port gives the no-player-on-port message, even with
        // two other players attached, and they get nothing.
        empty.player(2).Unplug();
        FlashToolsContext gone = empty.Context();
        gone.port = empty.player(2).DevicePath();
        EXPECT_EQ(ReadFlashInformation(gone, empty.state), FlashReadOutcome::Failed);
        EXPECT_EQ(empty.prompter.Texts(),
                  std::vector<std::string>{empty.messages.Text(msg::kNoPlayerOnPort)});
        for (size_t other : {0u, 1u})
            EXPECT_EQ(empty.player(other).TotalCommands() + empty.player(other).BootRequests(), 0u);
    }
}

}  // namespace
}  // namespace qirvo
