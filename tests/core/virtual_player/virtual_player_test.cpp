/*
 * Tests the file-backed virtual player through the same command functions that drive real
 * hardware. Flash is kept in flash.bin as sectors, each followed by its spare area, and logical
 * sectors in data.bin. Mode, plug state, faults and boot key are kept in player.ini, which every
 * backend opened on the same folder reads. The tests cover NAND program and erase rules, bad
 * blocks, injected faults, leaving and rejoining the bus after mode commands and resets, booting
 * from an ID block, and how an operation keeps the files open. Time moves only through a fake
 * clock, so re-enumeration delays are stepped explicitly.
 */
#include "virtual_player/virtual_player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "config/profile_file.h"
#include "support/usb_test_support.h"
#include "usb/boot_download.h"
#include "usb/commands.h"
#include "usb/discovery.h"

namespace qirvo {
namespace {

using test::PlayerFixture;
using test::SmallPlayer;

// Block n starts at sector n * kSpb, so block 2 starts at sector 32.
constexpr uint32_t kSpb = 16;  // sectors per block of SmallPlayer

// k raw sectors in the wire layout: data of each, then their spare areas.
std::vector<uint8_t> RawUnits(uint32_t count, uint8_t data, uint8_t spare) {
    // Fills the whole buffer with the spare byte, then overwrites the first count * kSectorSize
    // bytes with the data byte. For count 2 this gives both data areas first and both spare areas
    // after them.
    std::vector<uint8_t> raw(count * kRawSectorSize, spare);
    std::memset(raw.data(), data, count * kSectorSize);
    return raw;
}

TEST(VirtualNandTest, ProgrammingAndsErasingSetsAllBits) {
    PlayerFixture f;
    const auto& path = f.path();
    std::vector<uint8_t> read(4 * kRawSectorSize);
    // Before any write, block 2 reads as all ones, which is the erased state.
    ASSERT_EQ(ReadRawSectors(*f.usb, f.clock, path, 2 * kSpb, 4, read), 0);
    EXPECT_EQ(read, RawUnits(4, 0xFF, 0xFF));  // never written: erased

    ASSERT_EQ(WriteRawSectors(*f.usb, f.clock, path, 2 * kSpb, 4, RawUnits(4, 0xF0, 0x3C)), 0);
    // A second program without an erase ANDs with what is there. Data 0xF0 & 0x0F gives 0x00, and
    // spare 0x3C & 0x0F gives 0x0C.
    ASSERT_EQ(WriteRawSectors(*f.usb, f.clock, path, 2 * kSpb, 4, RawUnits(4, 0x0F, 0x0F)), 0);
    ASSERT_EQ(ReadRawSectors(*f.usb, f.clock, path, 2 * kSpb, 4, read), 0);
    EXPECT_EQ(read, RawUnits(4, 0x00, 0x0C));  // written twice without an erase: old AND new

    // Erasing block 2 sets every bit of its sectors again, data and spare alike.
    ASSERT_EQ(EraseBlocks(*f.usb, f.clock, path, 2, 1), 0);
    ASSERT_EQ(ReadRawSectors(*f.usb, f.clock, path, 2 * kSpb, 4, read), 0);
    EXPECT_EQ(read, RawUnits(4, 0xFF, 0xFF));
}

TEST(VirtualNandTest, FlashFileHoldsEachSectorWithItsSpareBehindIt) {
    PlayerFixture f;
    std::vector<uint8_t> raw(2 * kRawSectorSize);
    // Bytes i * 7 make neighbouring positions differ, so a data area or spare stored in the wrong
    // place shows up.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(WriteRawSectors(*f.usb, f.clock, f.path(), 3 * kSpb + 1, 2, raw), 0);

    const auto file = test::ReadFile(f.player().Folder() / "flash.bin");
    // Sector 3 * 16 + 1 = 49 begins 49 raw units into the file, because the file stores whole raw
    // units in sector order.
    const size_t at = (3 * kSpb + 1) * kRawSectorSize;
    ASSERT_EQ(file.size(), at + 2 * kRawSectorSize);                // grows only as far as written
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(file[i], 0xFF) << i;  // the gap is erased bytes
    for (size_t s = 0; s < 2; ++s) {
        const uint8_t* unit = file.data() + at + s * kRawSectorSize;
        // The wire buffer holds both data areas and then both spares, while the file keeps each
        // spare directly behind its sector. Spare s is therefore at 2 * kSectorSize + s *
        // kSpareSize in the buffer, but at kSectorSize inside unit s in the file.
        EXPECT_EQ(0, std::memcmp(unit, raw.data() + s * kSectorSize, kSectorSize));
        EXPECT_EQ(0, std::memcmp(unit + kSectorSize, raw.data() + 2 * kSectorSize + s * kSpareSize,
                                 kSpareSize));
    }
    EXPECT_EQ(f.player().ReadRaw(3 * kSpb + 1, 2), raw);
}

TEST(VirtualNandTest, LogicalSectorsLiveInDataFile) {
    PlayerFixture f;
    const auto data = test::PatternBytes(3 * kSectorSize, 5);
    ASSERT_EQ(WriteSectors(*f.usb, f.clock, f.path(), 10, 3, data), 0);
    std::vector<uint8_t> read(3 * kSectorSize);
    ASSERT_EQ(ReadSectors(*f.usb, f.clock, f.path(), 10, 3, read), 0);
    EXPECT_EQ(read, data);
    const auto file = test::ReadFile(f.player().Folder() / "data.bin");
    // Writing sectors 10 to 12 grows data.bin to 13 sectors. The unwritten sector 9 reads as
    // zeros, not as the 0xFF of erased flash.
    ASSERT_EQ(file.size(), 13 * kSectorSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 10 * kSectorSize));
    EXPECT_EQ(f.player().ReadData(9, 1), std::vector<uint8_t>(kSectorSize, 0));
}

TEST(VirtualNandTest, BadBlocks) {
    VirtualPlayerSettings settings = SmallPlayer();
    settings.badBlocks = {1, 9, 49};
    PlayerFixture f(settings);
    std::vector<uint8_t> reply(kBadBlockReplySize, 0xAA);
    // The reply has one bit per block: block b is bit b % 8 of byte b / 8. Block 9 is therefore
    // bit 1 of byte 1, and block 49 is bit 1 of byte 6. Every other byte is zero.
    ASSERT_EQ(TestBadBlocks(*f.usb, f.clock, f.path(), 0, 50, reply), 0);
    std::vector<uint8_t> expected(kBadBlockReplySize, 0);
    expected[0] = 0x02;  // block 1
    expected[1] = 0x02;  // block 9
    expected[6] = 0x02;  // block 49
    EXPECT_EQ(reply, expected);

    // A program into a bad block does not take; an erase of it answers status 1.
    EXPECT_EQ(WriteRawSectors(*f.usb, f.clock, f.path(), 9 * kSpb, 4, RawUnits(4, 0, 0)), 0);
    // The write above answered 0, yet the sectors of bad block 9 are still erased.
    EXPECT_EQ(f.player().ReadRaw(9 * kSpb, 4), RawUnits(4, 0xFF, 0xFF));
    // Block 10 is programmed directly so that the erase below can be seen to clear it.
    f.player().ProgramRaw(10 * kSpb, RawUnits(1, 0, 0));
    // Blocks 8 to 10 include bad block 9. The erase reports failure but still clears the good
    // blocks next to it.
    EXPECT_EQ(EraseBlocks(*f.usb, f.clock, f.path(), 8, 3), 28);
    EXPECT_EQ(f.player().ReadRaw(10 * kSpb, 1), RawUnits(1, 0xFF, 0xFF));  // the good ones erased
    EXPECT_EQ(EraseBlocks(*f.usb, f.clock, f.path(), 63, 2), 28);          // past the end
}

TEST(VirtualFaultTest, BlockSkipAndTimesChooseWhichCommandsAreHit) {
    PlayerFixture f;
    // The fault hits erase commands whose range covers block 5. Skip lets the first such command
    // through, and times caps the hits at two.
    VirtualFault fault{FaultKind::StatusFail, kOpEraseBlocks, 5};
    fault.skip = 1;
    fault.times = 2;
    f.player().AddFault(fault);
    auto erase = [&](uint32_t block, uint16_t count) {
        return EraseBlocks(*f.usb, f.clock, f.path(), block, count);
    };
    // Only commands that cover block 5 count toward skip and times, so this erase changes neither.
    EXPECT_EQ(erase(4, 1), 0);   // does not touch block 5
    EXPECT_EQ(erase(5, 1), 0);   // skipped
    EXPECT_EQ(erase(3, 4), 28);  // 3..6 touches 5
    EXPECT_EQ(erase(5, 1), 28);
    EXPECT_EQ(erase(5, 1), 0);  // used up

    // Corrupts the next raw read. After ClearFaults, the same read returns the erased byte again.
    f.player().AddFault({FaultKind::CorruptRead, kOpReadRawSectors});
    std::vector<uint8_t> read(kRawSectorSize);
    EXPECT_EQ(ReadRawSectors(*f.usb, f.clock, f.path(), 0, 1, read), 0);
    EXPECT_EQ(read[0], 0x00);  // erased 0xFF, first byte inverted
    EXPECT_EQ(read[1], 0xFF);
    f.player().ClearFaults();
    EXPECT_EQ(ReadRawSectors(*f.usb, f.clock, f.path(), 0, 1, read), 0);
    EXPECT_EQ(read[0], 0xFF);
}

TEST(VirtualFaultTest, BusyForEverAndCountsByOpcode) {
    PlayerFixture f;
    // A count of -1 keeps the player busy on every poll, each answer reporting the values 1 and 2.
    f.player().SetNotReady(-1, 1, 2);
    uint16_t a = 0, b = 0;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 24);
    std::vector<uint8_t> reply(kFlashInfoReplySize);
    // Being busy does not stop the flash-info read from succeeding.
    ASSERT_EQ(ReadFlashInfo(*f.usb, f.clock, f.path(), reply), 0);
    // Counts are kept per opcode and in total: 20 + 1 = 21.
    EXPECT_EQ(f.player().CommandCount(kOpTestUnitReady), 20u);
    EXPECT_EQ(f.player().CommandCount(kOpReadFlashInfo), 1u);
    EXPECT_EQ(f.player().TotalCommands(), 21u);
    EXPECT_EQ(f.clock.NowMs(), 0u);  // nothing waited
}

