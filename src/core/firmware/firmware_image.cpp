/*
 * Builds, writes and reads firmware images. An image is a fixed header holding BCD date and
 * version words, two NUL-terminated text fields and one table of offset and size pairs per section
 * group. The inputs' bytes follow back to back in file order, padded with zeros to a block
 * boundary, and then a single trailer block whose start repeats the header. WriteFirmwareImage
 * checks limits, fills the header through BuildFirmwareHeader, copies every input through an
 * OutputFile and then rewrites the header with the trailer position. The readers check the magic,
 * the block-aligned length and the trailer position before decoding fields or section entries, and
 * StoreSectionTable writes an edited table back into a header.
 */
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <istream>
#include <memory>
#include <system_error>

#include "common/bytes.h"
#include "common/output_file.h"
#include "common/prompter.h"
#include "config/message_ids.h"
#include "config/messages.h"

namespace qirvo {
namespace {

// Packs a value of 0 to 99 as two BCD digits: 25 gives 2*16+5 = 0x25.
uint8_t ToBcdByte(unsigned n) {
    return static_cast<uint8_t>((n / 10) * 16 + n % 10);
}

// The field is cleared first and at most kHdrTextSize-1 bytes are copied, so it always ends in a
// NUL; longer text is cut short.
void StoreText(FirmwareHeaderBytes& header, uint32_t offset, const std::string& text) {
    std::memset(header.data() + offset, 0, kHdrTextSize);
    size_t n = std::min<size_t>(text.size(), kHdrTextSize - 1);
    std::memcpy(header.data() + offset, text.data(), n);
}

// Stops at the first NUL, or after kHdrTextSize bytes when the field has none.
std::string LoadText(const FirmwareHeaderBytes& header, uint32_t offset) {
    const char* p = reinterpret_cast<const char*>(header.data() + offset);
    return std::string(p, strnlen(p, kHdrTextSize));
}

// Boot is not a case here: it would fall to the UI list. The shown callers start at group 1 or
// handle Boot on its own.
const std::vector<BuildInput>& GroupInputs(const FirmwareBuildList& list, SectionGroupId g) {
    switch (g) {
        case SectionGroupId::Font:
            return list.fonts;
        case SectionGroupId::Charset:
            return list.charsets;
        case SectionGroupId::Menu:
            return list.menus;
        default:
            return list.uis;
    }
}

// Every input of the list in file order, with the group it belongs to and its index there.
struct OrderedInput {
    const BuildInput* input;
    SectionGroupId group;
    uint32_t index;
};

// Boot entries come first, then groups 1 onward in enum order. This is the same order in which
// BuildFirmwareHeader hands out offsets, so each copied input lands at the offset the header
// records for it.
std::vector<OrderedInput> InputsInFileOrder(const FirmwareBuildList& list) {
    std::vector<OrderedInput> out;
    for (uint32_t i = 0; i < kBootEntryCount; ++i)
        out.push_back({&list.boot[i], SectionGroupId::Boot, i});
    for (int g = 1; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        const auto& inputs = GroupInputs(list, id);
        for (uint32_t i = 0; i < inputs.size(); ++i) out.push_back({&inputs[i], id, i});
    }
    return out;
}

// A message with the detail of what went wrong on a line of its own.
void ShowWithDetail(Prompter& prompter, std::string text, const std::string& detail,
                    MessageIcon icon) {
    if (!detail.empty()) text += "\n" + detail;
    prompter.ShowMessage(text, std::string(), icon);
}

// The message shown when an input cannot be read: the key of its role, and its icon.
void ShowInputFailure(const OrderedInput& in, const Messages& messages, Prompter& prompter,
                      const std::string& detail) {
    // Indexed by boot place; the fourth place is the system code.
    static constexpr int kBootIds[kBootEntryCount] = {
        msg::kUsbBootNotOpened, msg::kNandBoot1NotOpened, msg::kNandBoot2NotOpened,
        msg::kSystemCodeNotOpened};
    // Boot programs, fonts and the charset show fixed error texts; menus and UI resources fall to
    // the default, which names the file and shows no icon.
    switch (in.group) {
        case SectionGroupId::Boot:
            return ShowWithDetail(prompter, messages.Text(kBootIds[in.index]), detail,
                                  MessageIcon::Error);
        case SectionGroupId::Font:
            return ShowWithDetail(prompter, messages.Text(msg::kFontNotOpened), detail,
                                  MessageIcon::Error);
        case SectionGroupId::Charset:
            return ShowWithDetail(prompter, messages.Text(msg::kCharsetNotOpened), detail,
                                  MessageIcon::Error);
        default:
            return ShowWithDetail(
                prompter, messages.Format(msg::kResourceNotOpened, {in.input->path.string()}),
                detail, MessageIcon::None);
    }
}

// Copies exactly `size` bytes from the start of `path` to the output. An empty string on
// success, else what went wrong ("open" failures and short files are the input's fault).
enum class CopyResult { Ok, InputFailed, OutputFailed };

// An empty path fails with an empty detail, and an unopenable file fails with its path in
// parentheses. Only `size` bytes are read, so anything beyond them in the file is ignored. An
// output failure leaves the detail untouched.
CopyResult CopyInput(const BuildInput& input, OutputFile& out, std::string& detail) {
    std::ifstream in(input.path, std::ios::binary);
    if (input.path.empty() || !in) {
        detail = input.path.empty() ? std::string() : "(" + input.path.string() + ")";
        return CopyResult::InputFailed;
    }
    // Large reads go straight into the buffer, which needs no clearing.
    constexpr size_t kBufferSize = size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    uint64_t left = input.size;
    // For example, 2.5 MiB is read as chunks of 1 MiB, 1 MiB and 0.5 MiB; any short chunk means
    // the file shrank below its recorded size.
    while (left > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kBufferSize));
        in.read(buffer.get(), static_cast<std::streamsize>(chunk));
        if (static_cast<size_t>(in.gcount()) != chunk) {
            detail = input.path.string() + " is shorter than the " + std::to_string(input.size) +
                     " bytes recorded for it.";
            return CopyResult::InputFailed;
        }
        if (!out.Write(buffer.get(), chunk)) return CopyResult::OutputFailed;
        left -= chunk;
    }
    return CopyResult::Ok;
}

