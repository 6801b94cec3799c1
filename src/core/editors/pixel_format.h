// The player's pixel format: RGB565, high byte first. The first byte holds red in bits 7-3 and
// the top three bits of green; the second the low three bits of green and blue in bits 4-0.
#pragma once

#include <cstdint>

namespace qirvo {

// 8-bit components to RGB565: each component is truncated, never rounded.
inline void PackRgb565(uint8_t red, uint8_t green, uint8_t blue, uint8_t* out) {
    out[0] = static_cast<uint8_t>((red & 0xF8) | (green >> 5));
    out[1] = static_cast<uint8_t>(((green & 0xFC) << 3) | (blue >> 3));
}

// RGB565 to red, green, blue. The low bits of each component stay zero (no bit replication), so
// packing the result again gives the same two bytes.
inline void UnpackRgb565(uint8_t b0, uint8_t b1, uint8_t* rgb) {
    rgb[0] = static_cast<uint8_t>(b0 & 0xF8);
    rgb[1] = static_cast<uint8_t>(((b0 << 5) | (b1 >> 3)) & 0xFC);
    rgb[2] = static_cast<uint8_t>(b1 << 3);
}

}  // namespace qirvo
