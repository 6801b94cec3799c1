// The sample data the build writes beside the executables.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/boot_encoding.h"
#include "common/bytes.h"
#include "editors/ui_resource_format.h"
#include "firmware/firmware_image.h"
#include "firmware/resource_package.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The shipped package must parse, with its first entry right after the header and its last ending
// at the file's end.
TEST(SampleData, PackageHoldsEncodedSampleBootPrograms) {
    const Bytes package = test::ReadFile(test::ProgramDir() / kResourcePackageName);
    ASSERT_GE(package.size(), kPackageHeaderSize);
    const Checked<PackageHeader> parsed = ParsePackageHeader(package.data(), package.size());
    ASSERT_TRUE(parsed) << parsed.reason();
    const PackageHeader& header = *parsed;
    EXPECT_EQ(header.count, 3u);
    EXPECT_EQ(header.entries[0].offset, kPackageHeaderSize);
    EXPECT_EQ(header.entries[2].offset + header.entries[2].size, package.size());

    struct Expect {
        const char* marker;
        uint32_t limit;
        bool in512Blocks;
    };
    // NAND boot programs are encoded in 512-byte blocks and the USB boot program as one block;
    // each must fit under its size limit.
    const Expect expects[3] = {{"QVUB", kMaxUsbBootSize, false},
                               {"QVN1", kMaxNandBoot1Size, true},
                               {"QVN2", kMaxNandBoot2Size, true}};
    const BootKey key = DefaultBootKey();
    for (int i = 0; i < 3; ++i) {
        const SectionEntry& e = header.entries[i];
        ASSERT_LE(e.size, expects[i].limit) << expects[i].marker;
        Bytes program(package.begin() + e.offset, package.begin() + e.offset + e.size);
        // The stored bytes must not begin with the marker, so the program is stored encoded.
        EXPECT_NE(std::string(program.begin(), program.begin() + 4), expects[i].marker)
            << "stored encoded";
        if (expects[i].in512Blocks) {
            // Encoding the stored bytes once more gives the plain marker, so the same call both
            // encodes and decodes.
            EncodeIn512Blocks(program.data(), program.size(), key);
        } else {
            // The cast to 16 bits holds because the size was checked against kMaxUsbBootSize
            // (20480) above.
            EncodeBlock(program.data(), static_cast<uint16_t>(program.size()), key);
        }
        EXPECT_EQ(std::string(program.begin(), program.begin() + 4), expects[i].marker);
    }
}

TEST(SampleData, ComponentsHaveTheirDocumentedShape) {
    const fs::path samples = test::ProgramDir() / "samples";
    for (const char* name : {"Font12.bin", "Font16.bin", "GBK.bin"}) {
        EXPECT_GT(fs::file_size(test::ProgramDir() / name), 0u) << name;
    }

    // System code: X at 4, the default parameter block at 8 + 32 * X.
    const Bytes sys = test::ReadFile(samples / "SysCode.bin");
    ASSERT_GE(sys.size(), 4096u);
    // With X = 3 the default block starts at 8 + 32 * 3 = 104 and its 18 words end at 176.
    const uint32_t x = LoadLe32(sys.data() + 4);
    EXPECT_EQ(x, 3u);
    const uint32_t defaults[18] = {0, 0, 0, 15, 0, 2, 5, 0, 0, 5, 0, 0, 0, 0, 0, 2, 2, 0};
    for (uint32_t i = 0; i < 18; ++i) {
        EXPECT_EQ(LoadLe32(sys.data() + 8 + 32 * x + 4 * i), defaults[i]) << "word " << i;
    }
    EXPECT_GT(fs::file_size(samples / "Menu.res"), 0u);

    // UI resources: table, contiguous RGB565 pixels, signature trailer; Ui1 holds 8 images.
    for (const auto& [name, images] : {std::pair{"Ui1.uis", 8u}, std::pair{"Ui2.uis", 5u}}) {
        SCOPED_TRACE(name);
        const Bytes ui = test::ReadFile(samples / name);
        // The image count is at byte 16, and 16-byte entries start at 32: width at +0, height at
        // +2, size at +8, pixel offset at +12.
        ASSERT_EQ(LoadLe32(ui.data() + 16), images);
        uint32_t next = LoadLe32(ui.data() + 32 + 12);
        // Pixels start after the table, for Ui1 at 32 + 16 * 8 = 160 or later.
        EXPECT_GE(next, 32 + 16 * images);
        for (uint32_t k = 0; k < images; ++k) {
            const uint8_t* entry = ui.data() + 32 + 16 * k;
            uint32_t size = LoadLe32(entry + 8);
            // Two bytes per RGB565 pixel give width * height * 2.
            EXPECT_EQ(size, uint32_t{LoadLe16(entry)} * LoadLe16(entry + 2) * 2);
            // Each image starts where the one before ends, so the pixel data has no gaps.
            EXPECT_EQ(LoadLe32(entry + 12), next) << "image " << k;
            next += size;
        }
        ASSERT_LE(next + kUiResourceTrailerSize, ui.size());
        // The signature sits 6 bytes into the trailer, which follows the last image.
        EXPECT_TRUE(std::equal(kUiResourceSignature.begin(), kUiResourceSignature.end(),
                               ui.end() - kUiResourceTrailerSize + 6));
    }
}

}  // namespace
}  // namespace qirvo
