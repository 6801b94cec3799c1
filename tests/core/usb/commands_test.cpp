/*
 * Tests the command layer: the 31-byte command block and its tag, the status check, the result
 * code of each failure, the order of pipe operations, and the decoding of the flash-info reply.
 * Most tests run commands against a virtual player in a PlayerFixture, whose clock moves only when
 * waited on, so elapsed milliseconds can be checked exactly. Faults added to the player, or an
 * unplug after a set number of commands, produce each failure. TracingBackend records every pipe
 * operation as text such as write:31 or close-in.
 */
#include "usb/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/bytes.h"
#include "support/usb_test_support.h"

namespace qirvo {
namespace {

using test::PlayerFixture;
using test::SmallPlayer;
using test::TracingBackend;

// With address 0x12345678, count 0xABCD and random 3 (tag 333333), the block is zero except for:
// USBC at 0..3, the tag little-endian at 4..7, the flags at 12, 6 or 10 at 14, the opcode as sent
// at 15, the address big-endian at 17..20, and the count big-endian at 22..23.
TEST(CommandBlockTest, WireLayoutPerOpcode) {
    struct Case {
        uint8_t opcode;
        uint8_t sentOpcode;
        uint8_t flags;
        uint8_t length;
    };
    const Case cases[] = {
        {kOpTestUnitReady, 0x00, 0x80, 6},   {kOpTestBadBlocks, 0x03, 0x80, 10},
        {kOpReadRawSectors, 0x04, 0x80, 10}, {kOpWriteRawSectors, 0x05, 0x00, 10},
        {kOpEraseBlocks, 0x06, 0x00, 10},    {kOpForceEraseBlocks, 0x0B, 0x00, 10},
        {kOpReadSectors, 0x14, 0x80, 10},    {kOpWriteSectors, 0x15, 0x00, 10},
        {kOpReadFlashInfo, 0x1A, 0x80, 6},   {kOpEnterBootRomMode, 0xFE, 0x00, 6},
        {kOpResetDevice, 0xFF, 0x00, 6},     {0x42, 0x00, 0x80, 6},  // unknown: as TestUnitReady
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.opcode));
        const CommandBlock block = BuildCommandBlock(c.opcode, 0x12345678, 0xABCD, 3);
        CommandBlock expected{};
        std::memcpy(expected.data(), "USBC", 4);
        StoreLe32(expected.data() + 4, 3 * 111111);
        expected[12] = c.flags;
        expected[14] = c.length;
        expected[15] = c.sentOpcode;
        const uint8_t address[] = {0x12, 0x34, 0x56, 0x78};
        std::memcpy(expected.data() + 17, address, 4);
        expected[22] = 0xAB;
        expected[23] = 0xCD;
        EXPECT_EQ(block, expected);
    }
}

// The tag is random × 111111 modulo 2^32: 4444440000 − 4294967296 = 149472704. Stored least
// significant byte first, 111111 gives 07 B2 01 00.
TEST(CommandBlockTest, TagIsRandomTimes111111WrappedLeastSignificantFirst) {
    struct Case {
        uint32_t random;
        uint32_t tag;
    };
    const Case cases[] = {
        {0, 0},
        {1, 111111},           // 0x0001B207
        {32767, 3640774137u},  // the largest rand() value still fits
        {40000, 149472704u},   // 4444440000 wraps
    };
    for (const Case& c : cases) {
        const CommandBlock block = BuildCommandBlock(kOpTestUnitReady, 0, 0, c.random);
        EXPECT_EQ(LoadLe32(block.data() + 4), c.tag) << c.random;
    }
    const CommandBlock block = BuildCommandBlock(kOpTestUnitReady, 0, 0, 1);
    EXPECT_EQ(block[4], 0x07);
    EXPECT_EQ(block[5], 0xB2);
    EXPECT_EQ(block[6], 0x01);
    EXPECT_EQ(block[7], 0x00);
}

