// The flash boot area: five copies of the flash identification block (ID block) in five good
// blocks among blocks 0 to 49. The player's boot ROM starts from it: sector 0 holds a small
// table (stored encoded), sector 1 describes the flash and the firmware, sectors 2 and 3 are kept
// from the flash, then come two copies of NAND boot stage 1 and one of NAND boot stage 2, both
// taken from the firmware image. The area is always moved four raw units (2112 bytes: 2048 of
// page data, 64 spare) at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "common/boot_encoding.h"
#include "common/clock.h"
#include "firmware/firmware_image.h"
#include "usb/commands.h"
#include "usb/usb_backend.h"

namespace qirvo {

inline constexpr uint32_t kBootAreaBlocks = 50;  // blocks 0..49 hold the ID block copies
inline constexpr uint32_t kIdBlockCopies = 5;
inline constexpr uint32_t kReservedBlocks = 12;
inline constexpr uint32_t kNewLayoutEraseBlocks = 24;  // blocks 0..23, erased for a new layout
inline constexpr uint16_t kPageUnits = 4;              // raw units per boot-area page
inline constexpr size_t kPageDataSize = 2048;
inline constexpr size_t kPageSpareSize = 64;
inline constexpr size_t kRawPageSize = kPageDataSize + kPageSpareSize;  // 2112
inline constexpr size_t kMarkerOffset = kPageDataSize + 2;              // spare byte 2 of page 0
inline constexpr uint8_t kIdBlockMarker = 0x69;                         // "i"
inline constexpr size_t kIdBlockImageSize = 131072;
inline constexpr uint32_t kNandBoot1Area = 4096;    // sectors 4..11 and again 12..19
inline constexpr uint32_t kNandBoot2Limit = 51200;  // at most 100 sectors from sector 20
inline constexpr uint32_t kNandBoot2FirstSector = 20;

// Entries 0..4: the copies; 5 and 11: recorded; 6..10: reserved but not recorded.
using ReservedBlockList = std::array<uint16_t, kReservedBlocks>;
// One byte per block 0..49: 0 usable, 0xFF not.
using BlockUsabilityMap = std::array<uint8_t, kBootAreaBlocks>;
using IdBlockSector = std::array<uint8_t, 512>;

// What the boot area writer talks to.
struct BootAreaDevice {
    UsbBackend& usb;
    Clock& clock;
    const std::string& path;
};

// The sectors of all populated chips, as the flash information reports them.
uint64_t FlashCapacitySectors(const FlashInfo& info);

// Reads the first page of blocks firstBlock..49 and lists those whose spare byte 2 is the
// marker. 0 with the list filled, or 26 when a read fails (the list then holds what was found
// before; callers must not use it).
int FindIdBlocks(BootAreaDevice dev, const FlashInfo& info, uint32_t firstBlock,
                 std::vector<uint16_t>& found);

// The first twelve usable blocks in ascending order: 0, or 10 (kUpgradeTooFewBlocks) when
// fewer than twelve exist; unfilled entries are then 0 and must not be used.
int SelectReservedBlocks(const BlockUsabilityMap& map, ReservedBlockList& out);

// The usability map from a TestBadBlocks reply: bit k (LSB first) clear marks block k usable.
BlockUsabilityMap UsabilityFromBadBlockReply(const uint8_t* reply /* 64 bytes */);

// The sectors of NAND boot stage 2 (header 0x068 rounded up to sectors) and the pages written per
// copy, P = (n + 24) div 4.
uint32_t NandBoot2Sectors(const FirmwareHeaderBytes& header);
uint32_t PagesPerCopy(uint32_t nandBoot2Sectors);

// 0 when the image's NAND boot stages are within their limits and inside the image, and the
// copy's pages fit one block of the flash; else 12 (kUpgradeBootAreaDoesNotFit) with a reason.
int CheckBootAreaFits(const FirmwareHeaderBytes& header, uint64_t imageLength,
                      uint32_t sectorsPerBlock, std::string* reason = nullptr);

// IdBlockHeader before encoding: the tag bytes and the fixed layout fields; CRCs zero.
IdBlockSector MakeIdBlockHeader(uint32_t nandBoot2Sectors);
// IdBlockInfo: sector 1 of the ID block, stored plain.
IdBlockSector MakeIdBlockInfo(const FirmwareHeaderBytes& header, const FlashInfo& info,
                              const ReservedBlockList& list, uint16_t reservedMb);

// Builds one copy of the ID block (131072 bytes): fills the eight stage-1 CRCs into `idHeader`
// and encodes it into sector 0. `keptSectors` are the 1024 bytes of sectors 2 and 3. False when
// the image cannot be read where the header points.
bool BuildIdBlockImage(std::istream& image, const FirmwareHeaderBytes& header,
                       IdBlockSector& idHeader, const IdBlockSector& idInfo,
                       const uint8_t* keptSectors, const BootKey& key, std::vector<uint8_t>& out);

// Writes the five copies page by page with read-back: 0, 17, 25 or 26 (or 12 when the image
// cannot be read). Sectors 2 and 3 are kept from the first page of copy 1's block; when that
// page cannot be read the result is 26 and nothing is erased.
int WriteIdBlockCopies(BootAreaDevice dev, std::istream& image, const FirmwareHeaderBytes& header,
                       const ReservedBlockList& list, const FlashInfo& info, uint16_t reservedMb,
                       const BootKey& key);

// Rebuilds the boot area for `image` and resets the player: 0, 5, 10, 12, 13, 17, 18, 25 or 26.
// `info` receives the flash information. Results 5, 10, 12 and 13 (an image larger than the
// flash) leave the flash untouched, and so does a failing read while the existing layout is
// looked for (26): one bad transfer never costs the reserved blocks. A bad block test that does
// not complete gives 26 as well, before or after blocks 0 to 23 were erased.
int WriteBootArea(BootAreaDevice dev, std::istream& image, FlashInfo& info, const BootKey& key);

}  // namespace qirvo
