/*
 * Tests the firmware image writer and the readers for its header and section table. WriterTest
 * builds a message catalog whose IDS strings are short "L" tokens, so a test can check which
 * message a prompt used by its prefix. Write passes a fresh zeroed header, the fixture's build
 * info and a scripted prompter that records every message shown. The writer tests write component
 * files with the image fixture, build an image and read back its bytes, offsets, header fields and
 * leftover files. HeaderReaderTest adds a helper that writes a valid image, then changes copies of
 * its bytes and checks that each change is rejected with a reason.
 */
#include "firmware/firmware_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/bytes.h"
#include "config/messages.h"
#include "support/image_fixture.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// EncodeBcd16 keeps only the last four decimal digits, so 12345 becomes 0x2345 and decodes back to
// 2345, and 65535 becomes 0x5535 and decodes to 5535.
TEST(Bcd16, EncodesAndDecodesLastFourDigits) {
    struct Case {
        uint16_t value;
        uint16_t word;
        uint16_t back;
    };
    const Case cases[] = {
        {0, 0x0000, 0},       {85, 0x0085, 85},      {2009, 0x2009, 2009},
        {9999, 0x9999, 9999}, {12345, 0x2345, 2345}, {65535, 0x5535, 5535},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeBcd16(c.value), c.word) << c.value;
        EXPECT_EQ(DecodeBcd16(c.word), c.back) << c.value;
    }
    // Words above 0x9999 read as 65535; a nibble above 9 inside a valid word is taken as it is.
    EXPECT_EQ(DecodeBcd16(0x999A), 65535);
    // A first nibble of 0xA makes the word larger than 0x9999, so it reads as 65535.
    EXPECT_EQ(DecodeBcd16(0xA000), 65535);
    // The nibbles 0, 0, 1 and 0xA add up as 1 * 10 + 10 = 20.
    EXPECT_EQ(DecodeBcd16(0x001A), 20);
    // DecodeBcdByte reads the two nibbles of one byte as tens and units, so 0x23 gives 23.
    EXPECT_EQ(DecodeBcdByte(0x23), 23);
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each token used below stands for one message: 40 to 42 for the three boot programs, 44
        // for the output, 45 for system code, 46 for fonts, 47 for charsets, and 48 for menus and
        // UIs. IDS_48 holds %s, so its text also carries the path of the input.
        test::WriteTextFile(dir_ / "lang.ini",
                            "[String]\nIDS_40=L40\nIDS_41=L41\nIDS_42=L42\nIDS_44=L44\nIDS_45=L45\n"
                            "IDS_46=L46\nIDS_47=L47\nIDS_48=L48 %s\n");
        messages_ = Messages(dir_ / "lang.ini");
        // These values come back as the BCD and little-endian bytes checked in
        // LaysOutTheReferenceImage.
        info_.date = {2009, 3, 7};
        info_.vendor = "Kestrane";
        info_.model = "Velora SDK 1.0";
        info_.major = 1;
        info_.minor = 2;
        info_.sub = 30;
    }

    // Each call gets a new zeroed header, so no earlier write can leak into it. prompter_.shown
    // keeps growing across calls, which is why tests clear it before counting.
    bool Write(const FirmwareBuildList& list, const fs::path& out) {
        FirmwareHeaderBytes header{};
        return WriteFirmwareImage(out, header, info_, list, messages_, prompter_);
    }

    test::ScratchDir dir_;
    Messages messages_;
    FirmwareBuildInfo info_;
    test::ScriptedPrompter prompter_;
};

