// 24-bit Windows BMP files: the two headers as the UI replacement reads them, the conversion of
// their pixels to RGB565, and the writer used when images are exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qirvo {

// The 14-byte file header and the first 40 bytes of the information header.
inline constexpr size_t kBmpHeadersSize = 54;

struct BmpHeader {
    uint32_t fileSize = 0;     // as the file header records it
    uint32_t pixelOffset = 0;  // P: where the pixel rows start
    uint32_t width = 0;        // W, taken as unsigned
    uint32_t height = 0;       // H, taken as unsigned (a top-down file's negative height is huge)
    uint16_t bitCount = 0;     // read, not tested
    uint32_t compression = 0;  // read, not tested
    uint32_t imageSize = 0;    // D
};

// `p` holds at least kBmpHeadersSize bytes; the caller has checked the "BM" mark.
BmpHeader ParseBmpHeader(const uint8_t* p);

// The image size the conversion works with: the header's, or the file length minus 54 when the
// header gives 0.
uint64_t EffectiveImageSize(const BmpHeader& header, uint64_t fileLength);

enum class BmpLayout { Ok, ImageSizeTooSmall, PastEnd };

// Checks what the conversion will read against the file: an image size below 3 x W x H (which
// would give a negative row padding) and rows reaching past the end of the file are refused.
BmpLayout CheckBmpLayout(const BmpHeader& header, uint64_t imageSize, uint64_t fileLength);

// Appends exactly W x H RGB565 pixels, top row first. Rows of a width that is not a multiple of 4
// carry (D - 3 x W x H) / H pad bytes each, computed from the image size D; a width that is a
// multiple of 4 has no padding. `file` is the whole BMP file; CheckBmpLayout has passed.
void ConvertBmpToRgb565(const std::vector<uint8_t>& file, const BmpHeader& header,
                        uint64_t imageSize, std::vector<uint8_t>& out);

// A standard bottom-up 24-bit BMP (40-byte information header, rows padded to 4 bytes) from
// `rgb`: width x height pixels, red, green, blue, top row first.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace qirvo
