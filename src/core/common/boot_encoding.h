// The boot encoding: RC4 with the 16-byte boot key, the key schedule run afresh for every block,
// so every block is combined with the same keystream from its first byte. Encoding and decoding
// are the same operation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo {

using BootKey = std::array<uint8_t, 16>;

// The built-in key, assembled at run time; it is never stored whole.
BootKey DefaultBootKey();

// 32 hexadecimal digits (blanks around them allowed); nullopt for anything else.
std::optional<BootKey> ParseBootKey(std::string_view text);
std::string BootKeyToHex(const BootKey& key);

// Plain RC4 with a key of any length 1..256 (used for the boot key and for test vectors).
void Rc4Transform(const uint8_t* key, size_t keyLength, uint8_t* buffer, size_t length);

// One block of the boot encoding, in place. A length of 0 changes nothing.
void EncodeBlock(uint8_t* buffer, uint16_t length, const BootKey& key);

// An item stored in 512-byte blocks (NAND boot stages): one EncodeBlock per block, the last one
// shorter when the size is not a multiple of 512.
void EncodeIn512Blocks(uint8_t* buffer, size_t length, const BootKey& key);

}  // namespace qirvo