TEST(VirtualPlayerTest, EnterBootRomLeavesTheBusForTheReenumerationTime) {
    PlayerFixture f;
    // After a mode change, the player stays off the bus for 1200 ms of fake time.
    f.player().SetReenumerateMs(1200);
    // Opened in loader mode and kept, so it can be tried again after the switch.
    auto oldPipe = f.usb->OpenPipe(f.path(), PipeKind::In);
    ASSERT_EQ(EnterBootRomMode(*f.usb, f.clock, f.path()), 0);
    // During the gap the player is not listed, and neither a pipe nor a boot device can be opened.
    EXPECT_TRUE(f.usb->ListDevices().empty());
    EXPECT_FALSE(f.usb->OpenPipe(f.path(), PipeKind::Out));
    EXPECT_FALSE(f.usb->OpenBootDevice(f.path()));
    // Advancing exactly the re-enumeration time brings the player back, with the boot ROM's bcdUsb
    // of 0x0200.
    f.clock.Advance(1200);
    const auto devices = f.usb->ListDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].bcdUsb, 0x0200);
    // Pipes of the loader are gone with it; a boot-ROM player has none.
    uint8_t status[13];
    // The old pipe reports Gone instead of waiting out its time-out. The boot-ROM player opens no
    // command pipe, so the command that follows fails.
    EXPECT_EQ(oldPipe->Transfer(status, sizeof status, 1000), TransportResult::Gone);
    EXPECT_FALSE(f.usb->OpenPipe(f.path(), PipeKind::Out));
    uint16_t a = 0, b = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 23);
}

