#include "device_ops/boot_area.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/bytes.h"
#include "device_ops/image_stream.h"
#include "device_ops/upgrade_results.h"
#include "usb/crc16.h"

namespace qirvo {

namespace {

constexpr uint8_t kIdHeaderTag[4] = {0x55, 0xAA, 0xF0, 0x0F};
constexpr char kInfoTag[4] = {'V', 'E', 'L', 'A'};

// IdBlockHeader fields.
constexpr size_t kHdrNand2First = 0x038;
constexpr size_t kHdrNand2Sectors = 0x03C;
constexpr size_t kHdrNand1aFirst = 0x040;
constexpr size_t kHdrNand1aSectors = 0x044;
constexpr size_t kHdrNand1bFirst = 0x048;
constexpr size_t kHdrNand1bSectors = 0x04C;
constexpr size_t kHdrCrcs = 0x050;

// IdBlockInfo fields.
constexpr size_t kInfoNextBlock = 0x000;
constexpr size_t kInfoReservedMb = 0x002;
constexpr size_t kInfoTagOffset = 0x00A;
constexpr size_t kInfoSectorsPerBlock = 0x1E8;
constexpr size_t kInfoSectorsPerPage = 0x1EA;
constexpr size_t kInfoByte7 = 0x1EB;
constexpr size_t kInfoByte8 = 0x1EC;
constexpr size_t kInfoEntry5 = 0x1F2;
constexpr size_t kInfoEntry11 = 0x1F4;
constexpr size_t kInfoCopies = 0x1F6;  // entries 0..4

// Firmware header bytes copied into IdBlockInfo: {info offset, header offset, size}.
struct CopiedField {
    size_t infoOffset;
    size_t headerOffset;
    size_t size;
};
constexpr CopiedField kCopiedFields[] = {
    {0x00E, kHdrTag, 4},   {0x012, kHdrYear, 2},  {0x014, kHdrDay, 2}, {0x016, kHdrCode, 2},
    {0x018, kHdrMajor, 2}, {0x01A, kHdrMinor, 2}, {0x01C, kHdrSub, 2},
};

constexpr size_t kSector = 512;
constexpr uint32_t kNand1Sectors = kNandBoot1Area / kSector;  // 8

SectionEntry BootEntry(const FirmwareHeaderBytes& header, uint32_t index) {
    uint32_t at = SectionEntryOffset(SectionGroupId::Boot, index);
    return {LoadLe32(header.data() + at), LoadLe32(header.data() + at + 4)};
}

uint32_t FirstSectorOfBlock(uint32_t block, const FlashInfo& info) {
    return block * static_cast<uint32_t>(info.SectorsPerBlock());
}

// Reads the first page of a block into a 2112-byte buffer.
int ReadFirstPage(BootAreaDevice dev, const FlashInfo& info, uint32_t block, uint8_t* page) {
    return ReadRawSectors(dev.usb, dev.clock, dev.path, FirstSectorOfBlock(block, info), kPageUnits,
                          std::span<uint8_t>(page, kRawPageSize));
}

// What the first found ID block says about the layout.
enum class LayoutRead { Kept, NotValid, ReadFailed };

// The layout recorded in an existing ID block: the copies, entries 5 and 11, and the reserved
// size. NotValid when the page lacks the "VELA" tag or names a copy outside the blocks the boot
// ROM searches (a new layout is then chosen); ReadFailed when a read of the page fails, which
// says nothing about the layout: the caller stops rather than erase the reserved blocks.
LayoutRead ReadExistingLayout(BootAreaDevice dev, const FlashInfo& info, uint32_t block,
                              ReservedBlockList& list, uint16_t& recordedMb) {
    std::array<uint8_t, kRawPageSize> page{};
    if (ReadFirstPage(dev, info, block, page.data()) != kCommandOk) return LayoutRead::ReadFailed;
    if (std::memcmp(page.data() + kSector + kInfoTagOffset, kInfoTag, 4) != 0)
        return LayoutRead::NotValid;
    // The table is taken from a second read of the same page.
    if (ReadFirstPage(dev, info, block, page.data()) != kCommandOk) return LayoutRead::ReadFailed;
    const uint8_t* sector1 = page.data() + kSector;
    list.fill(0);
    for (uint32_t c = 0; c < kIdBlockCopies; ++c) {
        list[c] = LoadLe16(sector1 + kInfoCopies + 2 * c);
        if (list[c] >= kBootAreaBlocks) return LayoutRead::NotValid;
    }
    list[5] = LoadLe16(sector1 + kInfoEntry5);
    list[11] = LoadLe16(sector1 + kInfoEntry11);
    recordedMb = LoadLe16(sector1 + kInfoReservedMb);
    return LayoutRead::Kept;
}

// The first twelve blocks that the player reports usable. A test that does not complete is a
// failed read (26), not bad flash: only a completed test with too few good blocks gives 10.
int ChooseNewBlocks(BootAreaDevice dev, ReservedBlockList& list) {
    std::array<uint8_t, kBadBlockReplySize> reply{};
    if (TestBadBlocks(dev.usb, dev.clock, dev.path, 0, kBootAreaBlocks, reply) != kCommandOk)
        return kUpgradeReadPageFailed;
    return SelectReservedBlocks(UsabilityFromBadBlockReply(reply.data()), list);
}

}  // namespace

int FindIdBlocks(BootAreaDevice dev, const FlashInfo& info, uint32_t firstBlock,
                 std::vector<uint16_t>& found) {
    found.clear();
    std::array<uint8_t, kRawPageSize> page{};
    for (uint32_t b = firstBlock; b < kBootAreaBlocks; ++b) {
        if (ReadFirstPage(dev, info, b, page.data()) != kCommandOk) return kCommandReadFailed;
        if (page[kMarkerOffset] == kIdBlockMarker) found.push_back(static_cast<uint16_t>(b));
    }
    return 0;
}

uint64_t FlashCapacitySectors(const FlashInfo& info) {
    return static_cast<uint64_t>(std::popcount(info.ChipSelectMask())) * info.ChipSectors();
}

int SelectReservedBlocks(const BlockUsabilityMap& map, ReservedBlockList& out) {
    out.fill(0);
    uint32_t n = 0;
    for (uint32_t b = 0; b < kBootAreaBlocks && n < kReservedBlocks; ++b)
        if (map[b] == 0) out[n++] = static_cast<uint16_t>(b);
    return n < kReservedBlocks ? kUpgradeTooFewBlocks : 0;
}

BlockUsabilityMap UsabilityFromBadBlockReply(const uint8_t* reply) {
    BlockUsabilityMap map;
    for (uint32_t k = 0; k < kBootAreaBlocks; ++k)
        map[k] = (reply[k / 8] >> (k % 8)) & 1 ? 0xFF : 0;
    return map;
}

uint32_t NandBoot2Sectors(const FirmwareHeaderBytes& header) {
    uint64_t size = BootEntry(header, kBootNandBoot2).size;
    return static_cast<uint32_t>((size + kSector - 1) / kSector);
}

uint32_t PagesPerCopy(uint32_t nandBoot2Sectors) {
    return (nandBoot2Sectors + 24) / 4;
}

int CheckBootAreaFits(const FirmwareHeaderBytes& header, uint64_t imageLength,
                      uint32_t sectorsPerBlock, std::string* reason) {
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return kUpgradeBootAreaDoesNotFit;
    };
    SectionEntry stage1 = BootEntry(header, kBootNandBoot1);
    SectionEntry stage2 = BootEntry(header, kBootNandBoot2);
    if (stage1.size > kNandBoot1Area)
        return refuse("NAND boot stage 1 has " + std::to_string(stage1.size) +
                      " bytes; at most 4096 fit the boot area");
    if (stage2.size > kNandBoot2Limit)
        return refuse("NAND boot stage 2 has " + std::to_string(stage2.size) +
                      " bytes; at most 51200 fit the boot area");
    for (const SectionEntry& e : {stage1, stage2})
        if (static_cast<uint64_t>(e.offset) + e.size > imageLength)
            return refuse("a NAND boot stage lies outside the image");
    uint64_t units = 4ull * PagesPerCopy(NandBoot2Sectors(header));
    if (units > sectorsPerBlock)
        return refuse("one ID block copy needs " + std::to_string(units) +
                      " sectors but a flash block has " + std::to_string(sectorsPerBlock));
    return 0;
}