TEST_F(WriterTest, LaysOutTheReferenceImage) {
    test::ImageParts parts = test::ReferenceParts();
    FirmwareBuildList list = test::WriteParts(dir_.path(), parts);
    // 31 characters is the longest vendor for which the test still finds a NUL at byte 31 of the
    // field.
    info_.vendor = std::string(31, 'V');
    ASSERT_TRUE(Write(list, dir_ / "out.bin"));
    // A write that succeeds shows no message.
    EXPECT_TRUE(prompter_.shown.empty());

    Bytes image = test::ReadFile(dir_ / "out.bin");
    // 573440 is the trailer position 557056 plus one block of 16384 bytes.
    ASSERT_EQ(image.size(), 573440u);
    test::ExpectImageHolds(image, parts);
    // Sections follow each other with no gap, starting at 512: each offset is the one before plus
    // that part's size, for example 16896 = 512 + 16384 and 20992 = 16896 + 4096.
    const uint32_t offsets[] = {512, 16896, 20992, 53760, 153760, 203760, 273760, 473760, 503760};
    const std::pair<SectionGroupId, uint32_t> entries[] = {
        {SectionGroupId::Boot, 0},    {SectionGroupId::Boot, 1}, {SectionGroupId::Boot, 2},
        {SectionGroupId::Boot, 3},    {SectionGroupId::Font, 0}, {SectionGroupId::Font, 1},
        {SectionGroupId::Charset, 0}, {SectionGroupId::Menu, 0}, {SectionGroupId::Ui, 0}};
    for (size_t i = 0; i < std::size(entries); ++i) {
        EXPECT_EQ(LoadLe32(image.data() + SectionEntryOffset(entries[i].first, entries[i].second)),
                  offsets[i]);
    }
    // The trailer position is a whole number of blocks: 557056 = 34 * 16384.
    EXPECT_EQ(LoadLe32(image.data() + kHdrTrailerPos), 557056u);

    // Date 2009-03-07, version 1.2.30, code 4660, tag; a 31-character vendor keeps its NUL.
    const Bytes start = {0x09, 0x20, 0x07, 0x03, 0x01, 0x00, 0x02, 0x00,
                         0x30, 0x00, 0x60, 0x46, 0x10, 0x32, 0x54, 0x76};
    // The year is BCD 0x2009 stored little-endian (09 20), then the day and the month bytes, then
    // major and minor as 16-bit words. The sub version 30 is stored as BCD 0x0030, and the code
    // bytes 60 46 form 0x4660, which reads back as 4660.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 16), start);
    EXPECT_EQ(std::string(image.begin() + kHdrVendor, image.begin() + kHdrVendor + 31),
              info_.vendor);
    EXPECT_EQ(image[kHdrVendor + 31], 0);
    // The reference parts hold one UI, so the UI group count is 1.
    EXPECT_EQ(LoadLe32(image.data() + kHdrUiGroup), 1u);

    // The temporary boot programs are gone, the other inputs stay.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(list.boot[i].path)) << i;
    // Only boot inputs 0 to 2, the temporary boot programs, are deleted after a successful write;
    // system code and UI inputs stay.
    EXPECT_TRUE(fs::exists(list.boot[3].path));
    EXPECT_TRUE(fs::exists(list.uis[0].path));

    // The header is read back from the written file, with the BCD fields decoded to the numbers
    // they were written from.
    const std::optional<FirmwareHeaderInfo> header = ReadFirmwareHeader(dir_ / "out.bin");
    ASSERT_TRUE(header);
    const FirmwareHeaderInfo& read = *header;
    EXPECT_EQ(read.year, 2009);
    EXPECT_EQ(read.month, 3);
    EXPECT_EQ(read.day, 7);
    EXPECT_EQ(read.major, 1);
    EXPECT_EQ(read.minor, 2);
    EXPECT_EQ(read.sub, 30);
    EXPECT_EQ(read.code, 4660);
    EXPECT_EQ(read.vendor, info_.vendor);
    EXPECT_EQ(read.model, "Velora SDK 1.0");
}

TEST_F(WriterTest, DataEndingOnABlockGetsNoFill) {
    // 512 + 30480 + 800 + 400 + 76 + 500 = 32768.
    test::ImageParts parts =
        test::MakeParts({16384, 4096, 8000, 2000}, {500, 300}, {400}, {76}, {300, 200});
    FirmwareBuildList list = test::WriteParts(dir_.path(), parts);
    ASSERT_TRUE(Write(list, dir_ / "out.bin"));
    Bytes image = test::ReadFile(dir_ / "out.bin");
    // Data ending exactly on 32768 puts the trailer there with no filler block, and the trailer
    // takes one more block: 3 * 16384 bytes in all.
    EXPECT_EQ(LoadLe32(image.data() + kHdrTrailerPos), 2 * kFirmwareBlockSize);
    EXPECT_EQ(image.size(), 3u * kFirmwareBlockSize);
    test::ExpectImageHolds(image, parts);
}

