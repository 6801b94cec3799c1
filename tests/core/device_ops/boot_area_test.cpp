#include "device_ops/boot_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "common/bytes.h"
#include "device_ops/upgrade_results.h"
#include "support/device_ops_fixture.h"
#include "support/usb_test_support.h"
#include "usb/crc16.h"

namespace qirvo {
namespace {

using test::Bytes;
using test::ImageSpec;
using test::MakeImage;
using test::Rig;

std::istringstream Stream(const Bytes& image) {
    return std::istringstream(std::string(image.begin(), image.end()), std::ios::binary);
}

FirmwareHeaderBytes HeaderOf(const Bytes& image) {
    FirmwareHeaderBytes h;
    std::memcpy(h.data(), image.data(), h.size());
    return h;
}

ReservedBlockList ListOf(std::initializer_list<uint16_t> blocks) {
    ReservedBlockList list{};
    std::copy(blocks.begin(), blocks.end(), list.begin());
    return list;
}

// A loader-mode player for the boot area writer, with a rig around it: 32 sectors per block as
// the other tests, 1024 blocks (16 MiB) so that images of several MiB fit.
VirtualPlayerSettings BootAreaPlayer() {
    VirtualPlayerSettings settings = test::TestPlayer(VirtualMode::Loader);
    settings.geometry.chipSectors = 32 * 1024;
    return settings;
}

struct BootAreaRig : Rig {
    BootAreaRig() : Rig(BootAreaPlayer()) { devicePath = player().DevicePath(); }
    int Write(const Bytes& image) {
        auto in = Stream(image);
        return WriteBootArea({*usb, clock, devicePath}, in, info, DefaultBootKey());
    }
    uint32_t Commands(uint8_t opcode) { return player().CommandCount(opcode); }
    // A recognisable page at the start of a block, to see whether the block was erased.
    void Stamp(uint32_t block) { player().ProgramRaw(block * 32, Bytes(4 * kRawSectorSize, 0x11)); }
    bool Stamped(uint32_t block) { return player().ReadRaw(block * 32, 1)[0] == 0x11; }
    FlashInfo info;
};

TEST(ReservedBlocksTest, FirstTwelveUsableBlocksOrTooFew) {
    struct Case {
        std::vector<uint32_t> bad;
        int result;
        ReservedBlockList list;
    };
    const Case cases[] = {
        {{}, 0, ListOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {{0, 2, 5, 11}, 0, ListOf({1, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15})},
        // Eleven usable blocks: 10, and the unfilled entries are never block numbers in use.
        {[] {
             std::vector<uint32_t> v;
             for (uint32_t b = 0; b < 39; ++b) v.push_back(b);
             return v;
         }(),
         kUpgradeTooFewBlocks, ListOf({39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 0})},
    };
    for (const Case& c : cases) {
        BlockUsabilityMap map{};
        for (uint32_t b : c.bad) map[b] = 0xFF;
        ReservedBlockList list;
        EXPECT_EQ(SelectReservedBlocks(map, list), c.result);
        EXPECT_EQ(list, c.list);
    }
}

TEST(ReservedBlocksTest, BadBlockReplyBitsLeastSignificantFirst) {
    uint8_t reply[64] = {};
    reply[0] = 0x05;  // blocks 0 and 2
    reply[1] = 0x80;  // block 15
    reply[6] = 0x02;  // block 49
    reply[7] = 0xFF;  // blocks 56..63: beyond the boot area
    BlockUsabilityMap map = UsabilityFromBadBlockReply(reply);
    for (uint32_t b = 0; b < 50; ++b)
        EXPECT_EQ(map[b], (b == 0 || b == 2 || b == 15 || b == 49) ? 0xFF : 0) << b;
}

TEST(IdBlockLayoutTest, PagesPerCopyFollowStageTwoSectors) {
    struct Case {
        uint32_t stage2;
        uint32_t sectors;
        uint32_t pages;
    };
    // One page more than the content needs when 20 + n is a multiple of 4.
    const Case cases[] = {{0, 0, 6}, {1000, 2, 6}, {2048, 4, 7}, {2049, 5, 7}, {51200, 100, 31}};
    for (const Case& c : cases) {
        FirmwareHeaderBytes h{};
        StoreLe32(h.data() + 0x68, c.stage2);
        EXPECT_EQ(NandBoot2Sectors(h), c.sectors) << c.stage2;
        EXPECT_EQ(PagesPerCopy(c.sectors), c.pages) << c.stage2;
    }
}

TEST(IdBlockLayoutTest, BootAreaThatDoesNotFitIsRefused) {
    const Bytes image = MakeImage();
    struct Case {
        const char* what;
        uint32_t field;
        uint32_t value;
        uint32_t sectorsPerBlock;
        int result;
    };
    const Case cases[] = {
        {"as built", 0, 0, 32, 0},
        {"stage 1 at its limit", 0x60, 4096, 32, 0},
        {"stage 1 over 4096", 0x60, 4097, 256, kUpgradeBootAreaDoesNotFit},
        {"stage 2 over 51200", 0x68, 51201, 256, kUpgradeBootAreaDoesNotFit},
        {"stage 2 outside the image", 0x64, 49000, 256, kUpgradeBootAreaDoesNotFit},
        {"copy larger than a block", 0, 0, 16, kUpgradeBootAreaDoesNotFit},  // 6 pages = 24 sectors
        {"copy exactly one block", 0, 0, 24, 0},
    };
    for (const Case& c : cases) {
        FirmwareHeaderBytes h = HeaderOf(image);
        if (c.field) StoreLe32(h.data() + c.field, c.value);
        EXPECT_EQ(CheckBootAreaFits(h, image.size(), c.sectorsPerBlock), c.result) << c.what;
    }
}

TEST(IdBlockLayoutTest, StageOneIsZeroFilledAndItsSectorsGuardedByCrcs) {
    const Bytes image = MakeImage({.nandBoot1 = 3000, .nandBoot2 = 2048});
    const FirmwareHeaderBytes h = HeaderOf(image);
    IdBlockSector header = MakeIdBlockHeader(NandBoot2Sectors(h));
    IdBlockSector info{};
    info[0] = 0xAB;
    uint8_t kept[1024];
    std::memset(kept, 0xCD, sizeof kept);
    Bytes out;
    auto in = Stream(image);
    ASSERT_TRUE(BuildIdBlockImage(in, h, header, info, kept, DefaultBootKey(), out));
    ASSERT_EQ(out.size(), kIdBlockImageSize);

    const uint8_t* stage1 = image.data() + LoadLe32(image.data() + 0x5C);
    for (size_t copy : {4u, 12u}) {
        EXPECT_TRUE(std::equal(stage1, stage1 + 3000, out.begin() + copy * 512));
        EXPECT_TRUE(std::all_of(out.begin() + copy * 512 + 3000, out.begin() + (copy + 8) * 512,
                                [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(out[512], 0xAB);
    EXPECT_EQ(out[1024], 0xCD);
    EXPECT_EQ(out[2047], 0xCD);
    // Stage 2 of 2048 bytes: n = 4, sectors 20..23; everything after is zero.
    const uint8_t* stage2 = image.data() + LoadLe32(image.data() + 0x64);
    EXPECT_TRUE(std::equal(stage2, stage2 + 2048, out.begin() + 20 * 512));
    EXPECT_TRUE(std::all_of(out.begin() + 24 * 512, out.end(), [](uint8_t b) { return b == 0; }));

    // The header went in encoded; decoded it carries the CRCs. The stage's sectors 6 and 7
    // (image sectors 10 and 11) are zero: theirs are the CRC of 512 zero bytes.
    uint8_t s0[512];
    std::memcpy(s0, out.data(), 512);
    EXPECT_NE(s0[0], 0x55);
    EncodeBlock(s0, 512, DefaultBootKey());
    EXPECT_EQ(s0[0], 0x55);
    EXPECT_EQ(LoadLe32(s0 + 0x3C), 4u);
    const uint8_t zeros[512] = {};
    EXPECT_EQ(LoadLe16(s0 + 0x50), ComputeCrc16(stage1, 512));
    EXPECT_EQ(LoadLe16(s0 + 0x5C), ComputeCrc16(zeros, 512));
    EXPECT_EQ(LoadLe16(s0 + 0x5E), ComputeCrc16(zeros, 512));
    EXPECT_EQ(std::memcmp(s0 + 0x50, header.data() + 0x50, 16), 0);
}

TEST(WriteBootAreaTest, BlankPlayerGetsANewLayoutInTheFirstUsableBlocks) {
    BootAreaRig rig;
    rig.player().SetBadBlocks({1, 3});
    for (uint32_t b : {20u, 23u, 24u, 40u}) rig.Stamp(b);
    const Bytes image = MakeImage({.blocks = 200});  // 3200 KiB: 4 MiB, and 2 more for a new layout

    ASSERT_EQ(rig.Write(image), 0);

    const ReservedBlockList list = ListOf({0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    EXPECT_EQ(test::MarkedBlocks(rig.player()), (std::vector<uint16_t>{0, 2, 4, 5, 6}));
    for (uint32_t c = 0; c < 5; ++c) test::ExpectIdBlockCopy(rig.player(), list[c], image, list, 6);
    // Blocks 0..23 were erased, nothing beyond; sectors 2 and 3 come from an erased block.
    EXPECT_FALSE(rig.Stamped(20));
    EXPECT_FALSE(rig.Stamped(23));
    EXPECT_TRUE(rig.Stamped(24));
    EXPECT_TRUE(rig.Stamped(40));
    Bytes kept = test::PageData(rig.player(), 0, 4);
    EXPECT_TRUE(std::all_of(kept.begin() + 1024, kept.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(rig.Commands(kOpResetDevice), 1u);
    EXPECT_EQ(rig.info.pageSize, 2048);
    // After the reset the player boots from the new area.
    EXPECT_TRUE(rig.player().HasValidIdBlock());
}

TEST(WriteBootAreaTest, ValidLayoutIsRewrittenInPlaceAndNeverRecordsLess) {
    BootAreaRig rig;
    ASSERT_EQ(rig.Write(MakeImage({.blocks = 448})), 0);  // 7 MiB + 2: records 9 MiB
    const ReservedBlockList list = ListOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    test::ExpectIdBlockCopy(rig.player(), 0, MakeImage({.blocks = 448}), list, 9);

    struct Case {
        size_t blocks;
        uint16_t recorded;
    };
    for (const Case& c : {Case{256, 9}, Case{768, 12}}) {  // 4 MiB keeps 9; 12 MiB records 12
        SCOPED_TRACE(c.blocks);
        rig.player().Plug();  // back in loader mode from the new boot area
        rig.Stamp(30);
        rig.player().ResetCounters();
        const Bytes image = MakeImage({.blocks = c.blocks, .extraBytes = 0});
        ASSERT_EQ(rig.Write(image), 0);
        EXPECT_EQ(rig.Commands(kOpForceEraseBlocks), 5u);  // one per copy, nothing else
        EXPECT_EQ(rig.Commands(kOpTestBadBlocks), 0u);
        EXPECT_TRUE(rig.Stamped(30));
        EXPECT_EQ(test::MarkedBlocks(rig.player()), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
        for (uint32_t b = 0; b < 5; ++b)
            test::ExpectIdBlockCopy(rig.player(), b, image, list, c.recorded);
    }
}

TEST(WriteBootAreaTest, MarkedBlockWithoutTagGetsANewListWithoutTheTwoExtraMiB) {
    BootAreaRig rig;
    Bytes page(4 * kRawSectorSize, 0xFF);
    page[kMarkerOffset] = kIdBlockMarker;  // marked, but sector 1 lacks "VELA"
    rig.player().ProgramRaw(7 * 32, page);
    const Bytes image = MakeImage({.blocks = 200});

    ASSERT_EQ(rig.Write(image), 0);
    const ReservedBlockList list = ListOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(test::MarkedBlocks(rig.player()), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    test::ExpectIdBlockCopy(rig.player(), 0, image, list, 4);
}

TEST(WriteBootAreaTest, RecordedCopiesOutsideTheSearchedBlocksAreNotTrusted) {
    BootAreaRig rig;
    ASSERT_EQ(rig.Write(MakeImage()), 0);
    rig.player().Plug();
    // Copy 3 of the recorded list now names block 60, which the boot ROM never searches.
    Bytes page = rig.player().ReadRaw(0, 4);
    rig.player().EraseBlock(0);
    StoreLe16(page.data() + 512 + 0x1FA, 60);
    rig.player().ProgramRaw(0, page);
    ASSERT_EQ(rig.Write(MakeImage()), 0);
    EXPECT_EQ(test::MarkedBlocks(rig.player()), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
}

TEST(WriteBootAreaTest, FailuresLeaveTheFlashAsTheirStageLeftIt) {
    struct Case {
        const char* what;
        std::function<void(BootAreaRig&)> fault;
        int result;
        bool erased;   // blocks 0..23 were erased
        bool written;  // a page was programmed
        ImageSpec image = {};
    };
    // On a blank player the bad block test is command 52 (after the flash information and 50
    // reads of the ID block search), and 54 after the erase of blocks 0..23.
    auto badBlockTest = [](FaultKind kind, uint32_t skip) {
        return [=](BootAreaRig& r) { r.player().AddFault({kind, kOpTestBadBlocks, -1, skip}); };
    };
    const Case cases[] = {
        {"flash information",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::StatusTimeout, kOpReadFlashInfo});
         },
         kUpgradeFlashInfoFailed, false, false},
        {"image larger than the flash",
         [](BootAreaRig&) {},
         kUpgradeImageTooLarge,
         false,
         false,
         {.blocks = 1025}},
        {"eleven usable blocks",
         [](BootAreaRig& r) {
             std::vector<uint32_t> bad;
             for (uint32_t b = 10; b < 49; ++b) bad.push_back(b);
             r.player().SetBadBlocks(bad);
         },
         kUpgradeTooFewBlocks, false, false},
        // A bad block test that does not complete is a failed read, never "too few blocks".
        {"bad block test times out", badBlockTest(FaultKind::DataTimeout, 0),
         kUpgradeReadPageFailed, false, false},
        {"bad block test with another tag", badBlockTest(FaultKind::WrongTag, 0),
         kUpgradeReadPageFailed, false, false},
        {"bad block test answers status 1", badBlockTest(FaultKind::StatusFail, 0),
         kUpgradeReadPageFailed, false, false},
        {"unplugged at the bad block test",
         [](BootAreaRig& r) { r.player().UnplugAfterCommands(52, UnplugPoint::AfterCommandBlock); },
         kUpgradeReadPageFailed, false, false},
        {"bad block test after the erase times out", badBlockTest(FaultKind::StatusTimeout, 1),
         kUpgradeReadPageFailed, true, false},
        {"unplugged at the bad block test after the erase",
         [](BootAreaRig& r) { r.player().UnplugAfterCommands(54, UnplugPoint::AfterCommandBlock); },
         kUpgradeReadPageFailed, true, false},
        {"ID block search",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::DataTimeout, kOpReadRawSectors, 30});
         },
         kUpgradeReadPageFailed, false, false},
        {"erase of blocks 0..23",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::StatusTimeout, kOpForceEraseBlocks, -1, 0, 1});
         },
         kUpgradeEraseBootAreaFailed, true, false},  // the status of a done erase is lost
        {"page write",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::DataTimeout, kOpWriteRawSectors, 2});
         },
         kUpgradeWritePageFailed, true, true},
        {"page read-back",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::DataTimeout, kOpReadRawSectors, 2, 1});
         },
         kUpgradeReadPageFailed, true, true},
        {"page reads back different",
         [](BootAreaRig& r) {
             r.player().AddFault({FaultKind::CorruptRead, kOpReadRawSectors, 2, 1});
         },
         kUpgradeVerifyMismatch, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootAreaRig rig;
        rig.Stamp(20);
        c.fault(rig);
        EXPECT_EQ(rig.Write(MakeImage(c.image)), c.result);
        EXPECT_EQ(rig.Stamped(20), !c.erased);
        EXPECT_EQ(rig.Commands(kOpWriteRawSectors) > 0, c.written);
        EXPECT_EQ(rig.Commands(kOpResetDevice), 0u);
    }
}

