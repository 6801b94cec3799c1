// Constants and the image entry of the UI image resource format, shared by the editors and the
// sample generator.
//
// A UI image resource: a 32-byte header (image count at byte 16, the rest carried over
// unchanged), one 16-byte entry per image, a gap that may be empty, the RGB565 pixels of every
// image back to back in image order, and whatever follows them; its last 22 bytes are the trailer,
// whose bytes 6 to 21 carry the signature.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace qirvo {

// The 16 bytes every valid UI image resource carries at bytes 6 to 21 of its 22-byte trailer.
inline constexpr std::array<uint8_t, 16> kUiResourceSignature = {
    'V', 'e', 'l', 'o', 'r', 'a', 'U', 'I', 'R', 'e', 's', 'o', 'u', 'r', 'c', 'e'};
inline constexpr uint32_t kUiResourceTrailerSize = 22;
inline constexpr uint32_t kUiSignatureInTrailer = 6;

inline constexpr uint32_t kUiResourceHeaderSize = 32;
inline constexpr uint32_t kUiImageCountOffset = 16;
inline constexpr uint32_t kUiImageEntrySize = 16;
// The editors keep the size of at most this many images (what the tool can show and replace).
inline constexpr uint32_t kMaxUiImages = 999;

// One image of the table.
struct UiImageEntry {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t param1 = 0;  // carried with the image, never interpreted
    uint16_t param2 = 0;
    uint32_t dataSize = 0;    // width x height x 2
    uint32_t dataOffset = 0;  // from the start of the resource

    static UiImageEntry Load(const uint8_t* p) {
        return {LoadLe16(p),     LoadLe16(p + 2), LoadLe16(p + 4),
                LoadLe16(p + 6), LoadLe32(p + 8), LoadLe32(p + 12)};
    }
    void Store(uint8_t* p) const {
        StoreLe16(p, width);
        StoreLe16(p + 2, height);
        StoreLe16(p + 4, param1);
        StoreLe16(p + 6, param2);
        StoreLe32(p + 8, dataSize);
        StoreLe32(p + 12, dataOffset);
    }
    // The pixel bytes the tool counts for the image (width x height x 2).
    uint64_t PixelBytes() const { return uint64_t{width} * height * 2; }
};

}  // namespace qirvo