TEST(VirtualPlayerTest, ResetBootsFromAValidIdBlockOrFallsBackToTheBootRom) {
    // Flipping the top bit of byte 15 gives a key that differs from the default in one bit.
    BootKey otherKey = DefaultBootKey();
    otherKey[15] ^= 0x80;
    struct Case {
        const char* name;
        std::function<void(VirtualPlayer&)> prepare;
        VirtualMode after;
    };
    // A reset boots the loader only from a valid ID block: it must be in blocks 0 to 49, encoded
    // with the player's key, with stage 1 unchanged and the expected marker. Anything else falls
    // back to the boot ROM.
    const std::vector<Case> cases = {
        {"blank flash", [](VirtualPlayer&) {}, VirtualMode::BootRom},
        {"ID block in block 0", [](VirtualPlayer& p) { test::WriteIdBlock(p, 0, kSpb); },
         VirtualMode::Loader},
        {"ID block in block 49", [](VirtualPlayer& p) { test::WriteIdBlock(p, 49, kSpb); },
         VirtualMode::Loader},
        {"ID block in block 50 is not looked at",
         [](VirtualPlayer& p) { test::WriteIdBlock(p, 50, kSpb); }, VirtualMode::BootRom},
        {"encoded with another key",
         [&](VirtualPlayer& p) { test::WriteIdBlock(p, 3, kSpb, otherKey); }, VirtualMode::BootRom},
        {"stage 1 changed after its CRC",
         [](VirtualPlayer& p) {
             // Programming zeros into sector 7 of block 3 after the ID block is written changes
             // its bytes by AND, so stage 1 no longer matches its CRC.
             test::WriteIdBlock(p, 3, kSpb);
             p.ProgramRaw(3 * kSpb + 7, RawUnits(1, 0x00, 0xFF));
         },
         VirtualMode::BootRom},
        {"another marker",
         [](VirtualPlayer& p) { test::WriteIdBlock(p, 3, kSpb, DefaultBootKey(), 0x68); },
         VirtualMode::BootRom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        c.prepare(f.player());
        // The reset answers 0, and the player stays absent until 1000 ms of fake time have passed.
        ASSERT_EQ(ResetDevice(*f.usb, f.clock, f.path()), 0);
        EXPECT_FALSE(f.player().Present());
        f.clock.Advance(1000);
        ASSERT_TRUE(f.player().Present());
        EXPECT_EQ(f.player().Mode(), c.after);
    }
}

TEST(VirtualPlayerTest, AfterBootingFromFlashItIsNotReadyForTheConfiguredPolls) {
    VirtualPlayerSettings settings = SmallPlayer();
    // After booting from flash, the player answers not ready, with the configured pair of values,
    // for three polls. The fourth poll is ready.
    settings.bootNotReadyPolls = 3;
    settings.notReadyFirst = 5;
    settings.notReadySecond = 256;
    PlayerFixture f(settings);
    // The ID block in block 2 makes the reset boot the loader.
    test::WriteIdBlock(f.player(), 2, kSpb);
    ASSERT_EQ(ResetDevice(*f.usb, f.clock, f.path()), 0);
    f.clock.Advance(1000);
    uint16_t a = 0, b = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 24);
        EXPECT_EQ(a, 5);
        EXPECT_EQ(b, 256);
    }
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 0);
}