// One transfer that fails while the existing layout is read says nothing about the layout: the
// run stops before anything is erased, and the reserved blocks, the copies and the recorded
// reserved size stay as they were.
TEST(WriteBootAreaTest, FailedReadOfTheExistingLayoutStopsBeforeAnythingIsErased) {
    const Bytes first = MakeImage();
    struct Case {
        const char* what;
        VirtualFault fault;  // raw reads 1..50 search the ID blocks
    };
    const Case cases[] = {
        {"the layout page, another tag", {FaultKind::WrongTag, kOpReadRawSectors, -1, 50, 1}},
        {"the layout page read again", {FaultKind::DataTimeout, kOpReadRawSectors, -1, 51, 1}},
        {"the kept sectors of copy 1", {FaultKind::StatusTimeout, kOpReadRawSectors, -1, 52, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootAreaRig rig;
        ASSERT_EQ(rig.Write(first), 0);  // reserved size 3, blocks 0..11
        rig.player().Plug();
        rig.Stamp(8);   // a reserved block that holds no copy
        rig.Stamp(20);  // erased only with a new layout
        rig.player().ResetCounters();
        rig.player().AddFault(c.fault);

        EXPECT_EQ(rig.Write(MakeImage({.nandBoot2 = 1500})), kUpgradeReadPageFailed);
        EXPECT_EQ(rig.Commands(kOpForceEraseBlocks), 0u);
        EXPECT_EQ(rig.Commands(kOpWriteRawSectors), 0u);
        EXPECT_TRUE(rig.Stamped(8));
        EXPECT_TRUE(rig.Stamped(20));
        const ReservedBlockList list = ListOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        for (uint32_t b = 0; b < 5; ++b) test::ExpectIdBlockCopy(rig.player(), b, first, list, 3);
    }
}

TEST(WriteBootAreaTest, LaterCopiesKeepTheirOldContentAfterAFailure) {
    BootAreaRig rig;
    const Bytes oldImage = MakeImage({.nandBoot2 = 1500});
    ASSERT_EQ(rig.Write(oldImage), 0);
    rig.player().Plug();
    // Copy 3 (block 2) cannot be written: copies 1 and 2 are new, 4 and 5 old.
    rig.player().AddFault({FaultKind::DataTimeout, kOpWriteRawSectors, 2});
    const Bytes newImage = MakeImage({.nandBoot2 = 1000});
    EXPECT_EQ(rig.Write(newImage), kUpgradeWritePageFailed);
    const ReservedBlockList list = ListOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    for (uint32_t b : {0u, 1u}) test::ExpectIdBlockCopy(rig.player(), b, newImage, list, 3);
    for (uint32_t b : {3u, 4u}) test::ExpectIdBlockCopy(rig.player(), b, oldImage, list, 3);
}

}  // namespace
}  // namespace qirvo
