/*
 * Checks the boot encoding: Rc4Transform against fixed keystream excerpts, EncodeBlock as that
 * cipher keyed by a 16-byte BootKey, EncodeIn512Blocks restarting the keystream for every 512-byte
 * block, and ParseBootKey's hex parsing together with its round trip through BootKeyToHex.
 */
#include "common/boot_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qirvo {
namespace {

using Bytes = std::vector<uint8_t>;

// RFC 6229 keystream excerpts: encrypting zeros yields the keystream.
struct Rc4Vector {
    Bytes key;
    // Position in the keystream where the excerpt begins.
    size_t offset;
    Bytes keystream;
};

TEST(Rc4, MatchesPublishedKeystreams) {
    const Bytes key40 = {0x01, 0x02, 0x03, 0x04, 0x05};
    const Bytes key128 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};
    const std::vector<Rc4Vector> vectors = {
        {key40,
         0,
         {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18,
          0xa8}},
        {key40,
         16,
         {0x69, 0x82, 0x94, 0x4f, 0x18, 0xfc, 0x82, 0xd5, 0x89, 0xc4, 0x03, 0xa4, 0x7a, 0x0d, 0x09,
          0x19}},
        {key40,
         240,
         {0x28, 0xcb, 0x11, 0x32, 0xc9, 0x6c, 0xe2, 0x86, 0x42, 0x1d, 0xca, 0xad, 0xb8, 0xb6, 0x9e,
          0xae}},
        {key128,
         0,
         {0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93, 0x28, 0x99, 0xcd, 0xe4, 0x1b,
          0x97}},
        {key128,
         16,
         {0x52, 0x48, 0xc4, 0x95, 0x90, 0x14, 0x12, 0x6a, 0x6e, 0x8a, 0x84, 0xf1, 0x1d, 0x1a, 0x9e,
          0x1c}},
        {key128,
         256,
         {0xd3, 0x9d, 0x56, 0x6b, 0xc6, 0xbc, 0xe3, 0x01, 0x07, 0x68, 0x15, 0x15, 0x49, 0xf3, 0x87,
          0x3f}},
    };
    for (const auto& v : vectors) {
        // Encrypts zeros from the start of the keystream up to the end of the excerpt, then
        // compares only the tail that begins at `offset`.
        Bytes buffer(v.offset + v.keystream.size(), 0);
        Rc4Transform(v.key.data(), v.key.size(), buffer.data(), buffer.size());
        Bytes got(buffer.begin() + static_cast<long>(v.offset), buffer.end());
        EXPECT_EQ(got, v.keystream) << "key length " << v.key.size() << ", offset " << v.offset;
    }

    // EncodeBlock is the same cipher with a 16-byte key.
    BootKey key{};
    std::copy(key128.begin(), key128.end(), key.begin());
    Bytes block(32, 0);
    EncodeBlock(block.data(), static_cast<uint16_t>(block.size()), key);
    // Bytes 16 to 31 must equal the 128-bit key's excerpt at offset 16.
    EXPECT_EQ(Bytes(block.begin() + 16, block.end()), vectors[4].keystream);
}

TEST(BootEncoding, BlocksRestartTheKeystream) {
    const BootKey key = DefaultBootKey();
    const Bytes plain = test::PatternBytes(3000, 11);

    // Encoding twice gives the input back; length 0 changes nothing.
    Bytes twice = plain;
    // The encoding is an XOR with a keystream, so applying it a second time restores the input.
    EncodeBlock(twice.data(), 512, key);
    EXPECT_NE(twice, plain);
    EncodeBlock(twice.data(), 512, key);
    EXPECT_EQ(twice, plain);
    Bytes untouched = plain;
    EncodeBlock(untouched.data(), 0, key);
    EXPECT_EQ(untouched, plain);

    // A 3000-byte item: five blocks of 512 and one of 440, each with the same keystream.
    Bytes item = plain;
    EncodeIn512Blocks(item.data(), item.size(), key);
    Bytes keystream(512, 0);
    EncodeBlock(keystream.data(), 512, key);
    // 3000 bytes are five blocks of 512 and one of 440. Each byte k must be XORed with keystream
    // byte k % 512, so byte 2600 uses keystream byte 40.
    for (size_t k = 0; k < item.size(); ++k) {
        ASSERT_EQ(item[k] ^ plain[k], keystream[k % 512]) << "byte " << k;
    }
    // So a short last block equals the start of a full block's encoding.
    Bytes last(plain.begin() + 2560, plain.end());
    ASSERT_EQ(last.size(), 440u);
    EncodeBlock(last.data(), 440, key);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), item.begin() + 2560));
}

TEST(BootKey, ParsesThirtyTwoHexDigits) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Surrounding whitespace and lower-case digits are accepted. A wrong count, a non-hex digit,
    // an inner space or empty text are refused.
    const std::vector<Case> cases = {
        {"000102030405060708090A0B0C0D0E0F", true},
        {"  000102030405060708090a0b0c0d0e0f\t", true},
        {"000102030405060708090A0B0C0D0E0", false},    // 31 digits
        {"000102030405060708090A0B0C0D0E0F0", false},  // 33 digits
        {"000102030405060708090A0B0C0D0E0G", false},
        {"0001020304050607 8090A0B0C0D0E0F", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto key = ParseBootKey(c.text);
        EXPECT_EQ(key.has_value(), c.valid) << "'" << c.text << "'";
        if (key) {
            // Each valid text spells the bytes 0 to 15, so byte i must equal i.
            for (size_t i = 0; i < key->size(); ++i) EXPECT_EQ((*key)[i], i);
        }
    }
    const BootKey def = DefaultBootKey();
    EXPECT_EQ(ParseBootKey(BootKeyToHex(def)), def);
    EXPECT_NE(def, BootKey{});
}

}  // namespace
}  // namespace qirvo