TEST(VirtualPlayerTest, NoReturnAfterResetUntilPluggedInAgain) {
    PlayerFixture f;
    test::WriteIdBlock(f.player(), 0, kSpb);
    // With this set, the player does not return after a reset, however long the clock runs.
    f.player().SetNoReturnAfterReset(true);
    ASSERT_EQ(ResetDevice(*f.usb, f.clock, f.path()), 0);
    f.clock.Advance(3600 * 1000);
    EXPECT_FALSE(f.player().Present());
    f.player().Plug();  // a power cycle: boots from its flash
    EXPECT_TRUE(f.player().Present());
    EXPECT_EQ(f.player().Mode(), VirtualMode::Loader);

    f.player().Unplug();
    EXPECT_TRUE(f.usb->ListDevices().empty());
    // Erasing block 0 removes the ID block, so the next plug-in starts in the boot ROM.
    f.player().EraseBlock(0);
    f.player().Plug();
    EXPECT_EQ(f.player().Mode(), VirtualMode::BootRom);
}

TEST(VirtualPlayerTest, UnplugAfterCountsCommandsAndBootRequests) {
    PlayerFixture f(SmallPlayer(VirtualMode::BootRom));
    // Boot requests count toward the limit as well as commands. The third event, the loader's
    // first test-unit-ready, still completes, and then the player leaves.
    f.player().UnplugAfterCommands(3);
    // Two boot requests (4096 + empty) and the first command of the loader.
    ASSERT_EQ(DownloadBootProgram(*f.usb, f.path(), test::MakeUsbBootProgram(4094)), 0);
    f.clock.Advance(1000);
    uint16_t a = 0, b = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 0);
    EXPECT_FALSE(f.player().Present());
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 23);
}

