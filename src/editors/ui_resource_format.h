// Constants of the UI image resource format shared by the editors and the sample generator.
#pragma once

#include <array>
#include <cstdint>

namespace qirvo {

// The 16 bytes every valid UI image resource carries at bytes 6 to 21 of its 22-byte trailer.
inline constexpr std::array<uint8_t, 16> kUiResourceSignature = {
    'V', 'e', 'l', 'o', 'r', 'a', 'U', 'I', 'R', 'e', 's', 'o', 'u', 'r', 'c', 'e'};
inline constexpr uint32_t kUiResourceTrailerSize = 22;

}  // namespace qirvo