// Each input is broken in two ways, once by a missing path and once by a recorded size one byte
// larger than the file. Either way the write fails with exactly one message, the earlier output is
// untouched, and no dot-named temporary file is left in the folder.
TEST_F(WriterTest, AnInputThatCannotBeReadStopsTheWriteAndKeepsTheOldFile) {
    struct Case {
        const char* what;
        std::function<BuildInput&(FirmwareBuildList&)> input;
        std::string text;
        MessageIcon icon;
    };
    const std::vector<Case> cases = {
        {"USB boot", [](FirmwareBuildList& l) -> BuildInput& { return l.boot[0]; }, "L40",
         MessageIcon::Error},
        {"NAND boot 1", [](FirmwareBuildList& l) -> BuildInput& { return l.boot[1]; }, "L41",
         MessageIcon::Error},
        {"NAND boot 2", [](FirmwareBuildList& l) -> BuildInput& { return l.boot[2]; }, "L42",
         MessageIcon::Error},
        {"system code", [](FirmwareBuildList& l) -> BuildInput& { return l.boot[3]; }, "L45",
         MessageIcon::Error},
        {"font", [](FirmwareBuildList& l) -> BuildInput& { return l.fonts[1]; }, "L46",
         MessageIcon::Error},
        {"charset", [](FirmwareBuildList& l) -> BuildInput& { return l.charsets[0]; }, "L47",
         MessageIcon::Error},
        {"menu", [](FirmwareBuildList& l) -> BuildInput& { return l.menus[0]; }, "L48 ",
         MessageIcon::None},
        {"UI", [](FirmwareBuildList& l) -> BuildInput& { return l.uis[1]; }, "L48 ",
         MessageIcon::None},
    };
    test::ImageParts parts = test::MakeParts({100, 200, 300, 400}, {10, 20}, {30}, {40}, {50, 60});
    const fs::path out = dir_ / "out.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool shortFile : {false, true}) {
            FirmwareBuildList list = test::WriteParts(dir_.path(), parts);
            test::WriteTextFile(out, "earlier image");
            BuildInput& bad = c.input(list);
            if (shortFile) {
                // The writer is told to read one more byte than the file has.
                bad.size += 1;  // the file holds one byte less than recorded
            } else {
                bad.path = dir_ / "missing.bin";
            }
            prompter_.shown.clear();
            EXPECT_FALSE(Write(list, out));
            ASSERT_EQ(prompter_.shown.size(), 1u);
            // rfind with position 0 matches only at the start, so this is a prefix check on the
            // message token.
            EXPECT_EQ(prompter_.shown[0].text.rfind(c.text, 0), 0u) << prompter_.shown[0].text;
            EXPECT_EQ(prompter_.shown[0].icon, c.icon);
            // Menu and UI errors use IDS_48 with no icon, and its %s is filled with the path of
            // the failing input.
            if (c.icon == MessageIcon::None) {
                EXPECT_NE(prompter_.shown[0].text.find(bad.path.string()), std::string::npos);
            }
            EXPECT_EQ(test::ReadTextFile(out), "earlier image");
            // Any name in the folder starting with '.' counts as a leftover temporary output.
            for (const auto& entry : fs::directory_iterator(dir_.path())) {
                EXPECT_NE(entry.path().filename().string()[0], '.')
                    << "temporary output left behind";
            }
            // The temporary boot programs are kept after a failure.
            for (int i = 0; i < 3; ++i) {
                // The bad input is skipped because its path may have been replaced by the missing
                // file.
                if (&list.boot[i] != &bad) {
                    EXPECT_TRUE(fs::exists(list.boot[i].path));
                }
            }
        }
    }
}

// Three refusals: a NAND boot 1 size above its limit, more UIs than the table has slots, and an
// output folder that does not exist.
TEST_F(WriterTest, RefusesWhatTheImageCannotHold) {
    test::ImageParts parts = test::MakeParts({100, 200, 300, 400}, {10}, {30}, {40}, {50});
    const fs::path out = dir_ / "out.bin";

    FirmwareBuildList list = test::WriteParts(dir_.path(), parts);
    list.boot[1].size = kMaxNandBoot1Size + 1;
    EXPECT_FALSE(Write(list, out));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text.rfind("L41", 0), 0u);

    list = test::WriteParts(dir_.path(), parts);
    // Eleven UIs is one more than the table holds; the reader test below rejects a UI count of 11
    // for the same reason.
    list.uis.assign(11, list.uis[0]);
    EXPECT_FALSE(Write(list, out));
    // A table that cannot hold the inputs stops the write before any output file is created.
    EXPECT_FALSE(fs::exists(out));

    list = test::WriteParts(dir_.path(), parts);
    // The oversized UI list may have shown a message, so the list is cleared before counting the
    // next one.
    prompter_.shown.clear();
    EXPECT_FALSE(Write(list, dir_ / "no-such-folder" / "out.bin"));
    ASSERT_EQ(prompter_.shown.size(), 1u);
    // The missing output folder is reported with the IDS_44 token.
    EXPECT_EQ(prompter_.shown[0].text.rfind("L44", 0), 0u);
}

