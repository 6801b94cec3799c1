// The firmware header fields the editors read and rewrite, and the 16384-byte trailer block.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

namespace qirvo::editors {

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr uint32_t kTrailerBlockSize = 16384;

inline constexpr uint32_t kSubVersionField = 0x008;
inline constexpr uint32_t kSystemCodeEntryField = 0x06C;  // boot entry 3: offset, then size
inline constexpr uint32_t kUiCountField = 0x148;
inline constexpr uint32_t kUiEntriesField = 0x14C;
inline constexpr uint32_t kMaxUiResources = 10;
inline constexpr uint32_t kTrailerPositionField = 0x1F4;  // L

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

struct SectionSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t End() const { return offset + size; }
};

inline SectionSpan ReadSectionEntry(const HeaderBytes& header, uint32_t field) {
    return {LoadLe32(header.data() + field), LoadLe32(header.data() + field + 4)};
}
inline SectionSpan UiEntry(const HeaderBytes& header, uint32_t r) {
    return ReadSectionEntry(header, kUiEntriesField + 8 * r);
}

}  // namespace qirvo::editors