// Valid only for places 0 to 2; the system code at place 3 has no limit, and every caller loops
// below 3.
uint32_t BootLimit(uint32_t index) {
    static constexpr uint32_t kLimits[3] = {kMaxUsbBootSize, kMaxNandBoot1Size, kMaxNandBoot2Size};
    return kLimits[index];
}

}  // namespace

// Keeps the last four decimal digits: 2024 gives high 20 and low 24, so 0x2024; 12345 gives
// 0x2345.
uint16_t EncodeBcd16(uint16_t value) {
    unsigned low = value % 100;
    unsigned high = (value / 100) % 100;
    return static_cast<uint16_t>((ToBcdByte(high) << 8) | ToBcdByte(low));
}

// Only the whole word is compared with 0x9999. For example, 0x2024 decodes as 20*100+24 = 2024.
uint16_t DecodeBcd16(uint16_t word) {
    if (word > 0x9999) return 65535;
    return static_cast<uint16_t>(DecodeBcdByte(static_cast<uint8_t>(word >> 8)) * 100 +
                                 DecodeBcdByte(static_cast<uint8_t>(word & 0xFF)));
}

// 0x25 gives 2*10+5 = 25; nibbles above 9 are not checked.
uint8_t DecodeBcdByte(uint8_t b) {
    return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

// tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
BuildDate LocalBuildDate() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return BuildDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Header bytes this function does not write keep whatever the caller passed in, and that includes
// the trailer position.
void BuildFirmwareHeader(FirmwareHeaderBytes& header, const FirmwareBuildInfo& info,
                         const FirmwareBuildList& list) {
    uint8_t* h = header.data();
    // The year is stored as a little-endian BCD word, so 2024 becomes the bytes 0x24, 0x20. Day
    // and month keep only the low byte, which is the BCD of the value mod 100.
    StoreLe16(h + kHdrYear, EncodeBcd16(static_cast<uint16_t>(info.date.year)));
    h[kHdrDay] = static_cast<uint8_t>(EncodeBcd16(static_cast<uint16_t>(info.date.day)));
    h[kHdrMonth] = static_cast<uint8_t>(EncodeBcd16(static_cast<uint16_t>(info.date.month)));
    StoreLe16(h + kHdrMajor, EncodeBcd16(info.major));
    StoreLe16(h + kHdrMinor, EncodeBcd16(info.minor));
    StoreLe16(h + kHdrSub, EncodeBcd16(info.sub));
    StoreLe16(h + kHdrCode, EncodeBcd16(info.code));
    StoreLe32(h + kHdrTag, info.tag);
    StoreText(header, kHdrVendor, info.vendor);
    StoreText(header, kHdrModel, info.model);

    // Offsets are handed out contiguously from the end of the header. For example, boot sizes 100
    // and 200 get offsets kFirmwareHeaderSize and kFirmwareHeaderSize+100.
    uint32_t next = kFirmwareHeaderSize;
    for (int g = 0; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        const SectionGroupLayout& layout = kSectionGroups[g];
        std::vector<uint32_t> sizes;
        if (id == SectionGroupId::Boot) {
            for (const auto& in : list.boot) sizes.push_back(in.size);
        } else {
            for (const auto& in : GroupInputs(list, id)) sizes.push_back(in.size);
        }
        // Clamped to the slots; WriteFirmwareImage refuses longer lists first, so the clamp only
        // matters to other callers. Slots past the count are zeroed.
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(sizes.size(), layout.slots));
        StoreLe32(h + layout.headerOffset, count);
        for (uint32_t i = 0; i < layout.slots; ++i) {
            uint8_t* entry = h + SectionEntryOffset(id, i);
            if (i < count) {
                StoreLe32(entry, next);
                StoreLe32(entry + 4, sizes[i]);
                next += sizes[i];
            } else {
                StoreLe32(entry, 0);
                StoreLe32(entry + 4, 0);
            }
        }
    }
    // Clears the span from the end of the UI group's count word and its ten entries up to the
    // magic, then writes the magic.
    std::memset(h + kHdrUiGroup + 4 + 10 * kSectionEntrySize, 0,
                kHdrMagic - (kHdrUiGroup + 4 + 10 * kSectionEntrySize));
    std::memcpy(h + kHdrMagic, kFirmwareMagic, sizeof kFirmwareMagic);
}