TEST_F(WriterTest, ADeletionThatFailsMakesTheWriteFail) {
    test::ImageParts parts = test::MakeParts({100, 100, 300, 400}, {10}, {30}, {40}, {50});
    // Boot parts 0 and 1 get the same bytes, so the image still matches parts when both entries
    // read one file.
    parts.boot[1] = parts.boot[0];
    FirmwareBuildList list = test::WriteParts(dir_.path(), parts);
    // Boot inputs 0 and 1 name one file: its second deletion fails, and the third file stays.
    list.boot[1].path = list.boot[0].path;
    EXPECT_FALSE(Write(list, dir_ / "out.bin"));
    // The image is written in full even though the write then reports failure.
    test::ExpectImageHolds(test::ReadFile(dir_ / "out.bin"), parts);
    EXPECT_FALSE(fs::exists(list.boot[0].path));
    EXPECT_TRUE(fs::exists(list.boot[2].path));
}

// Reuses the writer fixture so each header test reads an image that the writer itself produced.
class HeaderReaderTest : public WriterTest {
protected:
    fs::path WriteImage() {
        test::ImageParts parts =
            test::MakeParts({100, 200, 300, 400}, {10, 20}, {30}, {40}, {50, 60});
        list_ = test::WriteParts(dir_.path(), parts);
        fs::path out = dir_ / "image.bin";
        // A write failure here is recorded as a test failure, but the path is returned anyway.
        EXPECT_TRUE(Write(list_, out));
        return out;
    }
    FirmwareBuildList list_;
};

// ReadFirmwareHeader returns nothing for a length or magic that does not match, for an empty file,
// for an empty path and for a missing file.
TEST_F(HeaderReaderTest, RejectsWhatIsNotAnImage) {
    fs::path good = WriteImage();
    Bytes image = test::ReadFile(good);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
    };
    const std::vector<Case> cases = {
        {"one byte longer", [](Bytes& b) { b.push_back(0); }},
        {"one byte shorter", [](Bytes& b) { b.pop_back(); }},
        {"wrong magic", [](Bytes& b) { b[kHdrMagic + 7] = 'w'; }},
        {"empty file", [](Bytes& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        Bytes bad = image;
        c.change(bad);
        test::WriteFile(dir_ / "bad.bin", bad);
        EXPECT_FALSE(ReadFirmwareHeader(dir_ / "bad.bin")) << c.what;
    }
    EXPECT_FALSE(ReadFirmwareHeader(""));
    EXPECT_FALSE(ReadFirmwareHeader(dir_ / "missing.bin"));

    // Only the length and the magic count: a damaged table is still read.
    image[kHdrMajor] = 0x00;
    // The major bytes 00 A0 form the word 0xA000, which DecodeBcd16 reads as 65535.
    image[kHdrMajor + 1] = 0xA0;
    // A UI count of 99 is far above the slots, yet the header reader does not check the table.
    StoreLe32(image.data() + kHdrUiGroup, 99);
    test::WriteFile(dir_ / "odd.bin", image);
    const std::optional<FirmwareHeaderInfo> info = ReadFirmwareHeader(dir_ / "odd.bin");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->major, 65535);
}