TEST(VirtualPlayerTest, SeveralPlayersAtOnce) {
    test::ScratchDir dir;
    ASSERT_EQ(CreateVirtualPlayer(dir / "one", SmallPlayer(VirtualMode::Loader)), std::nullopt);
    ASSERT_EQ(CreateVirtualPlayer(dir / "two", SmallPlayer(VirtualMode::Loader)), std::nullopt);
    FakeClock clock;
    // A folder without a player still takes an index: Player(2) reports that no player exists
    // there, and ListDevices skips it.
    VirtualBackend usb({dir / "one", dir / "two", dir / "missing"}, clock);
    EXPECT_EQ(usb.ListDevices().size(), 2u);
    // Each player has its own data file, so writing to player 1 leaves player 0's sector at zero.
    ASSERT_EQ(
        WriteSectors(usb, clock, usb.Player(1).DevicePath(), 0, 1, std::vector<uint8_t>(512, 9)),
        0);
    EXPECT_EQ(usb.Player(0).ReadData(0, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(usb.Player(1).ReadData(0, 1), std::vector<uint8_t>(512, 9));
    // Unplugging one player leaves the other listed.
    usb.Player(0).Unplug();
    const auto devices = usb.ListDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, usb.Player(1).DevicePath());
    EXPECT_FALSE(usb.Player(2).Exists());
}

TEST(VirtualPlayerTest, StateIsSharedThroughTheFolder) {
    test::ScratchDir dir;
    ASSERT_EQ(CreateVirtualPlayer(dir / "p", SmallPlayer(VirtualMode::Loader)), std::nullopt);
    FakeClock clock;
    VirtualBackend first({dir / "p"}, clock);
    // Both backends share all state through the folder's files, and the one fake clock drives
    // both.
    VirtualBackend second({dir / "p"}, clock);  // as another process would see it
    const std::string path = first.Player(0).DevicePath();
    // A mode change made through the first backend is seen through the second: the player is gone
    // now and back in boot-ROM mode after 1000 ms.
    ASSERT_EQ(EnterBootRomMode(first, clock, path), 0);
    EXPECT_TRUE(second.ListDevices().empty());
    clock.Advance(1000);
    ASSERT_EQ(second.ListDevices().size(), 1u);
    EXPECT_EQ(second.ListDevices()[0].bcdUsb, 0x0200);

    // Faults written into player.ini by hand are obeyed.
    ASSERT_TRUE(WriteProfileString(dir / "p" / "player.ini", "FAULTS", "LIST",
                                   "refuse-nothing opcode=any"));
    // An unknown fault kind makes player.ini unusable, and an unusable file means there is no
    // player at all.
    EXPECT_FALSE(second.Player(0).Exists());  // an unusable file: no player
    // A valid entry: a status failure for opcode 0x06 on any block, once, with no skip.
    ASSERT_TRUE(WriteProfileString(dir / "p" / "player.ini", "FAULTS", "LIST",
                                   "status-fail opcode=0x06 block=any skip=0 times=1 attempts=0"));
    // Mode is set back to loader by hand, because the player was left in boot-ROM mode, where
    // commands fail.
    ASSERT_TRUE(WriteProfileString(dir / "p" / "player.ini", "STATE", "MODE", "loader"));
    // The second backend takes the single hit, and the first then reads the spent count from the
    // same file.
    EXPECT_EQ(EraseBlocks(second, clock, path, 0, 1), 28);
    EXPECT_EQ(EraseBlocks(first, clock, path, 0, 1), 0);  // used up, seen by the other
}

// Descriptors of this process open on files of `folder`.
int OpenFilesIn(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code ec;
    // Each entry links to the file its descriptor refers to. Links that cannot be read are
    // skipped, and a target counts only if its directory equals folder exactly.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.parent_path() == folder) ++count;
    }
    return count;
}