bool WriteFirmwareImage(const std::filesystem::path& outputPath, FirmwareHeaderBytes& header,
                        const FirmwareBuildInfo& info, const FirmwareBuildList& list,
                        const Messages& messages, Prompter& prompter) {
    // Lists that the header cannot describe, boot programs the readers would refuse and images
    // beyond the 32-bit offsets are refused before anything is created.
    for (int g = 1; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        if (GroupInputs(list, id).size() > kSectionGroups[g].slots) {
            prompter.ShowMessage(std::string("Too many ") + kSectionGroups[g].name +
                                     " inputs: an image holds at most " +
                                     std::to_string(kSectionGroups[g].slots) + ".",
                                 std::string(), MessageIcon::Error);
            return false;
        }
    }
    std::vector<OrderedInput> inputs = InputsInFileOrder(list);
    // inputs[0..2] are the first three boot entries, because InputsInFileOrder puts boot first, so
    // each failure shows the matching boot message.
    for (uint32_t i = 0; i < 3; ++i) {
        if (list.boot[i].size > BootLimit(i)) {
            ShowInputFailure(inputs[i], messages, prompter,
                             list.boot[i].path.string() + " holds " +
                                 std::to_string(list.boot[i].size) + " bytes; at most " +
                                 std::to_string(BootLimit(i)) + " fit an image.");
            return false;
        }
    }
    // The trailer starts at the data end rounded up to a block. For example, a data end of 20000
    // with 16384-byte blocks gives 32768.
    uint64_t dataEnd = kFirmwareHeaderSize;
    for (const auto& in : inputs) dataEnd += in.input->size;
    uint64_t trailerPos =
        (dataEnd + kFirmwareBlockSize - 1) / kFirmwareBlockSize * kFirmwareBlockSize;
    // The trailer block must also end within 32 bits, since its position is stored as a 32-bit
    // value and the file ends one block after it.
    if (trailerPos > 0xFFFFFFFFull - kFirmwareBlockSize) {
        prompter.ShowMessage("The inputs are too large for one firmware image.", std::string(),
                             MessageIcon::Error);
        return false;
    }

    BuildFirmwareHeader(header, info, list);

    // Discard drops the partial file, so a file already at outputPath stays in place.
    OutputFile out;
    if (!out.Open(outputPath)) {
        ShowWithDetail(prompter, messages.Text(msg::kOutputNotCreated), outputPath.string(),
                       MessageIcon::None);
        return false;
    }
    // An output failure clears `written` and ends the loop at the shared failure message below. An
    // input failure shows the input's own message instead.
    bool written = out.Write(header.data(), header.size());
    for (const auto& in : inputs) {
        if (!written) break;
        std::string detail;
        CopyResult r = CopyInput(*in.input, out, detail);
        if (r == CopyResult::InputFailed) {
            out.Discard();
            ShowInputFailure(in, messages, prompter, detail);
            return false;
        }
        written = r == CopyResult::Ok;
    }
    if (written) {
        std::vector<uint8_t> zeros(kFirmwareBlockSize, 0);
        // Pads with zeros to the block boundary; the position then equals the trailerPos computed
        // above.
        uint64_t pos = out.Position();
        if (pos % kFirmwareBlockSize != 0) {
            written = out.Write(zeros.data(), kFirmwareBlockSize - pos % kFirmwareBlockSize);
        }
        // The header is rewritten at 0 with the trailer position. The trailer block, made of the
        // header copy followed by zeros, is written at l, so the file length is l plus one block,
        // which ParseSectionTable requires.
        uint32_t l = static_cast<uint32_t>(out.Position());
        StoreLe32(header.data() + kHdrTrailerPos, l);
        std::memcpy(zeros.data(), header.data(), header.size());
        written = written && out.WriteAt(0, header.data(), header.size()) &&
                  out.WriteAt(l, zeros.data(), zeros.size());
    }
    if (!written || !out.Commit()) {
        out.Discard();
        ShowWithDetail(prompter, messages.Text(msg::kOutputNotCreated),
                       "Writing " + outputPath.string() + " failed.", MessageIcon::None);
        return false;
    }

    // The temporary boot programs are deleted in order; the first failure ends the deletions and
    // makes the generation count as failed, although the image is in place.
    for (uint32_t i = 0; i < 3; ++i) {
        std::error_code ec;
        // remove also returns false when the file no longer exists. These three paths are deleted
        // after every successful write, whatever list is passed.
        if (!std::filesystem::remove(list.boot[i].path, ec)) {
            prompter.ShowMessage("The image was written, but the temporary boot program " +
                                     list.boot[i].path.string() + " could not be deleted.",
                                 std::string(), MessageIcon::Warning);
            return false;
        }
    }
    return true;
}