TEST_F(HeaderReaderTest, SectionTableIsCheckedAgainstTheFile) {
    fs::path good = WriteImage();
    FirmwareHeaderBytes header{};
    // ReadSectionTable also fills header with the file's header bytes, which the round trip below
    // relies on.
    const Checked<SectionTable> read = ReadSectionTable(good, header);
    ASSERT_TRUE(read) << read.reason();
    const SectionTable& table = *read;
    // This image's data ends inside the first block, so the trailer is at one block and the file
    // is two blocks long.
    EXPECT_EQ(table.fileLength, 2u * kFirmwareBlockSize);
    EXPECT_EQ(table.trailerPosition, kFirmwareBlockSize);
    EXPECT_EQ(table.group(SectionGroupId::Font).entries.size(), 2u);
    // 512 header bytes, boot 100+200+300+400 = 1000, fonts 10+20 = 30, charset 30, menu 40 and UI
    // 0 50 give 1662.
    EXPECT_EQ(table.group(SectionGroupId::Ui).entries[1].offset, 512u + 1000 + 30 + 30 + 40 + 50);
    // nullopt means no gap or overlap was found.
    EXPECT_EQ(CheckContiguousSections(table), std::nullopt);

    // The same through an open stream.
    std::ifstream stream(good, std::ios::binary);
    const Checked<SectionTable> fromStream = ReadSectionTable(stream, header);
    ASSERT_TRUE(fromStream);
    EXPECT_EQ(fromStream->group(SectionGroupId::Ui).entries[1].size, 60u);

    // Storing the table gives back the header bytes.
    FirmwareHeaderBytes stored = header;
    // The table region, from the boot group up to the magic, is zeroed; getting the header back
    // shows that StoreSectionTable rewrites every nonzero byte in it.
    std::fill(stored.begin() + kHdrBootGroup, stored.begin() + kHdrMagic, 0);
    StoreSectionTable(stored, table);
    EXPECT_EQ(stored, header);

    const Bytes image = test::ReadFile(good);
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
        const char* reason;  // a part of the reason
    };
    // Each entry holds its offset at +0 and its size at +4.
    const uint32_t ui1 = SectionEntryOffset(SectionGroupId::Ui, 1);
    const std::vector<Case> cases = {
        {"UI count above its slots", [](uint8_t* h) { StoreLe32(h + kHdrUiGroup, 11); },
         "ui group count 11"},
        {"font count above its slots", [](uint8_t* h) { StoreLe32(h + kHdrFontGroup, 0xFFFFFFFF); },
         "font group"},
        {"boot count not 4", [](uint8_t* h) { StoreLe32(h + kHdrBootGroup, 3); },
         "boot group count 3"},
        {"entry past the data", [&](uint8_t* h) { StoreLe32(h + ui1 + 4, kFirmwareBlockSize); },
         "ui entry 1"},
        {"offset and size wrap around",
         [&](uint8_t* h) {
             // 0xFFFFFF00 + 0x200 wraps in 32 bits to 0x100, so the check must not trust the sum.
             StoreLe32(h + ui1, 0xFFFFFF00);
             StoreLe32(h + ui1 + 4, 0x200);
         },
         "ui entry 1"},
        {"entry inside the header",
         [](uint8_t* h) { StoreLe32(h + SectionEntryOffset(SectionGroupId::Menu, 0), 100); },
         "menu entry 0"},
        {"L beyond the file",
         [](uint8_t* h) { StoreLe32(h + kHdrTrailerPos, 2 * kFirmwareBlockSize); },
         "trailer position"},
        {"L zero", [](uint8_t* h) { StoreLe32(h + kHdrTrailerPos, 0); }, "trailer position"},
        {"NAND boot 1 above 4096",
         [](uint8_t* h) { StoreLe32(h + SectionEntryOffset(SectionGroupId::Boot, 1) + 4, 4097); },
         "larger than 4096"},
        {"wrong magic", [](uint8_t* h) { h[kHdrMagic] = 'v'; }, "magic"},
    };
    for (const auto& c : cases) {
        Bytes bad = image;
        c.change(bad.data());
        // The same checks run on an in-memory stream so that no file is written for each case.
        std::istringstream in(std::string(bad.begin(), bad.end()));
        const Checked<SectionTable> refused = ReadSectionTable(in, header);
        EXPECT_FALSE(refused) << c.what;
        EXPECT_NE(refused.reason().find(c.reason), std::string::npos)
            << c.what << ": " << refused.reason();
    }

    // A gap between sections is inside the file but out of the writers' layout.
    Bytes moved = image;
    // UI 0 ends at 1662, so moving UI 1 to 1664 leaves a 2-byte gap that is still inside the file.
    StoreLe32(moved.data() + ui1, LoadLe32(moved.data() + ui1) + 2);
    std::istringstream in(std::string(moved.begin(), moved.end()));
    const Checked<SectionTable> gap = ReadSectionTable(in, header);
    ASSERT_TRUE(gap) << gap.reason();
    const std::optional<Problem> problem = CheckContiguousSections(*gap);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->reason.find("ui entry 1"), std::string::npos) << problem->reason;
}

}  // namespace
}  // namespace qirvo