// During an operation the player keeps its files open and looks at player.ini once per command:
// what another process writes, into the files or into player.ini (an unplug), counts from the
// next command on; the files are closed when the operation ends.
TEST(VirtualPlayerTest, AnOperationSeesAnotherProcessFromTheNextCommand) {
    test::ScratchDir dir;
    ASSERT_EQ(CreateVirtualPlayer(dir / "p", SmallPlayer(VirtualMode::Loader)), std::nullopt);
    // Made canonical because /proc/self/fd links hold resolved absolute paths, and OpenFilesIn
    // compares directories exactly.
    const std::filesystem::path folder = std::filesystem::canonical(dir / "p");
    FakeClock clock;
    VirtualBackend usb({folder}, clock);
    VirtualBackend other({folder}, clock);  // as another process would see it
    const std::string path = usb.Player(0).DevicePath();
    const std::vector<uint8_t> data(2 * kSectorSize, 0x5A);
    std::vector<uint8_t> back(2 * kSectorSize);
    {
        // While this object lives, the player keeps its files open across commands.
        const UsbOperation operation(usb);
        ASSERT_EQ(WriteSectors(usb, clock, path, 3, 2, data), kCommandOk);
        ASSERT_EQ(WriteRawSectors(usb, clock, path, 0, 1, RawUnits(1, 0x0F, 0x33)), kCommandOk);
        // Two descriptors on the folder stay open between commands.
        EXPECT_EQ(OpenFilesIn(folder), 2);
        // Writes reach the files at once, so the other backend reads them while they are still
        // held open.
        EXPECT_EQ(other.Player(0).ReadData(3, 2), data);
        EXPECT_EQ(other.Player(0).ReadRaw(0, 1), RawUnits(1, 0x0F, 0x33));
        other.Player(0).WriteData(5, std::vector<uint8_t>(kSectorSize, 0xA5));
        // A sector written through the other backend is seen by the operation's next command.
        ASSERT_EQ(ReadSectors(usb, clock, path, 5, 1, back), kCommandOk);
        EXPECT_EQ(back[0], 0xA5);

        ASSERT_TRUE(WriteProfileString(folder / "player.ini", "STATE", "PLUGGED", "0"));
        // PLUGGED set to 0 acts as an unplug from the next command on: the read fails at the pipe
        // and the listing is empty.
        EXPECT_EQ(ReadSectors(usb, clock, path, 3, 2, back), kCommandOutPipeFailed);
        EXPECT_TRUE(usb.ListDevices().empty());
        ASSERT_TRUE(WriteProfileString(folder / "player.ini", "STATE", "PLUGGED", "1"));
        // Setting PLUGGED back to 1 makes the player usable again within the same operation.
        ASSERT_EQ(ReadSectors(usb, clock, path, 3, 2, back), kCommandOk);
        EXPECT_EQ(back, data);
    }
    // Leaving the scope closes the files.
    EXPECT_EQ(OpenFilesIn(folder), 0);
    // Outside an operation every access opens and closes its file.
    ASSERT_EQ(ReadSectors(usb, clock, path, 3, 2, back), kCommandOk);
    EXPECT_EQ(back, data);
    EXPECT_EQ(OpenFilesIn(folder), 0);
}