// The tag is not decoded. BCD words above 0x9999 come back as 65535.
FirmwareHeaderInfo DecodeFirmwareHeader(const FirmwareHeaderBytes& header) {
    const uint8_t* h = header.data();
    FirmwareHeaderInfo info;
    info.year = DecodeBcd16(LoadLe16(h + kHdrYear));
    info.month = DecodeBcdByte(h[kHdrMonth]);
    info.day = DecodeBcdByte(h[kHdrDay]);
    info.major = DecodeBcd16(LoadLe16(h + kHdrMajor));
    info.minor = DecodeBcd16(LoadLe16(h + kHdrMinor));
    info.sub = DecodeBcd16(LoadLe16(h + kHdrSub));
    info.code = DecodeBcd16(LoadLe16(h + kHdrCode));
    info.vendor = LoadText(header, kHdrVendor);
    info.model = LoadText(header, kHdrModel);
    return info;
}

namespace {

// Reads the header from position 0 and the length of the stream. False when either fails.
bool ReadHeaderAndLength(std::istream& image, FirmwareHeaderBytes& header, uint64_t& length) {
    // Clearing first lets a stream left in a failed state still seek. The length is taken from the
    // end position.
    image.clear();
    image.seekg(0, std::ios::end);
    std::streamoff end = image.tellg();
    if (!image || end < 0) return false;
    length = static_cast<uint64_t>(end);
    image.seekg(0, std::ios::beg);
    image.read(reinterpret_cast<char*>(header.data()), header.size());
    // A file shorter than the header gives false.
    return static_cast<size_t>(image.gcount()) == header.size();
}

bool HasMagic(const FirmwareHeaderBytes& header) {
    return std::memcmp(header.data() + kHdrMagic, kFirmwareMagic, sizeof kFirmwareMagic) == 0;
}

}  // namespace

// Gives nullopt for an empty or unopenable path, a short file, a length that is not a block
// multiple or a missing magic. The trailer position and sections are not checked.
std::optional<FirmwareHeaderInfo> ReadFirmwareHeader(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    FirmwareHeaderBytes header{};
    uint64_t length = 0;
    if (!ReadHeaderAndLength(in, header, length)) return std::nullopt;
    if (length % kFirmwareBlockSize != 0 || !HasMagic(header)) return std::nullopt;
    return DecodeFirmwareHeader(header);
}

