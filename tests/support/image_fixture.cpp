/*
 * Builds firmware components of chosen sizes from seeded pseudo-random bytes, writes them as files
 * and lists them for the image writer, then checks a written image against them. ExpectImageHolds
 * walks the section table group by group. It requires each used entry to start exactly where the
 * previous one ended and every unused slot to be zero. It then requires the tail to be zero fill
 * up to L, followed by a trailer block that repeats the header.
 */
#include "support/image_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "support/test_support.h"

namespace qirvo::test {
namespace {

std::vector<Bytes> Fill(const std::vector<size_t>& sizes, uint32_t& seed) {
    std::vector<Bytes> out;
    // The seed advances once per part and is shared across calls, so no two parts of one
    // ImageParts get the same bytes.
    for (size_t s : sizes) out.push_back(PatternBytes(s, seed++));
    return out;
}

const std::vector<Bytes>& GroupParts(const ImageParts& parts, int g) {
    switch (g) {
        case 1:
            return parts.fonts;
        case 2:
            return parts.charsets;
        case 3:
            return parts.menus;
        // Group 4, and any other number, maps to the UI resources; group 0 is handled by the
        // caller.
        default:
            return parts.uis;
    }
}

}  // namespace

ImageParts MakeParts(std::array<size_t, 4> boot, std::vector<size_t> fonts,
                     std::vector<size_t> charsets, std::vector<size_t> menus,
                     std::vector<size_t> uis) {
    ImageParts parts;
    // With ReferenceParts, the boot parts use seeds 100 to 103, the fonts 104 and 105, the charset
    // 106, the menu 107 and the UI resource 108.
    uint32_t seed = 100;
    for (size_t i = 0; i < 4; ++i) parts.boot[i] = PatternBytes(boot[i], seed++);
    parts.fonts = Fill(fonts, seed);
    parts.charsets = Fill(charsets, seed);
    parts.menus = Fill(menus, seed);
    parts.uis = Fill(uis, seed);
    return parts;
}

ImageParts ReferenceParts() {
    return MakeParts({16384, 4096, 32768, 100000}, {50000, 70000}, {200000}, {30000}, {40000});
}

FirmwareBuildList WriteParts(const std::filesystem::path& folder, const ImageParts& parts) {
    FirmwareBuildList list;
    auto put = [&](const std::string& name, const Bytes& bytes) {
        WriteFile(folder / name, bytes);
        // Each entry records the byte count it just wrote, as a 32-bit size.
        return BuildInput{folder / name, static_cast<uint32_t>(bytes.size())};
    };
    for (size_t i = 0; i < 4; ++i)
        list.boot[i] = put("boot" + std::to_string(i) + ".bin", parts.boot[i]);
    for (size_t i = 0; i < parts.fonts.size(); ++i)
        list.fonts.push_back(put("font" + std::to_string(i) + ".bin", parts.fonts[i]));
    for (size_t i = 0; i < parts.charsets.size(); ++i)
        list.charsets.push_back(put("charset" + std::to_string(i) + ".bin", parts.charsets[i]));
    for (size_t i = 0; i < parts.menus.size(); ++i)
        list.menus.push_back(put("menu" + std::to_string(i) + ".res", parts.menus[i]));
    for (size_t i = 0; i < parts.uis.size(); ++i)
        list.uis.push_back(put("ui" + std::to_string(i) + ".uis", parts.uis[i]));
    return list;
}

void ExpectImageHolds(const Bytes& image, const ImageParts& parts) {
    // At least two blocks must exist before header fields are read.
    ASSERT_GE(image.size(), 2u * kFirmwareBlockSize);
    const uint8_t* h = image.data();
    uint32_t next = kFirmwareHeaderSize;
    for (int g = 0; g < kSectionGroupCount; ++g) {
        auto id = static_cast<SectionGroupId>(g);
        // The boot parts are copied into a vector so that group 0 can be checked like the others.
        std::vector<Bytes> boot(parts.boot.begin(), parts.boot.end());
        const std::vector<Bytes>& group = g == 0 ? boot : GroupParts(parts, g);
        EXPECT_EQ(LoadLe32(h + kSectionGroups[g].headerOffset), group.size())
            << kSectionGroups[g].name;
        for (uint32_t i = 0; i < kSectionGroups[g].slots; ++i) {
            uint32_t offset = LoadLe32(h + SectionEntryOffset(id, i));
            uint32_t size = LoadLe32(h + SectionEntryOffset(id, i) + 4);
            if (i >= group.size()) {
                EXPECT_EQ(offset, 0u) << kSectionGroups[g].name << " slot " << i;
                EXPECT_EQ(size, 0u) << kSectionGroups[g].name << " slot " << i;
                continue;
            }
            EXPECT_EQ(offset, next) << kSectionGroups[g].name << " entry " << i;
            ASSERT_EQ(size, group[i].size()) << kSectionGroups[g].name << " entry " << i;
            // The bounds are checked before the bytes are compared, so a bad offset stops the test
            // instead of reading past the image.
            ASSERT_LE(uint64_t{offset} + size, image.size());
            EXPECT_TRUE(std::equal(group[i].begin(), group[i].end(), image.begin() + offset))
                << kSectionGroups[g].name << " entry " << i << " is not a copy of its input";
            next = offset + size;
        }
    }
    uint32_t l = LoadLe32(h + kHdrTrailerPos);
    // L is the end of the last section rounded up to a whole block: an end 10 bytes past the third
    // block boundary puts L at the fourth.
    EXPECT_EQ(l, (next + kFirmwareBlockSize - 1) / kFirmwareBlockSize * kFirmwareBlockSize);
    ASSERT_EQ(image.size(), uint64_t{l} + kFirmwareBlockSize);
    EXPECT_TRUE(std::all_of(image.begin() + next, image.begin() + l, [](uint8_t b) {
        return b == 0;
    })) << "zero fill";
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + kFirmwareHeaderSize, image.begin() + l))
        << "the trailer block repeats the header";
    EXPECT_TRUE(std::all_of(image.begin() + l + kFirmwareHeaderSize, image.end(), [](uint8_t b) {
        return b == 0;
    })) << "the trailer block ends in zeros";
    EXPECT_EQ(0, std::memcmp(h + kHdrMagic, "VeloraFW", 8));
}

}  // namespace qirvo::test
