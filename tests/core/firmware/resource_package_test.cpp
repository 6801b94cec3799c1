/*
 * Tests the resource package that carries the three boot programs, the lookup of program files,
 * and copying the USB boot program out of a written image. Boot programs are extracted to fixed
 * names in a private temp folder, and RemoveTempBootFiles clears those names before and after a
 * test so that existence checks see only what that test wrote. Package tests build a package in
 * memory, write it to a scratch folder and read it back through ExtractBootPrograms. The USB boot
 * tests build a real image with WriteFirmwareImage and then read boot entry 0 from it or from a
 * changed copy.
 */
#include "firmware/resource_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/messages.h"
#include "support/image_fixture.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// fs::remove returns false for a missing file, so this can run whether or not a file exists.
void RemoveTempBootFiles() {
    for (const char* name : {kUsbBootTempName, kNandBoot1TempName, kNandBoot2TempName}) {
        fs::remove(MakeTempPath(name));
    }
}

TEST(ResourcePackage, ExtractsTheThreeEntriesAsStored) {
    test::ScratchDir dir;
    const std::array<Bytes, 3> entries = {test::PatternBytes(5000, 1), test::PatternBytes(3000, 2),
                                          test::PatternBytes(7000, 3)};
    // The count sits at 0 and offset/size pairs start at 4; two zero words at 0x1C and 0x20 end
    // the 36-byte header. The offsets then run 36, 36+5000 and 36+5000+3000.
    Bytes package = BuildResourcePackage(entries);
    EXPECT_EQ(LoadLe32(package.data()), 3u);
    EXPECT_EQ(LoadLe32(package.data() + 0x04), 36u);
    EXPECT_EQ(LoadLe32(package.data() + 0x0C), 36u + 5000);
    EXPECT_EQ(LoadLe32(package.data() + 0x14), 36u + 5000 + 3000);
    EXPECT_EQ(LoadLe32(package.data() + 0x1C), 0u);
    EXPECT_EQ(LoadLe32(package.data() + 0x20), 0u);
    test::WriteFile(dir / "KestMedia.res", package);

    RemoveTempBootFiles();
    // Each entry is written to its own temp file, and its path and size are returned.
    const Checked<BootPrograms> extracted = ExtractBootPrograms(dir / "KestMedia.res");
    ASSERT_TRUE(extracted) << extracted.reason();
    const BootPrograms& items = *extracted;
    const char* names[] = {"UsbBoot.bin", "NandBoot1.bin", "NandBoot2.bin"};
    for (int i = 0; i < 3; ++i) {
        // The private temp folder joined with the fixed name gives the path that MakeTempPath
        // builds for these names.
        EXPECT_EQ(items[i].path, PrivateTempFolder() / names[i]);
        EXPECT_EQ(items[i].size, entries[i].size());
        EXPECT_EQ(test::ReadFile(items[i].path), entries[i]) << names[i];
    }
    RemoveTempBootFiles();
}

// For every damage case the extraction fails with a non-empty reason and leaves no USB boot temp
// file.
TEST(ResourcePackage, ADamagedHeaderWritesNothing) {
    test::ScratchDir dir;
    const Bytes good = BuildResourcePackage(
        {test::PatternBytes(500, 1), test::PatternBytes(300, 2), test::PatternBytes(700, 3)});
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    const std::vector<Case> cases = {
        {"shorter than its header", [](Bytes& b) { b.resize(20); }},
        {"last entry cut short", [](Bytes& b) { b.pop_back(); }},
        {"entry 1 beyond the file", [](Bytes& b) { StoreLe32(b.data() + 0x0C, 1300); }},
        {"entry above 131072 bytes", [](Bytes& b) { StoreLe32(b.data() + 0x08, 131073); }},
        {"offset and size wrap around",
         [](Bytes& b) {
             // 0xFFFFFF00 + 0x200 wraps in 32 bits to 0x100.
             StoreLe32(b.data() + 0x14, 0xFFFFFF00);
             StoreLe32(b.data() + 0x18, 0x200);
         }},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        c.change(bad);
        test::WriteFile(dir / "bad.res", bad);
        RemoveTempBootFiles();
        const Checked<BootPrograms> refused = ExtractBootPrograms(dir / "bad.res");
        EXPECT_FALSE(refused) << c.what;
        EXPECT_FALSE(refused.reason().empty()) << c.what;
        EXPECT_FALSE(fs::exists(MakeTempPath(kUsbBootTempName))) << c.what;
    }
    EXPECT_FALSE(ExtractBootPrograms(dir / "missing.res"));
}