IdBlockSector MakeIdBlockHeader(uint32_t nandBoot2Sectors) {
    IdBlockSector s{};
    std::memcpy(s.data(), kIdHeaderTag, 4);
    StoreLe32(s.data() + kHdrNand2First, kNandBoot2FirstSector);
    StoreLe32(s.data() + kHdrNand2Sectors, nandBoot2Sectors);
    StoreLe32(s.data() + kHdrNand1aFirst, 4);
    StoreLe32(s.data() + kHdrNand1aSectors, kNand1Sectors);
    StoreLe32(s.data() + kHdrNand1bFirst, 12);
    StoreLe32(s.data() + kHdrNand1bSectors, kNand1Sectors);
    return s;
}

IdBlockSector MakeIdBlockInfo(const FirmwareHeaderBytes& header, const FlashInfo& info,
                              const ReservedBlockList& list, uint16_t reservedMb) {
    IdBlockSector s{};
    StoreLe16(s.data() + kInfoNextBlock, static_cast<uint16_t>(list[11] + 1));
    StoreLe16(s.data() + kInfoReservedMb, reservedMb);
    std::memcpy(s.data() + kInfoTagOffset, kInfoTag, 4);
    for (const CopiedField& f : kCopiedFields)
        std::memcpy(s.data() + f.infoOffset, header.data() + f.headerOffset, f.size);
    StoreLe16(s.data() + kInfoSectorsPerBlock, info.SectorsPerBlock());
    s[kInfoSectorsPerPage] = info.reply[6];
    s[kInfoByte7] = info.reply[7];
    s[kInfoByte8] = info.reply[8];
    StoreLe16(s.data() + kInfoEntry5, list[5]);
    StoreLe16(s.data() + kInfoEntry11, list[11]);
    for (uint32_t c = 0; c < kIdBlockCopies; ++c)
        StoreLe16(s.data() + kInfoCopies + 2 * c, list[c]);
    return s;
}