// Only the USBS signature and a tag equal to the block's bytes 4..7 are checked. Changed bytes 8
// and 12 still pass, while one wrong letter or tag bit fails.
TEST(CommandBlockTest, StatusCheckLooksAtSignatureAndTagOnly) {
    const CommandBlock block = BuildCommandBlock(kOpTestUnitReady, 0, 0, 9);
    CommandStatus good{};
    std::memcpy(good.data(), "USBS", 4);
    std::memcpy(good.data() + 4, block.data() + 4, 4);
    EXPECT_TRUE(CheckCommandStatus(good, block));

    CommandStatus failedButWellFormed = good;
    failedButWellFormed[12] = 1;
    failedButWellFormed[8] = 0x77;
    EXPECT_TRUE(CheckCommandStatus(failedButWellFormed, block));

    CommandStatus wrongSignature = good;
    wrongSignature[3] = 'C';
    EXPECT_FALSE(CheckCommandStatus(wrongSignature, block));

    CommandStatus wrongTag = good;
    wrongTag[7] ^= 1;
    EXPECT_FALSE(CheckCommandStatus(wrongTag, block));
}

// Every result code, produced by the fault that causes it on a virtual player.
TEST(CommandResultTest, EachResultFromItsFault) {
    using Run = std::function<int(UsbBackend&, Clock&, const std::string&)>;
    // Buffers are sized to each data phase, so no case is refused for a short buffer.
    std::vector<uint8_t> sectors(2 * kSectorSize, 0x5A);
    std::vector<uint8_t> raw(4 * kRawSectorSize, 0x5A);
    std::vector<uint8_t> reply(kBadBlockReplySize);
    // Each Run fixes one command's arguments, so any case can pair it with any setup.
    const Run writeSectors = [&](UsbBackend& u, Clock& c, const std::string& p) {
        return WriteSectors(u, c, p, 0, 2, sectors);
    };
    const Run readSectors = [&](UsbBackend& u, Clock& c, const std::string& p) {
        return ReadSectors(u, c, p, 0, 2, sectors);
    };
    const Run readRaw = [&](UsbBackend& u, Clock& c, const std::string& p) {
        return ReadRawSectors(u, c, p, 0, 4, raw);
    };
    const Run writeRaw = [&](UsbBackend& u, Clock& c, const std::string& p) {
        return WriteRawSectors(u, c, p, 0, 4, raw);
    };
    const Run ready = [](UsbBackend& u, Clock& c, const std::string& p) {
        uint16_t a = 0, b = 0;
        return TestUnitReady(u, c, p, a, b);
    };
    const Run erase = [](UsbBackend& u, Clock& c, const std::string& p) {
        return EraseBlocks(u, c, p, 2, 3);
    };
    const Run forceErase = [](UsbBackend& u, Clock& c, const std::string& p) {
        return ForceEraseBlocks(u, c, p, 2, 3);
    };
    const Run badBlocks = [&](UsbBackend& u, Clock& c, const std::string& p) {
        return TestBadBlocks(u, c, p, 0, 50, reply);
    };
    const Run enterBootRom = [](UsbBackend& u, Clock& c, const std::string& p) {
        return EnterBootRomMode(u, c, p);
    };
    const Run reset = [](UsbBackend& u, Clock& c, const std::string& p) {
        return ResetDevice(u, c, p);
    };

    // Makes a setup that adds a fault of the given kind for one opcode.
    auto fault = [](FaultKind kind, uint8_t opcode) {
        return [=](VirtualPlayer& player) { player.AddFault({kind, opcode}); };
    };
    struct Case {
        const char* name;
        std::function<void(VirtualPlayer&)> setup;
        Run run;
        int expected;
    };
    // Codes shown here: 23 when the player is gone before the command; 25 when the write side
    // fails after the block; 26 when a data or status read fails; 27 for a bad signature or tag;
    // 28 for status 1 on erase or bad-block test; 29 for status 1 on boot ROM entry or reset.
    // Status 1 is ignored for sector writes, raw reads and forced erase, and forced erase also
    // returns 0 on a bad block.
    const std::vector<Case> cases = {
        {"plain write", [](VirtualPlayer&) {}, writeSectors, 0},
        {"unplugged before", [](VirtualPlayer& p) { p.Unplug(); }, ready, 23},
        {"unplugged before a write", [](VirtualPlayer& p) { p.Unplug(); }, writeSectors, 23},
        {"write data times out", fault(FaultKind::DataTimeout, kOpWriteSectors), writeSectors, 25},
        {"unplugged after the block of a write",
         [](VirtualPlayer& p) { p.UnplugAfterCommands(1, UnplugPoint::AfterCommandBlock); },
         writeRaw, 25},
        {"unplugged after the block of a read",
         [](VirtualPlayer& p) { p.UnplugAfterCommands(1, UnplugPoint::AfterCommandBlock); },
         readSectors, 26},
        {"unplugged after the block of an erase",
         [](VirtualPlayer& p) { p.UnplugAfterCommands(1, UnplugPoint::AfterCommandBlock); }, erase,
         26},
        {"read data times out", fault(FaultKind::DataTimeout, kOpReadSectors), readSectors, 26},
        {"status never comes", fault(FaultKind::StatusTimeout, kOpTestUnitReady), ready, 26},
        {"wrong signature", fault(FaultKind::WrongSignature, kOpReadRawSectors), readRaw, 27},
        {"wrong tag with a good status", fault(FaultKind::WrongTag, kOpTestUnitReady), ready, 27},
        {"erase status 1", fault(FaultKind::StatusFail, kOpEraseBlocks), erase, 28},
        {"forced erase status 1 is ignored", fault(FaultKind::StatusFail, kOpForceEraseBlocks),
         forceErase, 0},
        {"bad block test status 1", fault(FaultKind::StatusFail, kOpTestBadBlocks), badBlocks, 28},
        {"enter boot ROM status 1", fault(FaultKind::StatusFail, kOpEnterBootRomMode), enterBootRom,
         29},
        {"reset status 1", fault(FaultKind::StatusFail, kOpResetDevice), reset, 29},
        {"write status 1 is ignored", fault(FaultKind::StatusFail, kOpWriteSectors), writeSectors,
         0},
        {"raw read status 1 is ignored", fault(FaultKind::StatusFail, kOpReadRawSectors), readRaw,
         0},
        {"erase of a bad block", [](VirtualPlayer& p) { p.SetBadBlocks({3}); }, erase, 28},
        {"forced erase of a bad block", [](VirtualPlayer& p) { p.SetBadBlocks({3}); }, forceErase,
         0},
        {"enter boot ROM", [](VirtualPlayer&) {}, enterBootRom, 0},
        {"reset", [](VirtualPlayer&) {}, reset, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        TracingBackend usb(*f.usb);
        c.setup(f.player());
        EXPECT_EQ(c.run(usb, f.clock, f.path()), c.expected);
        // Every pipe a command opens is closed, whatever the outcome.
        EXPECT_EQ(usb.openHandles, 0);
        // No command waits longer than its time-outs: a little over 3 s for the patient ones.
        EXPECT_LE(f.clock.NowMs(), 4400u);
    }
}

// Bytes 8..11 are read as two big-endian 16-bit counters: 00 05 gives 5 and 01 00 gives 256. Not
// ready lasts two calls, each returning 24.
TEST(CommandResultTest, NotReadyReturnsBothCounters) {
    PlayerFixture f;
    f.player().SetNotReady(2, 0x0005, 0x0100);  // status bytes 8..11: 00 05 01 00
    uint16_t first = 0, second = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), first, second), 24);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 256);
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), first, second), 24);
    first = second = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), first, second), 0);
    EXPECT_EQ(first, 0);  // counters are only filled when not ready
}

