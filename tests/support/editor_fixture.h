// Fixtures of the editor tests: UI image resources and system code assembled byte by byte,
// firmware images made from them by the firmware writer, and BMP files made by independent
// tools (Pillow, ImageMagick) with the RGB565 pixels expected from Pillow's decoding.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qirvo::test {

struct Picture {
    uint16_t width;
    uint16_t height;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
};

// A UI image resource: 32-byte header (count at 16), the table, `gap` bytes, the pixels
// (pattern bytes), `tail` bytes and the 22-byte trailer with the signature.
std::vector<uint8_t> MakeUiResource(const std::vector<Picture>& pictures, uint32_t gap,
                                    uint32_t tail, uint32_t seed);

// System code of `size` bytes with X at bytes 4 to 7 and pattern bytes elsewhere.
std::vector<uint8_t> MakeSystemCode(uint32_t size, uint32_t x, uint32_t seed);

// A firmware image written by the firmware writer into `folder`: small boot programs, the system
// code, fonts, charset, menu and the UI resources.
std::filesystem::path BuildFirmware(const std::filesystem::path& folder, const std::string& name,
                                    const std::vector<std::vector<uint8_t>>& uis,
                                    const std::vector<uint8_t>& systemCode,
                                    uint16_t subVersion = 9);

// A BMP written by hand (54-byte headers): `rows` rows of `stride` bytes, bottom row first, each
// row's pixels `pixel(row)` (blue, green, red) and its padding 0xEE.
std::vector<uint8_t> HandBmp(uint32_t width, uint32_t height, uint32_t imageSize, uint32_t stride,
                             uint32_t rows, std::array<uint8_t, 3> (*pixel)(uint32_t));

// The folder of BMP files made by make_test_bmps.py (made once per test process).
std::filesystem::path IndependentBmps();

// Pillow's decoding of a BMP file: red, green, blue per pixel, top row first.
std::vector<uint8_t> PillowRgb(const std::filesystem::path& bmp);

}  // namespace qirvo::test
