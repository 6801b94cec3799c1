/*
 * Reads and rewrites the system parameter block of a firmware image. ReadParamImage measures the
 * file, loads its first 512 bytes and has LocateParamBlock follow the system code entry and the
 * word X to the block, returning a ParamImageInfo. ParamFields is one static table that
 * ParamItems, DefaultParamBlock and CheckParamSubmit all walk. WriteParamImage checks the old
 * image's consistency and locates the block again. It then copies the image to the new path,
 * patching the block and both sub version words chunk by chunk. Only after that output is
 * committed are the old image's two sub version words raised in place.
 */
#include "editors/system_params.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/guarded.h"
#include "common/output_file.h"
#include "common/prompter.h"
#include "editors/editor_messages.h"
#include "editors/file_io.h"
#include "editors/image_consistency.h"
#include "editors/image_header_fields.h"

namespace qirvo {

using editors::FilePtr;

namespace {

// The block lies at system code byte 8 + 32 x X, X being the word at system code bytes 4 to 7.
constexpr uint64_t kBlockBase = 8;
constexpr uint64_t kBlockStride = 32;
// System code shorter than this is refused before X is read, so bytes 4 to 7 always lie inside it.
constexpr uint64_t kShortestSystemCode = 512;

void ShowError(Prompter& prompter, const char* text) {
    prompter.ShowMessage(text, msg::kErrorCaption, MessageIcon::Error);
}

// The first 512 bytes of an image into `header` (a shorter file leaves the rest zero; its system
// code then lies outside it), and its length; nullopt when the file cannot be measured.
std::optional<uint64_t> ReadHeader(std::FILE* f, editors::HeaderBytes& header) {
    header.fill(0);
    const std::optional<uint64_t> length = editors::FileLength(f);
    // A failed seek counts as an unmeasurable file, so the header is never read from an unknown
    // position.
    if (!length || std::fseek(f, 0, SEEK_SET) != 0) return std::nullopt;
    size_t got = std::fread(header.data(), 1, header.size(), f);
    (void)got;
    return length;
}

// Fills the ParamImageInfo fields from the header before any check. It then refuses in turn a UI
// count above the limit, system code placement, system code length, a failed read of X and a block
// that does not fit; each refusal shows one message and yields nullopt.
std::optional<ParamImageInfo> LocateParamBlock(std::FILE* f, const editors::HeaderBytes& header,
                                               uint64_t length, Prompter& prompter) {
    ParamImageInfo info;
    info.uiCount = editors::UiCount(header);
    info.subVersion = LoadLe16(header.data() + kHdrSub);
    info.trailerPosition = LoadLe32(header.data() + kHdrTrailerPos);
    editors::SectionSpan code = editors::SystemCodeEntry(header);
    info.systemCodeOffset = code.offset;
    info.systemCodeSize = code.size;
    if (info.uiCount > kMaxUiResources) {
        prompter.Show(msg::kBadUiCount);
        return std::nullopt;
    }
    // The header is no system code: a block found there would be the header's own bytes.
    if (code.offset < kFirmwareHeaderSize || code.End() > length) {
        prompter.Show(msg::kSystemCodeOutside);
        return std::nullopt;
    }
    if (code.size < kShortestSystemCode) {
        prompter.Show(msg::kSystemCodeTooShort);
        return std::nullopt;
    }
    uint8_t word[4];
    // The two checks above put bytes 4 to 7 inside the file; a failed read is still reported as
    // system code outside it.
    if (!editors::ReadAt(f, code.offset + 4, word, sizeof word)) {
        prompter.Show(msg::kSystemCodeOutside);
        return std::nullopt;
    }
    info.x = LoadLe32(word);
    // X is 32-bit, so the offset stays below 2^37 and cannot wrap. Example: X = 3 gives 8 + 96 =
    // 104, and the 72-byte block then needs a system code of at least 176 bytes.
    uint64_t inCode = kBlockBase + kBlockStride * info.x;
    if (inCode + kParamBlockSize > code.size) {
        prompter.Show(msg::kParamBlockOutside);
        return std::nullopt;
    }
    info.blockOffset = code.offset + inCode;
    uint8_t raw[kParamBlockSize];
    if (!editors::ReadAt(f, info.blockOffset, raw, sizeof raw)) {
        prompter.Show(msg::kParamBlockOutside);
        return std::nullopt;
    }
    info.block = SystemParamBlock::Load(raw);
    return info;
}

// Decimal strings from `from` to `to` inclusive: Numbers(1, 5) gives "1" to "5"; from greater than
// to gives an empty list.
std::vector<std::string> Numbers(uint32_t from, uint32_t to) {
    std::vector<std::string> items;
    for (uint32_t i = from; i <= to; ++i) items.push_back(std::to_string(i));
    return items;
}

}  // namespace

// Word i comes from bytes 4i to 4i + 3, little-endian; `p` must hold kParamBlockSize (72) bytes,
// and Store writes the same layout back.
SystemParamBlock SystemParamBlock::Load(const uint8_t* p) {
    SystemParamBlock b;
    for (uint32_t i = 0; i < kParamWordCount; ++i) b.words[i] = LoadLe32(p + 4 * i);
    return b;
}

void SystemParamBlock::Store(uint8_t* p) const {
    for (uint32_t i = 0; i < kParamWordCount; ++i) StoreLe32(p + 4 * i, words[i]);
}

// Built on the first call and kept for the program's life, so FindParamField can hand out pointers
// into it. Each entry gives name, word index, list id, the missing-selection message, the items
// and the default position.
const std::vector<ParamField>& ParamFields() {
    static const std::vector<ParamField> fields = {
        {"DefaultLanguage",
         2,
         1110,
         "Please select the system default language!",
         {"Simplified Chinese",
          "Traditional Chinese",
          "English",
          "Korean",
          "Japanese",
          "Spanish",
          "French",
          "German",
          "Italian",
          "Portuguese",
          "Russian",
          "Swedish",
          "Thai",
          "Polish",
          "Denish",
          "Hollands",
          "Greek",
          "Czechic",
          "Turkish",
          "Hebrew",
          "Arabic"},
         0},
        {"Volume", 3, 0, nullptr, {}, kDefaultVolume},
        {"BackLightMode",
         4,
         1111,
         "Please select the BackLight Mode!",
         {"Normal", "Power Save"},
         0},
        {"BackLightLevel", 5, 1112, "Please select the BackLight Level!", Numbers(1, 5), 2},
        {"BackLightTime",
         6,
         1113,
         "Please select the BackLight Time!",
         {"5 s", "10 s", "15 s", "20 s", "30 s", "Always On"},
         5},
        {"SetPowerOffTime",
         7,
         1114,
         "Please select the SetPowerOffTime!",
         {"OFF", "10 Minute", "15 Minute", "30 Minute", "60 Minute", "120 Minute"},
         0},
        {"MusicRepMode",
         9,
         1116,
         "Please select the MusicRepMode!",
         {"Once", "Repeat Once", "Folder Once", "Folder Repeat", "All Once", "All Repeat", "Intro"},
         5},
        {"MusicPlayOrder", 10, 1117, "Please select the MusicPlayOrder!", {"Order", "Shuffle"}, 0},
        {"MusicEqSel",
         11,
         1118,
         "Please select the MusicEqSel!",
         {"Normal", "MS PlayFX", "Rock", "Pop", "Classic", "Bass", "Jazz", "User EQ"},
         0},
        {"MusicPlayFxSel",
         12,
         1119,
         "Please select the MusicPlayFxSel!",
         {"3D HeadPhone", "Pure Bass"},
         0},
        {"FMArea",
         13,
         1120,
         "Please select the FMArea!",
         {"China", "Europe", "Japan", "U.S.A."},
         0},
        {"FMStereo", 14, 1121, "Please select the FMStereo!", {"Off", "On"}, 0},
        {"PicAutoPlayTime",
         15,
         1124,
         "Please select the PicAutoPlayTime!",
         {"2 s", "4 s", "6 s", "8 s", "10 s"},
         2},
        {"TextAutoPlayTime", 16, 1126, "Please select the TextAutoPlayTime!", Numbers(1, 5), 2},
        {"UISetInex", 17, 1127, "Please select the UISetInex!", {}, 0},
    };
    return fields;
}

// Exact, case-sensitive match on the name; nullptr for a name not in the table.
const ParamField* FindParamField(std::string_view name) {
    for (const ParamField& field : ParamFields())
        if (name == field.name) return &field;
    return nullptr;
}

// In the table only the UISetInex entry carries list id 1127; its items come from the image's UI
// count, not from the table.
bool IsUiSetField(const ParamField& field) {
    return field.listId == 1127;
}

// Example: uiCount 3 gives "1", "2", "3", so stored position 0 stands for item "1". uiCount 0
// gives an empty list, and no uiCount gives the single "0".
std::vector<std::string> ParamItems(const ParamField& field, std::optional<uint32_t> uiCount) {
    if (!IsUiSetField(field)) return field.items;
    if (!uiCount) return {"0"};
    return *uiCount == 0 ? std::vector<std::string>{} : Numbers(1, *uiCount);
}

// Each field writes its default into its own word; words no field names keep the zero of the
// array's initialiser.
SystemParamBlock DefaultParamBlock() {
    SystemParamBlock block;
    for (const ParamField& field : ParamFields()) block.words[field.word] = field.defaultValue;
    return block;
}

std::optional<ParamImageInfo> ReadParamImage(const std::filesystem::path& path,
                                             Prompter& prompter) {
    using Result = std::optional<ParamImageInfo>;
    // The lambda runs under RunGuarded with nullopt as the fallback result; a failed open and an
    // unmeasurable file show the same message.
    return RunGuarded(prompter, Result(), [&]() -> Result {
        FilePtr f = editors::OpenFile(path, "rb");
        editors::HeaderBytes header;
        const std::optional<uint64_t> length = f ? ReadHeader(f.get(), header) : std::nullopt;
        if (!length) {
            prompter.Show(msg::kOpenOldFirwareFailed);
            return std::nullopt;
        }
        return LocateParamBlock(f.get(), header, *length, prompter);
    });
}

bool CheckParamSubmit(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                      const SystemParamBlock& block, uint32_t uiCount, Prompter& prompter,
                      const SystemParamBlock* stored) {
    if (oldPath.empty()) {
        ShowError(prompter, msg::kSelectOldFirmware);
        return false;
    }
    if (newPath.empty()) {
        ShowError(prompter, msg::kSelectNewFirmware);
        return false;
    }
    // Textual equality is tested first; IsSameFile then catches two different spellings of one
    // file.
    if (oldPath.native() == newPath.native() || IsSameFile(oldPath, newPath)) {
        ShowError(prompter, msg::kParamSameFile);
        return false;
    }
    for (const ParamField& field : ParamFields()) {
        // List id 0 marks the volume, which has no list to check.
        if (field.listId == 0) continue;
        // Example: BackLightTime has six items, so 0 to 5 pass and 6 fails. With uiCount 0 every
        // UI set value fails.
        uint64_t count = IsUiSetField(field) ? uiCount : field.items.size();
        const uint32_t value = block.words[field.word];
        if (value < count) continue;
        if (stored != nullptr && stored->words[field.word] == value) {
            // Nobody chose this value: the old image holds it.
            std::string list = count == 0 ? std::string("its list is empty")
                                          : "its list holds 0 to " + std::to_string(count - 1);
            // Example: FMArea stored as 7 reads "its list holds 0 to 3". Only the first failing
            // field in table order is reported.
            prompter.ShowMessage("The old firmware stores " + std::string(field.name) + " = " +
                                     std::to_string(value) + ", which is not in its list (" + list +
                                     "); choose a value for " + field.name + "!",
                                 msg::kErrorCaption, MessageIcon::Error);
        } else {
            // Without `stored`, or when the value differs from it, the field's own
            // missing-selection text is shown.
            ShowError(prompter, field.missingText);
        }
        return false;
    }
    return true;
}

namespace {

// The same-file check is repeated here because the old image is opened for update below.
bool WriteParamImageUnguarded(const std::filesystem::path& oldPath,
                              const std::filesystem::path& newPath, const SystemParamBlock& block,
                              Prompter& prompter, uint16_t* newSubVersion) {
    if (oldPath.native() == newPath.native() || IsSameFile(oldPath, newPath)) {
        ShowError(prompter, msg::kParamSameFile);
        return false;
    }
    // Opened for update because its sub version words are rewritten after the new image is
    // committed.
    FilePtr old = editors::OpenFile(oldPath, "r+b");
    editors::HeaderBytes header;
    const std::optional<uint64_t> length = old ? ReadHeader(old.get(), header) : std::nullopt;
    if (!length) {
        prompter.Show(msg::kOpenOldFirwareFailed);
        return false;
    }
    // The old image is changed in place at 0x008 and at L + 0x008: only an image whose L is
    // the trailer of a consistent layout may be touched, and only an image whose system code
    // lies between its header and its trailer gives a block worth writing.
    if (Checked<SectionTable> table = editors::CheckConsistentImage(old.get(), header); !table) {
        prompter.Show(std::string(msg::kInconsistentImagePrefix) + table.reason() + ".");
        return false;
    }
    // The block is located again in the file now open, so the offsets patched belong to this file
    // and not to an earlier read.
    auto info = LocateParamBlock(old.get(), header, *length, prompter);
    if (!info) return false;

    // The words the page has no field for keep what the image holds.
    SystemParamBlock written = block;
    for (uint32_t word : {0u, 1u, 8u}) written.words[word] = info->block.words[word];
    uint8_t blockBytes[kParamBlockSize];
    written.Store(blockBytes);
    // The 16-bit cast wraps: a stored 0xFFFF becomes 0.
    const uint16_t sub = static_cast<uint16_t>(info->subVersion + 1);
    uint8_t subBytes[2];
    StoreLe16(subBytes, sub);

    // Each patch replaces `size` bytes at file offset `at` with `data`; a patch may fall in any
    // chunk or straddle two.
    struct Patch {
        uint64_t at;
        const uint8_t* data;
        uint64_t size;
    };
    // The block lies inside the system code, which lies between the two header copies.
    const Patch patches[] = {
        {kHdrSub, subBytes, sizeof subBytes},
        {info->trailerPosition + kHdrSub, subBytes, sizeof subBytes},
        {info->blockOffset, blockBytes, sizeof blockBytes},
    };

    OutputFile out;
    if (!out.Open(newPath)) {
        prompter.Show(msg::kOpenNewFirwareFailed);
        return false;
    }
    // File offset of the first byte of the chunk being handled.
    uint64_t position = 0;
    std::vector<uint8_t> piece;
    bool ok = editors::CopyRange(old.get(), 0, *length, [&](const uint8_t* data, size_t size) {
        // The chunk is copied because CopyRange hands it over read-only.
        piece.assign(data, data + size);
        for (const Patch& p : patches) {
            // Overlap of patch and chunk. For a chunk at 4096 of 4096 bytes and the patch at 8 of
            // 2 bytes, from = 4096 and to = 10, so nothing changes; in the chunk at 0, bytes 8 and
            // 9 are replaced.
            uint64_t from = std::max(p.at, position);
            uint64_t to = std::min(p.at + p.size, position + size);
            for (uint64_t i = from; i < to; ++i) piece[i - position] = p.data[i - p.at];
        }
        position += size;
        return out.Write(piece.data(), piece.size());
    });
    if (!ok || !out.Commit()) {
        prompter.Show(msg::kCannotWriteNewFirmware);
        return false;
    }

    // The new image is complete; now the old one gets the same sub version.
    ok = editors::WriteAt(old.get(), patches[0].at, subBytes, sizeof subBytes) &&
         editors::WriteAt(old.get(), patches[1].at, subBytes, sizeof subBytes);
    // The file is closed whether or not the writes succeeded, and a failed close also counts as
    // failure.
    ok = (std::fclose(old.release()) == 0) && ok;
    if (!ok) {
        // Here the new image already carries the raised sub version while the old one may not.
        prompter.Show(msg::kOldSubVersionNotWritten);
        return false;
    }
    // Filled only on full success.
    if (newSubVersion != nullptr) *newSubVersion = sub;
    return true;
}

}  // namespace

bool WriteParamImage(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                     const SystemParamBlock& block, Prompter& prompter, uint16_t* newSubVersion) {
    // RunGuarded gets false as its fallback result.
    return RunGuarded(prompter, false, [&] {
        return WriteParamImageUnguarded(oldPath, newPath, block, prompter, newSubVersion);
    });
}

}  // namespace qirvo