TEST(VirtualPlayerTest, BootKeyFromPlayerIni) {
    BootKey key{};
    // Bytes 0xA0, 0xA1 and so on give a key different from the built-in one.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    VirtualPlayerSettings settings = SmallPlayer(VirtualMode::BootRom);
    settings.bootKey = key;
    PlayerFixture f(settings);
    // The key is stored in player.ini as hex.
    EXPECT_EQ(ReadProfileString(f.player().Folder() / "player.ini", "BOOT", "KEY"),
              BootKeyToHex(key));
    // The download reports success even when the player rejects the program, so acceptance is
    // checked through the counter.
    EXPECT_EQ(DownloadBootProgram(*f.usb, f.path(), test::MakeUsbBootProgram(500)), 0);
    EXPECT_EQ(f.player().BootDownloadsAccepted(), 0u);  // the tool's key is not this player's
    EXPECT_EQ(DownloadBootProgram(*f.usb, f.path(), test::MakeUsbBootProgram(500, key)), 0);
    EXPECT_EQ(f.player().BootDownloadsAccepted(), 1u);

    // A player with the built-in key carries no key in its file.
    PlayerFixture plain;
    // The built-in key is not written out, so BOOT KEY is absent.
    EXPECT_FALSE(ProfileFile::Load(plain.player().Folder() / "player.ini").Get("BOOT", "KEY"));
}

TEST(VirtualPlayerTest, CreateChecksTheGeometryAndResetsAPlayer) {
    struct Case {
        uint16_t spp, spb;
        uint32_t chip;
        bool ok;
    };
    // Each case gives sectors per page, sectors per block and chip sectors. The first two are
    // accepted, one of them a one-sector chip. The rest are refused: zero sectors per page, an
    // 18-sector block with 4-sector pages, a 1000-sector chip with 16-sector blocks, and a chip
    // smaller than one block.
    const Case cases[] = {
        {4, 256, 262144, true}, {1, 1, 1, true},      {0, 16, 1024, false},
        {4, 18, 1800, false},   {4, 16, 1000, false}, {4, 16, 8, false},
    };
    for (const Case& c : cases) {
        test::ScratchDir dir;
        VirtualPlayerSettings settings;
        settings.geometry.sectorsPerPage = c.spp;
        settings.geometry.sectorsPerBlock = c.spb;
        settings.geometry.chipSectors = c.chip;
        // CreateVirtualPlayer returns an error only on failure, so an empty result means the
        // geometry was accepted.
        EXPECT_EQ(!CreateVirtualPlayer(dir / "p", settings).has_value(), c.ok)
            << c.spp << "/" << c.spb;
    }

    PlayerFixture f;
    // Data, a fault and loader mode are set up so the re-create below can be seen to reset each of
    // them.
    ASSERT_EQ(WriteSectors(*f.usb, f.clock, f.path(), 0, 1, std::vector<uint8_t>(512, 1)), 0);
    f.player().AddFault({FaultKind::StatusFail, kOpEraseBlocks});
    // Creating over an existing player empties data.bin, takes the new mode and clears the fault
    // list.
    ASSERT_EQ(CreateVirtualPlayer(f.player().Folder(), SmallPlayer(VirtualMode::BootRom)),
              std::nullopt);
    EXPECT_EQ(test::ReadFile(f.player().Folder() / "data.bin").size(), 0u);
    EXPECT_EQ(f.player().Mode(), VirtualMode::BootRom);
    EXPECT_TRUE(
        ProfileFile::Load(f.player().Folder() / "player.ini").GetString("FAULTS", "LIST").empty());
}

TEST(VirtualPlayerTest, CreateLeavesTheFilesOfAFolderThatHoldsNoPlayer) {
    // A folder holding only a foreign flash or data file has no player. Create must refuse it,
    // leave the file unchanged, and the folder must still not count as a player.
    for (const char* name : {kFlashFileName, kDataFileName}) {
        SCOPED_TRACE(name);
        test::ScratchDir dir;
        const std::vector<uint8_t> own = {'m', 'i', 'n', 'e'};
        test::WriteFile(dir / name, own);
        EXPECT_NE(CreateVirtualPlayer(dir.path(), SmallPlayer(VirtualMode::BootRom)), std::nullopt);
        EXPECT_EQ(test::ReadFile(dir / name), own);
        EXPECT_FALSE(IsVirtualPlayerFolder(dir.path()));
    }
}

}  // namespace
}  // namespace qirvo
