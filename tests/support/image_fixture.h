// Firmware image fixtures shared by the format and CLI tests: component files of chosen sizes
// and a check that an image holds them as the format lays them out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"

namespace qirvo::test {

using Bytes = std::vector<uint8_t>;

// The contents of every section, in file order within each group.
struct ImageParts {
    std::array<Bytes, 4> boot;  // USB boot, NAND boot 1, NAND boot 2, system code
    std::vector<Bytes> fonts;
    std::vector<Bytes> charsets;
    std::vector<Bytes> menus;
    std::vector<Bytes> uis;
};

// Parts of the given sizes filled with distinct pseudo-random bytes.
ImageParts MakeParts(std::array<size_t, 4> boot, std::vector<size_t> fonts,
                     std::vector<size_t> charsets, std::vector<size_t> menus,
                     std::vector<size_t> uis);

// The parts as the sizes the layout examples use: boot 16384, 4096, 32768, system code 100000,
// fonts 50000 and 70000, charset 200000, menu 30000, one UI resource of 40000.
ImageParts ReferenceParts();

// Writes every part into `folder` (boot0.bin, font0.bin, ...) and lists them for the writer.
FirmwareBuildList WriteParts(const std::filesystem::path& folder, const ImageParts& parts);

// Checks the section table (contiguous from 512, counts and zero slots), that every section is a
// byte copy of its part, the zero fill, L, the file length and the trailer block.
void ExpectImageHolds(const Bytes& image, const ImageParts& parts);

}  // namespace qirvo::test
