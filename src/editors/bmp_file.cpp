/*
 * Reads and checks the headers of 24-bit BMP files, converts their pixels to RGB565 and writes new
 * 24-bit files. ParseBmpHeader, EffectiveImageSize and CheckBmpLayout must run before
 * ConvertBmpToRgb565, which relies on the layout check for every byte it reads. RowPadding serves
 * both the check and the conversion, so the two agree on the row stride.
 */
#include "editors/bmp_file.h"

#include "common/bytes.h"
#include "editors/pixel_format.h"

namespace qirvo {
namespace {

// Pad bytes per row are derived from the image size, not assumed from 4-byte alignment: with W =
// 5, H = 2 and D = 32, (32 - 30) / 2 gives 1. A height of 0 returns 0 so that nothing is divided
// by zero.
uint64_t RowPadding(const BmpHeader& h, uint64_t imageSize) {
    if (h.width % 4 == 0 || h.height == 0) return 0;
    uint64_t pixelBytes = uint64_t{3} * h.width * h.height;
    return (imageSize - pixelBytes) / h.height;
}

}  // namespace

BmpHeader ParseBmpHeader(const uint8_t* p) {
    BmpHeader h;
    h.fileSize = LoadLe32(p + 2);
    h.pixelOffset = LoadLe32(p + 10);
    h.width = LoadLe32(p + 18);
    h.height = LoadLe32(p + 22);
    h.bitCount = LoadLe16(p + 28);
    h.compression = LoadLe32(p + 30);
    h.imageSize = LoadLe32(p + 34);
    return h;
}

uint64_t EffectiveImageSize(const BmpHeader& header, uint64_t fileLength) {
    if (header.imageSize != 0) return header.imageSize;
    return fileLength >= kBmpHeadersSize ? fileLength - kBmpHeadersSize : 0;
}

BmpLayout CheckBmpLayout(const BmpHeader& header, uint64_t imageSize, uint64_t fileLength) {
    uint64_t rowBytes = uint64_t{3} * header.width;
    // Tested first so that RowPadding never subtracts a larger byte count from a smaller one in
    // unsigned arithmetic.
    if (imageSize < rowBytes * header.height) return BmpLayout::ImageSizeTooSmall;
    if (header.height == 0 || rowBytes == 0) return BmpLayout::Ok;
    uint64_t pad = RowPadding(header, imageSize);
    // The last row's padding is never read.
    uint64_t end = header.pixelOffset + (rowBytes + pad) * (header.height - 1) + rowBytes;
    return end <= fileLength ? BmpLayout::Ok : BmpLayout::PastEnd;
}

void ConvertBmpToRgb565(const std::vector<uint8_t>& file, const BmpHeader& header,
                        uint64_t imageSize, std::vector<uint8_t>& out) {
    const uint64_t w = header.width;
    const uint64_t h = header.height;
    const uint64_t stride = 3 * w + RowPadding(header, imageSize);
    out.reserve(out.size() + 2 * w * h);
    uint8_t pixel[2];
    for (uint64_t y = 0; y < h; ++y) {
        // The file stores the bottom row first.
        const uint8_t* row = file.data() + header.pixelOffset + (h - 1 - y) * stride;
        for (uint64_t x = 0; x < w; ++x, row += 3) {
            // BMP stores each pixel as blue, green, red, so the three bytes are passed in reverse
            // order.
            PackRgb565(row[2], row[1], row[0], pixel);
            out.push_back(pixel[0]);
            out.push_back(pixel[1]);
        }
    }
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    const uint64_t rowBytes = uint64_t{3} * width;
    // Rounds each row up to a multiple of 4 bytes, so 15 bytes for width 5 become 16. The
    // zero-filled vector supplies the pad bytes and the zero compression field.
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    const uint64_t imageSize = stride * height;
    std::vector<uint8_t> file(kBmpHeadersSize + imageSize, 0);
    uint8_t* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    StoreLe32(p + 2, static_cast<uint32_t>(file.size()));
    StoreLe32(p + 10, kBmpHeadersSize);
    StoreLe32(p + 14, 40);
    StoreLe32(p + 18, width);
    StoreLe32(p + 22, height);
    StoreLe16(p + 26, 1);   // planes
    StoreLe16(p + 28, 24);  // bits per pixel
    StoreLe32(p + 34, static_cast<uint32_t>(imageSize));
    StoreLe32(p + 38, 2835);  // 72 dpi
    StoreLe32(p + 42, 2835);
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* src = rgb.data() + y * rowBytes;
        uint8_t* dst = p + kBmpHeadersSize + (height - 1 - y) * stride;
        for (uint64_t x = 0; x < width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return file;
}

}  // namespace qirvo
