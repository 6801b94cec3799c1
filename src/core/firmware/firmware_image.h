// The firmware image file: a 512-byte header, the sections back to back, zero fill up to a
// multiple of 16384, and a 16384-byte trailer block that repeats the header. All integers are
// little-endian; offsets count from the first byte of the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qirvo {

class Messages;
class Prompter;

// ---- Layout -------------------------------------------------------------------------------

inline constexpr uint32_t kFirmwareHeaderSize = 512;
// The file length and the trailer position are multiples of this; the trailer is one block.
inline constexpr uint32_t kFirmwareBlockSize = 16384;
inline constexpr uint32_t kFirmwareTag = 0x76543210;
inline constexpr uint16_t kFirmwareCode = 4660;
inline constexpr char kFirmwareMagic[8] = {'V', 'e', 'l', 'o', 'r', 'a', 'F', 'W'};

// Header field offsets.
inline constexpr uint32_t kHdrYear = 0x000;          // 16-bit packed BCD
inline constexpr uint32_t kHdrDay = 0x002;           // one BCD byte
inline constexpr uint32_t kHdrMonth = 0x003;         // one BCD byte
inline constexpr uint32_t kHdrMajor = 0x004;         // 16-bit packed BCD
inline constexpr uint32_t kHdrMinor = 0x006;         // 16-bit packed BCD
inline constexpr uint32_t kHdrSub = 0x008;           // 16-bit packed BCD
inline constexpr uint32_t kHdrCode = 0x00A;          // 16-bit packed BCD
inline constexpr uint32_t kHdrTag = 0x00C;           // 32-bit
inline constexpr uint32_t kHdrVendor = 0x010;        // 32 bytes, NUL-terminated
inline constexpr uint32_t kHdrModel = 0x030;         // 32 bytes, NUL-terminated
inline constexpr uint32_t kHdrTextSize = 32;         // at most 31 characters and a NUL
inline constexpr uint32_t kHdrBootGroup = 0x050;     // count, then 4 entries
inline constexpr uint32_t kHdrFontGroup = 0x074;     // count, then 10 entries
inline constexpr uint32_t kHdrCharsetGroup = 0x0C8;  // count, then 5 entries
inline constexpr uint32_t kHdrMenuGroup = 0x0F4;     // count, then 10 entries
inline constexpr uint32_t kHdrUiGroup = 0x148;       // count, then 10 entries
inline constexpr uint32_t kHdrTrailerPos = 0x1F4;    // L: position of the trailer block
inline constexpr uint32_t kHdrMagic = 0x1F8;         // "VeloraFW"
inline constexpr uint32_t kSectionEntrySize = 8;     // offset, then size

// The section groups in file order.
enum class SectionGroupId : int { Boot = 0, Font = 1, Charset = 2, Menu = 3, Ui = 4 };
inline constexpr int kSectionGroupCount = 5;

struct SectionGroupLayout {
    uint32_t headerOffset;  // where the group's count lies in the header
    uint32_t slots;         // entry slots that follow the count
    const char* name;       // "boot", "font", "charset", "menu", "ui"
};
inline constexpr std::array<SectionGroupLayout, kSectionGroupCount> kSectionGroups = {{
    {kHdrBootGroup, 4, "boot"},
    {kHdrFontGroup, 10, "font"},
    {kHdrCharsetGroup, 5, "charset"},
    {kHdrMenuGroup, 10, "menu"},
    {kHdrUiGroup, 10, "ui"},
}};

constexpr const SectionGroupLayout& GroupLayout(SectionGroupId g) {
    return kSectionGroups[static_cast<int>(g)];
}
// Header offset of entry `index` of a group (its offset word; the size word follows).
constexpr uint32_t SectionEntryOffset(SectionGroupId g, uint32_t index) {
    return GroupLayout(g).headerOffset + 4 + kSectionEntrySize * index;
}

// Boot group entries.
inline constexpr uint32_t kBootUsbBoot = 0;    // USB boot program
inline constexpr uint32_t kBootNandBoot1 = 1;  // NAND boot stage 1
inline constexpr uint32_t kBootNandBoot2 = 2;  // NAND boot stage 2
inline constexpr uint32_t kBootSysCode = 3;    // system code
inline constexpr uint32_t kBootEntryCount = 4;
inline constexpr uint32_t kMaxUiResources = 10;

// Size limits of the boot programs that every image keeps (the readers' buffers).
inline constexpr uint32_t kMaxUsbBootSize = 20480;
inline constexpr uint32_t kMaxNandBoot1Size = 4096;
inline constexpr uint32_t kMaxNandBoot2Size = 51200;

using FirmwareHeaderBytes = std::array<uint8_t, kFirmwareHeaderSize>;

// ---- Packed BCD ---------------------------------------------------------------------------

