/*
 * Checks 24-bit uncompressed BMP files, converts their pixels to RGB565 and writes 24-bit BMP
 * files from RGB rows. CheckBmpFile rejects other formats and images larger than the screen,
 * settles the pixel data size and checks that every row lies inside the file; ConvertBmpToRgb565
 * then takes the header and size it filled in. Both directions work row by row through callbacks,
 * turning the file's bottom-up, blue-first rows into top-down, red-first ones and back.
 */
#include "editors/bmp_file.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "editors/pixel_format.h"

namespace qirvo {
namespace {

// Derives the padding from the declared pixel data size rather than from 4-byte alignment: width
// 5, height 2 and image size 32 give 30 pixel bytes and (32 - 30) / 2 = 1. The image size must be
// at least the pixel bytes, as CheckBmpLayout ensures.
uint64_t RowPadding(const BmpHeader& h, uint64_t imageSize) {
    if (h.width % 4 == 0 || h.height == 0) return 0;
    uint64_t pixelBytes = uint64_t{3} * h.width * h.height;
    return (imageSize - pixelBytes) / h.height;
}

}  // namespace

// Reads little-endian fields at fixed offsets in the file header and the information header after
// it; p must hold kBmpHeadersSize bytes.
BmpHeader ParseBmpHeader(const uint8_t* p) {
    BmpHeader h;
    h.fileSize = LoadLe32(p + 2);
    h.pixelOffset = LoadLe32(p + 10);
    h.infoSize = LoadLe32(p + 14);
    h.width = LoadLe32(p + 18);
    h.height = LoadLe32(p + 22);
    h.bitCount = LoadLe16(p + 28);
    h.compression = LoadLe32(p + 30);
    h.imageSize = LoadLe32(p + 34);
    return h;
}

std::optional<Problem> Rgb24Problem(const BmpHeader& header) {
    if (header.bitCount != 24 || header.compression != 0) {
        return Problem{"bit count " + std::to_string(header.bitCount) + ", compression " +
                       std::to_string(header.compression)};
    }
    // A core header (12 bytes) has 16-bit sizes elsewhere; pixels inside the headers are none.
    if (header.infoSize < kBmpHeadersSize - kBmpFileHeaderSize ||
        header.pixelOffset < uint64_t{kBmpFileHeaderSize} + header.infoSize) {
        return Problem{"information header of " + std::to_string(header.infoSize) +
                       " bytes, pixel data at " + std::to_string(header.pixelOffset)};
    }
    return std::nullopt;
}

// A zero image size means the pixel data is taken to fill the file after the headers; a file
// shorter than the headers gives 0.
uint64_t EffectiveImageSize(const BmpHeader& header, uint64_t fileLength) {
    if (header.imageSize != 0) return header.imageSize;
    return fileLength >= kBmpHeadersSize ? fileLength - kBmpHeadersSize : 0;
}

BmpLayout CheckBmpLayout(const BmpHeader& header, uint64_t imageSize, uint64_t fileLength) {
    uint64_t rowBytes = uint64_t{3} * header.width;
    // Checked before the empty-image case, so a zero width or height passes with any size.
    if (imageSize < rowBytes * header.height) return BmpLayout::ImageSizeTooSmall;
    if (header.height == 0 || rowBytes == 0) return BmpLayout::Ok;
    // Example: width 5, height 2, image size 32 and pixel data at 100 give padding 1 and end 100 +
    // 16 + 15 = 131, so a 131-byte file is enough.
    uint64_t pad = RowPadding(header, imageSize);
    // The last row's padding is never read.
    uint64_t end = header.pixelOffset + (rowBytes + pad) * (header.height - 1) + rowBytes;
    return end <= fileLength ? BmpLayout::Ok : BmpLayout::PastEnd;
}

BmpCheck CheckBmpFile(std::FILE* bmp, uint32_t screenWidth, uint32_t screenHeight,
                      CheckedBmp& out) {
    // Cleared first so a caller never sees fields left from an earlier check.
    out = CheckedBmp{};
    const std::optional<uint64_t> length = editors::FileLength(bmp);
    uint8_t head[kBmpHeadersSize];
    if (!length || !editors::ReadAt(bmp, 0, head, sizeof head) || head[0] != 'B' ||
        head[1] != 'M') {
        return BmpCheck::NotBmp;
    }
    out.header = ParseBmpHeader(head);
    const BmpHeader& h = out.header;
    if (std::optional<Problem> problem = Rgb24Problem(h)) {
        out.rgb24Problem = problem->reason;
        return BmpCheck::NotRgb24;
    }
    if (h.width > screenWidth || h.height > screenHeight) return BmpCheck::LargerThanScreen;
    // Reached only for a screen wider or taller than 0xFFFF, as the screen check comes first.
    if (h.width > 0xFFFF || h.height > 0xFFFF) return BmpCheck::TooLarge;
    out.imageSize = EffectiveImageSize(h, *length);
    switch (CheckBmpLayout(h, out.imageSize, *length)) {
        case BmpLayout::Ok:
            return BmpCheck::Ok;
        case BmpLayout::ImageSizeTooSmall:
            return BmpCheck::ImageSizeTooSmall;
        case BmpLayout::PastEnd:
            return BmpCheck::PastEnd;
    }
    return BmpCheck::PastEnd;
}

bool ConvertBmpToRgb565(std::FILE* bmp, const BmpHeader& header, uint64_t imageSize,
                        const editors::ByteSink& out) {
    const uint64_t w = header.width;
    const uint64_t h = header.height;
    if (w == 0 || h == 0) return true;  // an image without pixels
    const uint64_t stride = 3 * w + RowPadding(header, imageSize);
    std::vector<uint8_t> row(static_cast<size_t>(3 * w)), pixels(static_cast<size_t>(2 * w));
    // Each pass reads one stored row and hands the sink 2 * width bytes, top row first; a failed
    // read or sink returns false after earlier rows were already passed on.
    for (uint64_t y = 0; y < h; ++y) {
        // The file stores the bottom row first.
        if (!editors::ReadAt(bmp, header.pixelOffset + (h - 1 - y) * stride, row.data(),
                             row.size())) {
            return false;
        }
        for (uint64_t x = 0; x < w; ++x) {
            const uint8_t* p = row.data() + 3 * x;
            PackRgb565(p[2], p[1], p[0], pixels.data() + 2 * x);
        }
        if (!pixels.empty() && !out(pixels.data(), pixels.size())) return false;
    }
    return true;
}

bool WriteBmp24(uint32_t width, uint32_t height, const BmpRowSource& row,
                const editors::ByteSink& out) {
    const uint64_t rowBytes = uint64_t{3} * width;
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes and stride 16; the padding
    // stays zero because only the first rowBytes of line are ever written.
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    const uint64_t imageSize = stride * height;
    uint8_t p[kBmpHeadersSize] = {};
    p[0] = 'B';
    p[1] = 'M';
    StoreLe32(p + 2, static_cast<uint32_t>(kBmpHeadersSize + imageSize));
    StoreLe32(p + 10, kBmpHeadersSize);
    StoreLe32(p + 14, 40);
    StoreLe32(p + 18, width);
    StoreLe32(p + 22, height);
    StoreLe16(p + 26, 1);   // planes
    StoreLe16(p + 28, 24);  // bits per pixel
    StoreLe32(p + 34, static_cast<uint32_t>(imageSize));
    StoreLe32(p + 38, 2835);  // 72 dpi
    StoreLe32(p + 42, 2835);
    if (!out(p, sizeof p)) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(rowBytes)), line(static_cast<size_t>(stride), 0);
    for (uint32_t k = 0; k < height; ++k) {
        const uint32_t y = height - 1 - k;  // bottom row first
        if (!row(y, rgb.data())) return false;
        for (uint64_t x = 0; x < width; ++x) {
            line[3 * x] = rgb[3 * x + 2];
            line[3 * x + 1] = rgb[3 * x + 1];
            line[3 * x + 2] = rgb[3 * x];
        }
        if (!line.empty() && !out(line.data(), line.size())) return false;
    }
    return true;
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> file;
    const size_t rowBytes = size_t{3} * width;
    // rgb holds top-down rows of 3 * width bytes; both callbacks always return true, so
    // WriteBmp24's result is not checked.
    WriteBmp24(
        width, height,
        [&](uint32_t y, uint8_t* out) {
            if (rowBytes != 0) std::memcpy(out, rgb.data() + y * rowBytes, rowBytes);
            return true;
        },
        [&](const uint8_t* data, size_t size) {
            file.insert(file.end(), data, data + size);
            return true;
        });
    return file;
}

}  // namespace qirvo