bool BuildIdBlockImage(std::istream& image, const FirmwareHeaderBytes& header,
                       IdBlockSector& idHeader, const IdBlockSector& idInfo,
                       const uint8_t* keptSectors, const BootKey& key, std::vector<uint8_t>& out) {
    SectionEntry stage1 = BootEntry(header, kBootNandBoot1);
    SectionEntry stage2 = BootEntry(header, kBootNandBoot2);
    if (stage1.size > kNandBoot1Area || stage2.size > kNandBoot2Limit) return false;

    out.assign(kIdBlockImageSize, 0);
    std::memcpy(out.data() + 1 * kSector, idInfo.data(), kSector);
    std::memcpy(out.data() + 2 * kSector, keptSectors, 2 * kSector);

    // Stage 1 as stored (encoded) and zero-filled to 4096 bytes, twice; its sector CRCs guard it.
    std::vector<uint8_t> nand1(kNandBoot1Area, 0);
    if (!ReadStreamAt(image, stage1.offset, nand1.data(), stage1.size)) return false;
    for (uint32_t k = 0; k < kNand1Sectors; ++k)
        StoreLe16(idHeader.data() + kHdrCrcs + 2 * k,
                  ComputeCrc16(nand1.data() + k * kSector, kSector));
    std::memcpy(out.data() + 4 * kSector, nand1.data(), kNandBoot1Area);
    std::memcpy(out.data() + 12 * kSector, nand1.data(), kNandBoot1Area);

    std::vector<uint8_t> nand2(kNandBoot2Limit, 0);
    if (!ReadStreamAt(image, stage2.offset, nand2.data(), stage2.size)) return false;
    uint32_t n = NandBoot2Sectors(header);
    std::memcpy(out.data() + kNandBoot2FirstSector * kSector, nand2.data(), n * kSector);

    IdBlockSector encoded = idHeader;
    EncodeBlock(encoded.data(), static_cast<uint16_t>(kSector), key);
    std::memcpy(out.data(), encoded.data(), kSector);
    return true;
}