// The last four decimal digits of v, two per byte.
uint16_t EncodeBcd16(uint16_t value);
// 65535 for a word above 0x9999; nibbles above 9 inside a valid word are not rejected.
uint16_t DecodeBcd16(uint16_t word);
// A single date byte (day or month).
uint8_t DecodeBcdByte(uint8_t b);

// ---- Header ---------------------------------------------------------------------------------

struct BuildDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
// Today's date in local time.
BuildDate LocalBuildDate();

// One input of the writer: a file and the number of bytes copied from its start.
struct BuildInput {
    std::filesystem::path path;
    uint32_t size = 0;
};

// FirmwareBuildList: what goes into the image, in section order.
struct FirmwareBuildList {
    std::array<BuildInput, kBootEntryCount>
        boot;                          // USB boot, NAND boot 1, NAND boot 2, system code
    std::vector<BuildInput> fonts;     // at most 10
    std::vector<BuildInput> charsets;  // at most 5
    std::vector<BuildInput> menus;     // at most 10
    std::vector<BuildInput> uis;       // at most 10
};

// The header fields the writer takes from its caller.
struct FirmwareBuildInfo {
    BuildDate date;  // the generation page passes LocalBuildDate()
    std::string vendor;
    std::string model;
    uint32_t tag = kFirmwareTag;
    uint16_t code = kFirmwareCode;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t sub = 0;
};

// Fills a zeroed header: date, version, code, tag, texts (cut to 31 characters), the section
// table (contiguous from 512 in list order; a group's inputs beyond its slots are not recorded)
// and the magic. Field 0x1F4 is left to the writer.
void BuildFirmwareHeader(FirmwareHeaderBytes& header, const FirmwareBuildInfo& info,
                         const FirmwareBuildList& list);

// Writes the complete image to outputPath through a temporary file renamed into place, so a
// failure leaves no partial file and keeps an earlier one. Messages (language file texts) are
// shown through the prompter; false after a failure has been shown. After the image is in
// place the temporary boot programs (boot inputs 0 to 2) are deleted; a failed deletion makes
// the result false.
bool WriteFirmwareImage(const std::filesystem::path& outputPath, FirmwareHeaderBytes& header,
                        const FirmwareBuildInfo& info, const FirmwareBuildList& list,
                        const Messages& messages, Prompter& prompter);

// What the header reader returns.
struct FirmwareHeaderInfo {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t sub = 0;
    uint16_t code = 0;
    std::string vendor;
    std::string model;
};

// Decodes the date, version, code and texts of a header (no checks).
FirmwareHeaderInfo DecodeFirmwareHeader(const FirmwareHeaderBytes& header);

// The decoded header when the file exists, its length is a multiple of 16384 and its header
// carries the magic; nullopt otherwise (an empty path too). Checks neither the section table
// nor the trailer.
std::optional<FirmwareHeaderInfo> ReadFirmwareHeader(const std::filesystem::path& path);

// ---- Section table ----------------------------------------------------------------------------

struct SectionEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct SectionGroup {
    uint32_t count = 0;
    std::vector<SectionEntry> entries;  // the `count` entries in use
};

struct SectionTable {
    std::array<SectionGroup, kSectionGroupCount> groups;
    uint32_t trailerPosition = 0;  // L, field 0x1F4
    uint64_t fileLength = 0;

    const SectionGroup& group(SectionGroupId g) const { return groups[static_cast<int>(g)]; }
    SectionGroup& group(SectionGroupId g) { return groups[static_cast<int>(g)]; }
};

// Decodes and checks the section table of a header against the file's length: the magic, a
// length that is a multiple of 16384, L + 16384 equal to the length, each count within its
// slots (the boot group holds exactly 4), every entry in use inside [512, L], and the boot
// programs within their size limits. Otherwise a readable reason.
Checked<SectionTable> ParseSectionTable(const FirmwareHeaderBytes& header, uint64_t fileLength);

// Reads the header of an open image (from position 0; the stream's position is left after the
// header) or of a file, then ParseSectionTable. `header` receives the 512 header bytes.
Checked<SectionTable> ReadSectionTable(std::istream& image, FirmwareHeaderBytes& header);
Checked<SectionTable> ReadSectionTable(const std::filesystem::path& path,
                                       FirmwareHeaderBytes& header);

// nullopt when the entries in use lie back to back from 512 in group order (boot, font, charset,
// menu, UI), as every writer lays them out; otherwise the first entry out of place.
std::optional<Problem> CheckContiguousSections(const SectionTable& table);

// Stores the section table of `table` (counts and entries; unused slots zeroed) and L into a
// header. For rewriters that move sections.
void StoreSectionTable(FirmwareHeaderBytes& header, const SectionTable& table);

}  // namespace qirvo