// Trace for erase with attempts = 2: status reads at 0 and 1200 ms each time out after 1000 ms,
// and the read at 2400 ms succeeds, so the clock stops at 2400. Test unit ready and write read the
// status once, so one late reply fails them with 26 at 1000 ms.
TEST(CommandResultTest, PatientStatusLoopInVirtualTime) {
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t attempts;  // status reads that time out first; 0: the status never comes
        int expected;
        uint64_t elapsedMs;
    };
    const Case cases[] = {
        // Attempts at 0, 1200 and 2400 ms, each waiting 1000 ms; at 3400 ms it gives up.
        {"erase, never", kOpEraseBlocks, 0, 26, 3400},
        {"erase, slow", kOpEraseBlocks, 2, 0, 2400},
        {"read, slow", kOpReadSectors, 1, 0, 1200},
        {"read, three late", kOpReadSectors, 3, 26, 3400},
        // A single status read for the other commands.
        {"ready, slow", kOpTestUnitReady, 1, 26, 1000},
        {"write, slow", kOpWriteSectors, 1, 26, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        VirtualFault fault{FaultKind::StatusTimeout, c.opcode};
        fault.attempts = c.attempts;
        f.player().AddFault(fault);
        std::vector<uint8_t> buffer(kSectorSize);
        uint16_t a = 0, b = 0;
        int result = -1;
        switch (c.opcode) {
            case kOpEraseBlocks:
                result = EraseBlocks(*f.usb, f.clock, f.path(), 1, 1);
                break;
            case kOpReadSectors:
                result = ReadSectors(*f.usb, f.clock, f.path(), 0, 1, buffer);
                break;
            case kOpTestUnitReady:
                result = TestUnitReady(*f.usb, f.clock, f.path(), a, b);
                break;
            case kOpWriteSectors:
                result = WriteSectors(*f.usb, f.clock, f.path(), 0, 1, buffer);
                break;
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(f.clock.NowMs(), c.elapsedMs);
    }
}

// A write sends the 31-byte block and 1024 data bytes on the out pipe, closes it, then reads the
// 13-byte status on the in pipe. Commands without outgoing data close the out pipe after the
// block, and a read takes its data on the in pipe before the status.
TEST(SendCommandTest, PipesOpenWriteReadAndCloseInOrder) {
    PlayerFixture f;
    TracingBackend usb(*f.usb);
    std::vector<uint8_t> data(2 * kSectorSize, 1);
    ASSERT_EQ(WriteSectors(usb, f.clock, f.path(), 0, 2, data), 0);
    ASSERT_EQ(ReadSectors(usb, f.clock, f.path(), 0, 2, data), 0);
    uint16_t a = 0, b = 0;
    ASSERT_EQ(TestUnitReady(usb, f.clock, f.path(), a, b), 0);
    const std::vector<std::string> expected = {
        "open-out", "write:31", "write:1024", "close-out", "open-in",   "read:13",  "close-in",
        "open-out", "write:31", "close-out",  "open-in",   "read:1024", "read:13",  "close-in",
        "open-out", "write:31", "close-out",  "open-in",   "read:13",   "close-in",
    };
    EXPECT_EQ(usb.events, expected);
}

// A failed data write closes the out pipe and never opens the in pipe; a failed data read closes
// the in pipe without reading the status. A wrong tag is only found after the full exchange.
TEST(SendCommandTest, FailuresCloseWhatWasOpenedAndStop) {
    struct Case {
        const char* name;
        VirtualFault fault;
        bool write;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"write data",
         {FaultKind::DataTimeout, kOpWriteSectors},
         true,
         {"open-out", "write:31", "write-failed:512", "close-out"}},
        {"read data",
         {FaultKind::DataTimeout, kOpReadSectors},
         false,
         {"open-out", "write:31", "close-out", "open-in", "read-failed:512", "close-in"}},
        {"wrong tag",
         {FaultKind::WrongTag, kOpWriteSectors},
         true,
         {"open-out", "write:31", "write:512", "close-out", "open-in", "read:13", "close-in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerFixture f;
        TracingBackend usb(*f.usb);
        f.player().AddFault(c.fault);
        std::vector<uint8_t> data(kSectorSize);
        const int result = c.write ? WriteSectors(usb, f.clock, f.path(), 0, 1, data)
                                   : ReadSectors(usb, f.clock, f.path(), 0, 1, data);
        EXPECT_NE(result, 0);
        EXPECT_EQ(usb.events, c.events);
    }
}

// A buffer smaller than the data phase is refused before any pipe opens, with 26 for reads and 25
// for writes. Two sectors need 1024 bytes but the buffer holds one sector, one raw sector does not
// fit in one plain sector, and 10 bytes are short of the flash-info reply.
TEST(SendCommandTest, BufferShorterThanTheDataPhaseIsRefusedBeforeSending) {
    PlayerFixture f;
    TracingBackend usb(*f.usb);
    std::vector<uint8_t> small(kSectorSize);
    EXPECT_EQ(ReadSectors(usb, f.clock, f.path(), 0, 2, small), 26);
    EXPECT_EQ(WriteRawSectors(usb, f.clock, f.path(), 0, 1, small), 25);
    std::vector<uint8_t> shortReply(10);
    EXPECT_EQ(ReadFlashInfo(usb, f.clock, f.path(), shortReply), 26);
    EXPECT_TRUE(usb.events.empty());
}

// The default unplug point lets the second command finish with its status before the player
// vanishes; the third returns 23.
TEST(SendCommandTest, UnplugAfterStatusLetsTheCommandFinishAndFailsTheNext) {
    PlayerFixture f;
    f.player().UnplugAfterCommands(2);
    uint16_t a = 0, b = 0;
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 0);
    EXPECT_EQ(EraseBlocks(*f.usb, f.clock, f.path(), 0, 1), 0);
    EXPECT_FALSE(f.player().Present());
    EXPECT_EQ(TestUnitReady(*f.usb, f.clock, f.path(), a, b), 23);
}

// Trace for two chips: bytes 0..3 little-endian give 0x40000 = 262144 sectors of 512 bytes, 128
// MiB per chip, and mask 0x05 has two bits set, so 256 MiB. Bytes 4..5 give 256 sectors per block,
// 128 KiB, and byte 6 gives 4 sectors per page, 2048 bytes. Byte 9 picks the maker name, and the
// capped page size stops at 2048, as the 4096-byte row shows.
TEST(FlashInfoTest, DecodesTheReply) {
    struct Case {
        const char* name;
        std::array<uint8_t, kFlashInfoReplySize> reply;
        int result;
        const char* maker;
        uint16_t capped, page;
        uint32_t blockKb, capacityMb;
    };
    const Case cases[] = {
        // 0x40000 sectors per chip, two chips (mask 0x05): 256 MiB.
        {"two chips",
         {0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x04, 0, 0, 0, 0x05},
         0,
         "SAMSUNG",
         2048,
         2048,
         128,
         256},
        {"large pages",
         {0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x08, 0, 0, 7, 0x01},
         0,
         "INTEL",
         2048,
         4096,
         256,
         256},
        {"small pages",
         {0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x01, 0, 0, 1, 0xFF},
         0,
         "TOSHIBA",
         512,
         512,
         16,
         128},
        {"maker 8", {0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x04, 0, 0, 8, 0x01}, 8, "", 0, 0, 0, 0},
        {"no chip",
         {0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x04, 0, 0, 2, 0x00},
         2,
         "HYNIX",
         2048,
         2048,
         128,
         0},
    };
    // Maker index 8 returns 8 and decodes nothing; a zero mask returns 2 but still fills the
    // sizes, with capacity 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashInfo info;
        info.reply = c.reply;
        EXPECT_EQ(DecodeFlashInfoReply(info), c.result);
        EXPECT_EQ(info.makerName, c.maker);
        EXPECT_EQ(info.cappedPageSize, c.capped);
        EXPECT_EQ(info.pageSize, c.page);
        EXPECT_EQ(info.blockSizeKb, c.blockKb);
        EXPECT_EQ(info.capacityMb, c.capacityMb);
    }
}

