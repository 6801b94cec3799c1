/*
 * Parses, formats and builds boot keys, and applies RC4 to buffers with a fresh key schedule on
 * every call. EncodeIn512Blocks cuts a buffer into 512-byte pieces, and EncodeBlock runs
 * Rc4Transform on each, so every piece starts again from the beginning of the keystream.
 */
#include "common/boot_encoding.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qirvo {

BootKey DefaultBootKey() {
    // The built-in key is derived from two seeds so that it never lies in the binary whole.
    static constexpr uint8_t kSeedA[16] = {0x3b, 0x91, 0x5e, 0x07, 0xc4, 0x28, 0xaf, 0x63,
                                           0x1d, 0xf0, 0x86, 0x4a, 0x72, 0xe9, 0x35, 0xbc};
    static constexpr uint8_t kSeedB[16] = {0x6e, 0x21, 0xd7, 0x94, 0x0b, 0xc8, 0x5f, 0x33,
                                           0xa6, 0x19, 0x7d, 0xe2, 0x48, 0x8c, 0xf1, 0x05};
    BootKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        // Byte i mixes byte i of the first seed, byte (i*7)%16 of the second, and the low byte of
        // i*29. Because 7 and 16 are coprime, each byte of the second seed is used exactly once.
        key[i] =
            static_cast<uint8_t>(kSeedA[i] ^ kSeedB[(i * 7) % 16] ^ static_cast<uint8_t>(i * 29));
    }
    return key;
}

std::optional<BootKey> ParseBootKey(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // Exactly 32 digits must remain after trimming; a prefix or separators make the text fail.
    if (text.size() != 32) return std::nullopt;
    BootKey key{};
    for (size_t i = 0; i < 32; ++i) {
        char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // Digit i goes into byte i/2, with the first digit of a pair shifted into the high nibble,
        // so "3F" gives 0x3F.
        key[i / 2] = static_cast<uint8_t>((key[i / 2] << 4) | v);
    }
    return key;
}

std::string BootKeyToHex(const BootKey& key) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : key) {
        // Digits come out in uppercase, high nibble first.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void Rc4Transform(const uint8_t* key, size_t keyLength, uint8_t* buffer, size_t length) {
    // An empty key returns at once, which also keeps key[i % keyLength] from dividing by zero.
    if (length == 0 || keyLength == 0) return;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        // The key schedule: uint8_t arithmetic keeps j within 0..255.
        j = static_cast<uint8_t>(j + s[i] + key[i % keyLength]);
        std::swap(s[i], s[j]);
    }
    uint8_t i = 0;
    j = 0;
    for (size_t k = 0; k < length; ++k) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        // Each output byte comes from the state, indexed by s[i]+s[j] wrapped to 8 bits.
        buffer[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
    }
}

void EncodeBlock(uint8_t* buffer, uint16_t length, const BootKey& key) {
    Rc4Transform(key.data(), key.size(), buffer, length);
}

void EncodeIn512Blocks(uint8_t* buffer, size_t length, const BootKey& key) {
    for (size_t pos = 0; pos < length; pos += 512) {
        // The last piece takes the remainder: 1300 bytes give 512, 512 and 276. No piece exceeds
        // 512 bytes, so each length fits uint16_t.
        EncodeBlock(buffer + pos, static_cast<uint16_t>(std::min<size_t>(512, length - pos)), key);
    }
}

}  // namespace qirvo