// A file is looked for beside the program first, then in share/qirvotool under the program
// folder's parent. KestMedia.res exists in both places, and the 123-byte copy in bin wins.
TEST(ProgramFiles, ResolvesBesideTheProgramThenInTheSharedFolder) {
    test::ScratchDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share" / "qirvotool");
    test::WriteFile(dir / "bin" / "KestMedia.res", Bytes(123, 1));
    test::WriteFile(dir / "share" / "qirvotool" / "Font12.bin", Bytes(45, 2));
    test::WriteFile(dir / "share" / "qirvotool" / "KestMedia.res", Bytes(7, 3));

    // A folder given with its final separator gives no doubled separator.
    const fs::path program = dir.path().string() + "/bin/";
    std::optional<ProgramFile> found = ResolveProgramFile(program, "KestMedia.res");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 123u);
    // An exact string compare shows that the trailing separator is not doubled.
    EXPECT_EQ(found->path.string(), dir.path().string() + "/bin/KestMedia.res");
    found = ResolveProgramFile(program, "Font12.bin");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 45u);
    // fs::equivalent compares which file is meant, not how its path is spelled.
    EXPECT_TRUE(fs::equivalent(found->path, dir / "share" / "qirvotool" / "Font12.bin"));
    // A name found in neither place gives nothing.
    EXPECT_FALSE(ResolveProgramFile(program, "GBK.bin"));

    EXPECT_EQ(GetFileLength(dir / "bin" / "KestMedia.res"), 123u);
    EXPECT_EQ(GetFileLength(dir / "nothing"), std::nullopt);
    // GetFileLength gives nothing for a missing file, a folder and an empty path.
    EXPECT_EQ(GetFileLength(dir / "bin"), std::nullopt);
    EXPECT_EQ(GetFileLength(""), std::nullopt);
}

class UsbBootFromImageTest : public ::testing::Test {
protected:
    // An image written by the writer, with a USB boot program of `usbSize` bytes.
    Bytes MakeImage(size_t usbSize) {
        // Only the USB boot size varies; the other parts keep small fixed sizes.
        parts_ = test::MakeParts({usbSize, 200, 300, 400}, {10}, {30}, {40}, {50});
        FirmwareBuildList list = test::WriteParts(dir_.path(), parts_);
        FirmwareBuildInfo info;
        FirmwareHeaderBytes header{};
        test::ScriptedPrompter prompter;
        // The build info is default and the message catalog is empty, which the writer accepts on
        // this path.
        EXPECT_TRUE(
            WriteFirmwareImage(dir_ / "image.bin", header, info, list, Messages(), prompter));
        return test::ReadFile(dir_ / "image.bin");
    }
    test::ScratchDir dir_;
    test::ImageParts parts_;
};

TEST_F(UsbBootFromImageTest, CopiesBootEntryZero) {
    // kMaxUsbBootSize is the largest USB boot size that is still extracted.
    Bytes image = MakeImage(kMaxUsbBootSize);
    DeleteTempUsbBoot();
    std::ifstream in(dir_ / "image.bin", std::ios::binary);
    const Checked<fs::path> extracted = ExtractUsbBootFromImage(in);
    ASSERT_TRUE(extracted) << extracted.reason();
    const fs::path out = *extracted;
    EXPECT_EQ(out, MakeTempPath("UsbBoot.bin"));
    EXPECT_EQ(test::ReadFile(out), parts_.boot[0]);

    DeleteTempUsbBoot();
    EXPECT_FALSE(fs::exists(out));
    // DeleteTempUsbBoot can run again when the file is already gone.
    DeleteTempUsbBoot();  // nothing to delete: no error
}

TEST_F(UsbBootFromImageTest, RefusesAnEntryOutsideTheFileOrTooLarge) {
    const Bytes image = MakeImage(1000);
    const uint32_t entry = SectionEntryOffset(SectionGroupId::Boot, kBootUsbBoot);
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t size;
    };
    // Past the end: size - 10 + 11 ends one byte beyond the file. Wrapping: 0xFFFFFFF0 + 0x100
    // wraps to 0xF0 in 32 bits.
    const Case cases[] = {
        {"larger than 20480", 512, kMaxUsbBootSize + 1},
        {"past the end", static_cast<uint32_t>(image.size()) - 10, 11},
        {"wrapping", 0xFFFFFFF0u, 0x100},
    };
    for (const auto& c : cases) {
        Bytes bad = image;
        StoreLe32(bad.data() + entry, c.offset);
        StoreLe32(bad.data() + entry + 4, c.size);
        std::istringstream in(std::string(bad.begin(), bad.end()));
        DeleteTempUsbBoot();
        const Checked<fs::path> refused = ExtractUsbBootFromImage(in);
        EXPECT_FALSE(refused) << c.what;
        // A refused entry leaves no USB boot temp file.
        EXPECT_FALSE(fs::exists(MakeTempPath(kUsbBootTempName))) << c.what;
        EXPECT_FALSE(refused.reason().empty());
    }
    std::istringstream tooShort(std::string(100, 'x'));
    // A 100-byte stream of 'x' is refused as well.
    EXPECT_FALSE(ExtractUsbBootFromImage(tooShort));
}

}  // namespace
}  // namespace qirvo