int WriteIdBlockCopies(BootAreaDevice dev, std::istream& image, const FirmwareHeaderBytes& header,
                       const ReservedBlockList& list, const FlashInfo& info, uint16_t reservedMb,
                       const BootKey& key) {
    const uint32_t n = NandBoot2Sectors(header);
    IdBlockSector idHeader = MakeIdBlockHeader(n);
    IdBlockSector idInfo = MakeIdBlockInfo(header, info, list, reservedMb);

    // Sectors 2 and 3 are kept from the first page of copy 1's block. A read that fails stops
    // here, before any copy is erased: writing 0xFF instead would lose what they held.
    std::array<uint8_t, kRawPageSize> kept;
    kept.fill(0xFF);
    if (ReadFirstPage(dev, info, list[0], kept.data()) != kCommandOk) return kUpgradeReadPageFailed;

    std::vector<uint8_t> idImage;
    if (!BuildIdBlockImage(image, header, idHeader, idInfo, kept.data() + 2 * kSector, key,
                           idImage))
        return kUpgradeBootAreaDoesNotFit;

    const uint32_t pages = PagesPerCopy(n);
    std::array<uint8_t, kRawPageSize> page;
    std::array<uint8_t, kRawPageSize> readBack;
    for (uint32_t c = 0; c < kIdBlockCopies; ++c) {
        const uint32_t block = list[c];
        ForceEraseBlocks(dev.usb, dev.clock, dev.path, block, 1);  // result not examined
        for (uint32_t j = 0; j < pages; ++j) {
            std::memcpy(page.data(), idImage.data() + j * kPageDataSize, kPageDataSize);
            std::fill(page.begin() + kPageDataSize, page.end(), 0xFF);
            if (j == 0) page[kMarkerOffset] = kIdBlockMarker;
            const uint32_t sector = FirstSectorOfBlock(block, info) + kPageUnits * j;
            if (WriteRawSectors(dev.usb, dev.clock, dev.path, sector, kPageUnits, page) !=
                kCommandOk)
                return kUpgradeWritePageFailed;
            if (ReadRawSectors(dev.usb, dev.clock, dev.path, sector, kPageUnits, readBack) !=
                kCommandOk)
                return kUpgradeReadPageFailed;
            // The page data and spare bytes 0 to 2 (the marker) must have arrived.
            if (std::memcmp(page.data(), readBack.data(), kMarkerOffset + 1) != 0)
                return kUpgradeVerifyMismatch;
        }
    }
    return 0;
}

int WriteBootArea(BootAreaDevice dev, std::istream& image, FlashInfo& info, const BootKey& key) {
    const std::optional<uint64_t> measured = StreamLength(image);
    FirmwareHeaderBytes header{};
    if (!measured || !ReadStreamAt(image, 0, header.data(), header.size()))
        return kUpgradeBootAreaDoesNotFit;
    const uint64_t length = *measured;
    // The image length in whole KiB, rounded up to whole MiB.
    uint32_t reservedMb = static_cast<uint32_t>(((length / 1024) + 1023) / 1024);

    info = FlashInfo{};
    if (DecodeFlashInfo(dev.usb, dev.clock, dev.path, info) != kCommandOk)
        return kUpgradeFlashInfoFailed;
    // Refused before the flash is touched.
    if (int fits = CheckBootAreaFits(header, length, info.SectorsPerBlock()); fits != 0)
        return fits;
    if (length > FlashCapacitySectors(info) * kSector) return kUpgradeImageTooLarge;

    // A read that fails while the existing layout is looked for stops the run: taking a new
    // layout then would erase blocks 0 to 23 and the reserved blocks with them.
    std::vector<uint16_t> found;
    if (int r = FindIdBlocks(dev, info, 0, found); r != 0) return r;

    ReservedBlockList list{};
    bool keepLayout = false;
    if (found.empty()) {
        reservedMb += 2;
    } else {
        uint16_t recordedMb = 0;
        const LayoutRead layout = ReadExistingLayout(dev, info, found.front(), list, recordedMb);
        if (layout == LayoutRead::ReadFailed) return kUpgradeReadPageFailed;
        keepLayout = layout == LayoutRead::Kept;
        if (keepLayout && recordedMb > reservedMb) reservedMb = recordedMb;
    }

    if (!keepLayout) {
        // A new layout needs twelve usable blocks; without them nothing is erased.
        if (int r = ChooseNewBlocks(dev, list); r != 0) return r;
        if (ForceEraseBlocks(dev.usb, dev.clock, dev.path, 0, kNewLayoutEraseBlocks) != kCommandOk)
            return kUpgradeEraseBootAreaFailed;
        // The blocks are chosen again from what the player reports after the erase.
        if (int r = ChooseNewBlocks(dev, list); r != 0) return r;
    }

    if (int r =
            WriteIdBlockCopies(dev, image, header, list, info,
                               static_cast<uint16_t>(std::min<uint32_t>(reservedMb, 0xFFFF)), key);
        r != 0)
        return r;
    ResetDevice(dev.usb, dev.clock, dev.path);  // result not examined
    return 0;
}

}  // namespace qirvo
