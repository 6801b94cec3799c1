// CRC-16 with polynomial 0x1021, initial value 0xFFFF, most significant bit first, no
// reflection and no final exclusive-or. Closes the boot download stream and guards the NAND
// boot stage 1 sectors of the ID block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qirvo {

// Zero length gives 0xFFFF.
uint16_t ComputeCrc16(const uint8_t* data, size_t length);

inline uint16_t ComputeCrc16(std::span<const uint8_t> bytes) {
    return ComputeCrc16(bytes.data(), bytes.size());
}

}  // namespace qirvo