// Settings pass through the player: bytes 7 and 8 come back unchanged, blocks of 16 × 512 bytes
// give 8 KiB, and mask 0x03 means two chips of 1024 sectors, 1 MiB.
TEST(FlashInfoTest, ReadFromThePlayer) {
    VirtualPlayerSettings settings = SmallPlayer();
    settings.geometry.makerIndex = 4;
    settings.geometry.chipSelectMask = 0x03;
    settings.geometry.infoByte7 = 0xA7;
    settings.geometry.infoByte8 = 0xB8;
    PlayerFixture f(settings);
    FlashInfo info;
    ASSERT_EQ(DecodeFlashInfo(*f.usb, f.clock, f.path(), info), 0);
    EXPECT_EQ(info.makerName, "MICRON");
    EXPECT_EQ(info.ChipSectors(), 1024u);
    EXPECT_EQ(info.SectorsPerBlock(), 16);
    EXPECT_EQ(info.SectorsPerPage(), 4);
    EXPECT_EQ(info.reply[7], 0xA7);
    EXPECT_EQ(info.reply[8], 0xB8);
    EXPECT_EQ(info.blockSizeKb, 8u);
    EXPECT_EQ(info.capacityMb, 1u);  // 2 × 1024 sectors = 1 MiB

    // After an unplug the call returns 23 and leaves the info untouched.
    f.player().Unplug();
    FlashInfo untouched;
    EXPECT_EQ(DecodeFlashInfo(*f.usb, f.clock, f.path(), untouched), 23);
    EXPECT_TRUE(untouched.makerName.empty());
}

}  // namespace
}  // namespace qirvo
