// The system parameter block: the 72-byte defaults a player starts with, stored inside the system
// code of a firmware image, its fields and value lists, and the rewrite of an image with a new
// block.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

class Prompter;

inline constexpr uint32_t kParamWordCount = 18;
inline constexpr uint32_t kParamBlockSize = 4 * kParamWordCount;
inline constexpr uint32_t kVolumeMax = 32;
inline constexpr uint32_t kDefaultVolume = 15;

// Eighteen little-endian 32-bit words. Words 0, 1 and 8 have no field of their own.
struct SystemParamBlock {
    std::array<uint32_t, kParamWordCount> words{};

    static SystemParamBlock Load(const uint8_t* p);
    void Store(uint8_t* p) const;
};

// A named field of the block. List fields store the zero-based position of an item of their
// list; the volume is a plain number from 0 to 32.
struct ParamField {
    const char* name;                // "DefaultLanguage", "Volume", ... "UISetInex"
    uint32_t word;                   // index in the block
    int listId;                      // the page's drop-down list; 0 for the volume
    const char* missingText;         // the Submit message when the list has no valid selection
    std::vector<std::string> items;  // the value list; empty for the volume and the UI set
    uint32_t defaultValue;
};

// The fifteen named fields in block order (which is also the order Submit checks them in).
const std::vector<ParamField>& ParamFields();
const ParamField* FindParamField(std::string_view name);
bool IsUiSetField(const ParamField& field);

// The items of a field's list. The UI set list holds "1" to "U" for an image with U UI
// resources, and the single item "0" before an image is opened (uiCount nullopt).
std::vector<std::string> ParamItems(const ParamField& field, std::optional<uint32_t> uiCount);

// The block the page shows after start-up and Reset: every list at its default, volume 15,
// words 0, 1 and 8 zero.
SystemParamBlock DefaultParamBlock();

// Where the block of an image lies and what it holds now.
struct ParamImageInfo {
    uint64_t systemCodeOffset = 0;
    uint64_t systemCodeSize = 0;
    uint32_t x = 0;                // the word at system code bytes 4 to 7
    uint64_t blockOffset = 0;      // in the file: system code offset + 8 + 32 x X
    uint32_t uiCount = 0;          // header 0x148
    uint16_t subVersion = 0;       // header word 0x008 as stored
    uint64_t trailerPosition = 0;  // L
    SystemParamBlock block;
};

// Reads the header and the block of an image. Refuses, with a message, an image that cannot be
// opened, a UI count above 10, a system code inside the header, outside the file or shorter than
// 512 bytes, and an X that puts the block outside the system code.
std::optional<ParamImageInfo> ReadParamImage(const std::filesystem::path& path, Prompter& prompter);

// The checks of Submit on the paths and the block, in its order: old path, new path, the two
// naming one file, then every list field holding a position of its list (UI set: 0 to
// uiCount - 1). Shows the first failure in an "Error" box. With `stored`, the block the old image
// holds, a value outside its list that nobody changed is named with its field and value instead
// of asking to select a list item.
bool CheckParamSubmit(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                      const SystemParamBlock& block, uint32_t uiCount, Prompter& prompter,
                      const SystemParamBlock* stored = nullptr);

// Writes `newPath` as a copy of `oldPath` whose block is `block` (words 0, 1 and 8 keep the old
// image's values) and whose sub version word, at 0x008 and in the trailer copy, is one higher
// (as a 16-bit number, not as decimal digits). The new image is written completely through a
// temporary file first; only then are the old image's two sub version words raised in place.
// Refuses, before anything is written, both paths naming one file and an old image that is not
// consistent (section table, L and trailer copy as the image reader checks them): only then do
// both header copies and the system code lie where the rewrite changes them. `newSubVersion`
// receives the raised word.
bool WriteParamImage(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                     const SystemParamBlock& block, Prompter& prompter,
                     uint16_t* newSubVersion = nullptr);

}  // namespace qirvo
