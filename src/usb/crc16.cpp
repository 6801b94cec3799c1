/*
 * Computes a 16-bit CRC bit by bit, each byte's top bit first, starting from 0xFFFF with
 * polynomial 0x1021 and no final inversion.
 */
#include "usb/crc16.h"

namespace qirvo {

uint16_t ComputeCrc16(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool dataBit = ((data[i] >> bit) & 1) != 0;
            const bool topBit = (crc & 0x8000) != 0;
            crc = (crc << 1) & 0xFFFF;
            if (topBit != dataBit) crc ^= 0x1021;
        }
    }
    return static_cast<uint16_t>(crc);
}

}  // namespace qirvo
