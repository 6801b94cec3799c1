// 24-bit Windows BMP files: the two headers as the UI replacement reads them, the conversion of
// their pixels to RGB565, and the writer used when images are exported. Files are read through a
// stream, header first and then only the pixel rows the header describes, so the size of a file
// never decides how much memory is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "editors/file_io.h"

namespace qirvo {

// The 14-byte file header and the first 40 bytes of the information header.
inline constexpr size_t kBmpHeadersSize = 54;
inline constexpr size_t kBmpFileHeaderSize = 14;

struct BmpHeader {
    uint32_t fileSize = 0;     // as the file header records it
    uint32_t pixelOffset = 0;  // P: where the pixel rows start
    uint32_t infoSize = 0;     // size of the information header (40, 108, 124)
    uint32_t width = 0;        // W, taken as unsigned
    uint32_t height = 0;       // H, taken as unsigned (a top-down file's negative height is huge)
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // 0: uncompressed (BI_RGB)
    uint32_t imageSize = 0;    // D
};

// `p` holds at least kBmpHeadersSize bytes; the caller has checked the "BM" mark.
BmpHeader ParseBmpHeader(const uint8_t* p);

// The conversion reads 3 bytes per pixel, blue, green, red: only an uncompressed 24-bit file
// whose pixel data lies behind its two headers holds that. Any other file would come out in
// other colours. nullopt when the file is such a file, otherwise why not (for a message).
std::optional<Problem> Rgb24Problem(const BmpHeader& header);

// The image size the conversion works with: the header's, or the file length minus 54 when the
// header gives 0.
uint64_t EffectiveImageSize(const BmpHeader& header, uint64_t fileLength);

enum class BmpLayout { Ok, ImageSizeTooSmall, PastEnd };

// Checks what the conversion will read against the file: an image size below 3 x W x H (which
// would give a negative row padding) and rows reaching past the end of the file are refused.
BmpLayout CheckBmpLayout(const BmpHeader& header, uint64_t imageSize, uint64_t fileLength);

// The checks of a new image file before its pixels are converted, in this order: the "BM" mark
// and room for both headers, an uncompressed 24-bit layout (Rgb24Problem), a size within the
// screen (width and height compared as unsigned numbers), a size a UI image can hold (at most
// 65535 each), an image size of at least 3 x W x H, and rows that end inside the file. Only the
// headers are read. `out` receives the header and the image size to convert with.
enum class BmpCheck {
    Ok,
    NotBmp,
    NotRgb24,
    LargerThanScreen,
    TooLarge,
    ImageSizeTooSmall,
    PastEnd
};
struct CheckedBmp {
    BmpHeader header;
    uint64_t imageSize = 0;
    std::string rgb24Problem;  // for NotRgb24
};
BmpCheck CheckBmpFile(std::FILE* bmp, uint32_t screenWidth, uint32_t screenHeight, CheckedBmp& out);

// Hands exactly W x H RGB565 pixels, top row first, to `out`, one row at a time. Rows of a width
// that is not a multiple of 4 carry (D - 3 x W x H) / H pad bytes each, computed from the image
// size D; a width that is a multiple of 4 has no padding. CheckBmpLayout has passed for the
// file's length. False when a read fails (the file changed) or `out` refuses.
bool ConvertBmpToRgb565(std::FILE* bmp, const BmpHeader& header, uint64_t imageSize,
                        const editors::ByteSink& out);

// A standard bottom-up 24-bit BMP (40-byte information header, rows padded to 4 bytes) of
// width x height pixels. `row(y, rgb)` fills row y (0 = top) with red, green, blue triples; the
// rows are asked for bottom row first, in file order, and handed to `out` with the headers in
// front. False when `row` or `out` fails.
using BmpRowSource = std::function<bool(uint32_t y, uint8_t* rgb)>;
bool WriteBmp24(uint32_t width, uint32_t height, const BmpRowSource& row,
                const editors::ByteSink& out);

// The same file in memory from `rgb`: width x height pixels, red, green, blue, top row first.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace qirvo