// Checks run in a fixed order: magic, length, trailer position, then each group's count and
// entries; the first failure is returned.
Checked<SectionTable> ParseSectionTable(const FirmwareHeaderBytes& header, uint64_t fileLength) {
    const uint8_t* h = header.data();
    SectionTable out;
    out.fileLength = fileLength;
    out.trailerPosition = LoadLe32(h + kHdrTrailerPos);
    if (!HasMagic(header)) {
        return Problem{"the header does not end with the magic \"VeloraFW\""};
    }
    if (fileLength % kFirmwareBlockSize != 0) {
        return Problem{"the file length " + std::to_string(fileLength) +
                       " is not a multiple of 16384"};
    }
    uint64_t l = out.trailerPosition;
    // The trailer must be the last block. For example, with 16384-byte blocks a file of 49152
    // bytes needs l = 32768.
    if (l < kFirmwareBlockSize || l % kFirmwareBlockSize != 0 ||
        l + kFirmwareBlockSize != fileLength) {
        return Problem{"the trailer position " + std::to_string(l) +
                       " does not match the file length " + std::to_string(fileLength)};
    }
    for (int g = 0; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        const SectionGroupLayout& layout = kSectionGroups[g];
        SectionGroup& group = out.groups[g];
        group.count = LoadLe32(h + layout.headerOffset);
        // Boot needs exactly kBootEntryCount entries; other groups accept any count up to their
        // slots, zero included.
        bool countOk = id == SectionGroupId::Boot ? group.count == kBootEntryCount
                                                  : group.count <= layout.slots;
        if (!countOk) {
            return Problem{std::string("the ") + layout.name + " group count " +
                           std::to_string(group.count) +
                           (id == SectionGroupId::Boot
                                ? " is not 4"
                                : " exceeds its " + std::to_string(layout.slots) + " slots")};
        }
        for (uint32_t i = 0; i < group.count; ++i) {
            SectionEntry e{LoadLe32(h + SectionEntryOffset(id, i)),
                           LoadLe32(h + SectionEntryOffset(id, i) + 4)};
            std::string where = std::string(layout.name) + " entry " + std::to_string(i) +
                                " (offset " + std::to_string(e.offset) + ", size " +
                                std::to_string(e.size) + ")";
            // The sum is taken in 64 bits, so an offset near 2^32 plus its size cannot wrap past
            // the check; each entry must lie between the header end and the trailer.
            if (e.offset < kFirmwareHeaderSize || uint64_t{e.offset} + e.size > l) {
                return Problem{where + " lies outside the section data (512 to " +
                               std::to_string(l) + ")"};
            }
            if (id == SectionGroupId::Boot && i < 3 && e.size > BootLimit(i)) {
                return Problem{where + " is larger than " + std::to_string(BootLimit(i)) +
                               " bytes"};
            }
            group.entries.push_back(e);
        }
    }
    return out;
}

// The header is filled even when parsing then fails.
Checked<SectionTable> ReadSectionTable(std::istream& image, FirmwareHeaderBytes& header) {
    uint64_t length = 0;
    if (!ReadHeaderAndLength(image, header, length))
        return Problem{"the file is too short for a firmware header"};
    return ParseSectionTable(header, length);
}

Checked<SectionTable> ReadSectionTable(const std::filesystem::path& path,
                                       FirmwareHeaderBytes& header) {
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) return Problem{"cannot open " + path.string()};
    return ReadSectionTable(in, header);
}

// Sections must follow one another with no gap, from the header end, in group order, as
// BuildFirmwareHeader lays them out; the data end is not compared with the trailer position.
std::optional<Problem> CheckContiguousSections(const SectionTable& table) {
    uint64_t next = kFirmwareHeaderSize;
    for (int g = 0; g < kSectionGroupCount; ++g) {
        const SectionGroup& group = table.groups[g];
        for (size_t i = 0; i < group.entries.size(); ++i) {
            if (group.entries[i].offset != next) {
                return Problem{std::string(kSectionGroups[g].name) + " entry " + std::to_string(i) +
                               " starts at " + std::to_string(group.entries[i].offset) +
                               " instead of " + std::to_string(next)};
            }
            next += group.entries[i].size;
        }
    }
    return std::nullopt;
}

// The count is written as stored, not clamped. Entries are written up to the smaller of their
// number, the count and the slots, and the remaining slots are zeroed. The magic and the span
// before it are left untouched.
void StoreSectionTable(FirmwareHeaderBytes& header, const SectionTable& table) {
    uint8_t* h = header.data();
    for (int g = 0; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        const SectionGroup& group = table.groups[g];
        StoreLe32(h + kSectionGroups[g].headerOffset, group.count);
        for (uint32_t i = 0; i < kSectionGroups[g].slots; ++i) {
            SectionEntry e =
                i < group.entries.size() && i < group.count ? group.entries[i] : SectionEntry{};
            StoreLe32(h + SectionEntryOffset(id, i), e.offset);
            StoreLe32(h + SectionEntryOffset(id, i) + 4, e.size);
        }
    }
    StoreLe32(h + kHdrTrailerPos, table.trailerPosition);
}

}  // namespace qirvo
