// The RGB565 pixel rule, BMP conversion (checked against Pillow's decoding of files made by
// Pillow and ImageMagick), the BMP writer of the export, image names and ".CFG" lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/bytes.h"
#include "editors/bmp_file.h"
#include "editors/editor_messages.h"
#include "editors/image_names.h"
#include "editors/pixel_format.h"
#include "editors/ui_resource.h"
#include "support/editor_fixture.h"

namespace qirvo {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::ScriptedPrompter;

// Each case packs one pure colour; out[0] is the high byte, so red's five bits fill 0xF8 of the
// first byte, blue's five fill 0x1F of the second, and green's six straddle both as 0x07 and 0xE0.
TEST(PixelFormat, PureColoursPackAndUnpack) {
    struct Case {
        uint8_t red, green, blue, b0, b1;
    } cases[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 {0xFF, 0x00, 0x00, 0xF8, 0x00},
                 {0x00, 0xFF, 0x00, 0x07, 0xE0},
                 {0x00, 0x00, 0xFF, 0x00, 0x1F}};
    for (const Case& c : cases) {
        uint8_t out[2];
        PackRgb565(c.red, c.green, c.blue, out);
        EXPECT_EQ(out[0], c.b0);
        EXPECT_EQ(out[1], c.b1);
    }
    // Unpacking widens each field by shifting it left with zero low bits, so an all-ones word
    // comes back as 0xF8, 0xFC, 0xF8 rather than 0xFF three times, and 0xF800 comes back as pure
    // red.
    uint8_t rgb[3];
    UnpackRgb565(0xF8, 0x00, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0xF8, 0x00, 0x00}));
    UnpackRgb565(0xFF, 0xFF, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0xF8, 0xFC, 0xF8}));
}

// What makes an export come back byte for byte: unpacking leaves the low bits zero and packing
// truncates, so every stored pixel survives the trip.
TEST(PixelFormat, EveryPixelSurvivesUnpackAndPack) {
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end; the high byte goes first to match out[0] of the packer, and ASSERT stops at
    // the first bad word instead of reporting thousands.
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        uint8_t rgb[3], back[2];
        UnpackRgb565(static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), rgb);
        PackRgb565(rgb[0], rgb[1], rgb[2], back);
        ASSERT_EQ((back[0] << 8) | back[1], static_cast<int>(word));
    }
}

// Runs the whole conversion on an in-memory file: parse the header, require 24-bit RGB, derive the
// image size from the header and file length, and compare the layout verdict with the expected
// one. A layout other than Ok returns an empty vector at once, so callers expecting a refusal only
// get the verdict check. The vector is taken by value so fmemopen gets a writable pointer without
// touching the caller's bytes, and the sink appends every chunk and returns true each time.
std::vector<uint8_t> Convert(std::vector<uint8_t> file, BmpLayout expected = BmpLayout::Ok) {
    BmpHeader header = ParseBmpHeader(file.data());
    EXPECT_EQ(Rgb24Problem(header), std::nullopt);
    uint64_t imageSize = EffectiveImageSize(header, file.size());
    EXPECT_EQ(CheckBmpLayout(header, imageSize, file.size()), expected);
    std::vector<uint8_t> out;
    if (expected != BmpLayout::Ok) return out;
    std::FILE* stream = ::fmemopen(file.data(), file.size(), "rb");
    EXPECT_NE(stream, nullptr);
    EXPECT_TRUE(ConvertBmpToRgb565(stream, header, imageSize, [&](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    }));
    std::fclose(stream);
    return out;
}

// Each .bmp in the folder is paired with a "<name>.bmp.565" file holding the expected RGB565
// bytes; those reference files fail the extension check and are skipped as inputs.
TEST(BmpConversion, MatchesPillowDecodingOfIndependentFiles) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::IndependentBmps())) {
        if (entry.path().extension() != ".bmp") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::vector<uint8_t> file = ReadFile(entry.path());
        std::vector<uint8_t> expected = ReadFile(entry.path().string() + ".565");
        BmpHeader header = ParseBmpHeader(file.data());
        // The size check comes first so that a reference file of the wrong length fails with its
        // own clear message before the byte comparison runs.
        ASSERT_EQ(expected.size(), size_t{2} * header.width * header.height);
        EXPECT_EQ(Convert(file), expected);
        ++files;
    }
    // Counting the files keeps an empty or missing folder from passing with no comparisons made.
    EXPECT_GE(files, 17);  // Pillow and ImageMagick files, image size 0, a larger image size
}

// Row 0 gets one colour and every other row the other, so the order of rows in the output shows
// which stored row came out first.
std::array<uint8_t, 3> RedBottomBlueTop(uint32_t row) {
    return row == 0 ? std::array<uint8_t, 3>{0, 0, 0xFF} : std::array<uint8_t, 3>{0xFF, 0, 0};
}

// The row padding comes from the header's image size: (D - 3 x W x H) / H, here 2 bytes where a
// standard file would have 3. The top row comes out first and no pad byte reaches the output.
TEST(BmpConversion, RowPaddingFollowsTheHeaderImageSize) {
    // Here the three pixels of a row take 9 bytes and the stride is 11; the output is 2 bytes per
    // pixel, 12 in all, with the three 0x00 0x1F pixels of row 0 first and then the three 0xF8
    // 0x00 pixels.
    std::vector<uint8_t> file = test::HandBmp(3, 2, 22, 11, 2, RedBottomBlueTop);
    EXPECT_EQ(Convert(file), (std::vector<uint8_t>{0x00, 0x1F, 0x00, 0x1F, 0x00, 0x1F,  //
                                                   0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00}));
    // A width that is a multiple of 4 has no padding, whatever the image size says.
    std::vector<uint8_t> wide = test::HandBmp(4, 2, 24 + 64, 12, 2, RedBottomBlueTop);
    std::vector<uint8_t> out = Convert(wide);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[15], 0x00);
    EXPECT_EQ(out[14], 0xF8);
}

// With image size 0 the size is taken as the file length minus 54, here 24 bytes. Cutting 3 bytes
// removes only the last row's padding and stays Ok, while cutting 4 takes a pixel byte and gives
// PastEnd. A size of 17 or 20 falls below 3WH (18, 24). Height 0xFFFFFFFE is -2 read as a signed
// 32-bit value.
TEST(BmpConversion, LayoutChecksAgainstTheFile) {
    struct Case {
        const char* what;
        uint32_t width, height, imageSize, stride, rows;
        int cut;  // bytes removed from the end of the file
        BmpLayout expected;
    } cases[] = {
        {"image size exactly 3WH", 3, 2, 18, 9, 2, 0, BmpLayout::Ok},
        {"image size below 3WH", 3, 2, 17, 9, 2, 0, BmpLayout::ImageSizeTooSmall},
        {"image size below 3WH, width of 4", 4, 2, 20, 12, 2, 0, BmpLayout::ImageSizeTooSmall},
        {"image size 0: file length - 54", 3, 2, 0, 12, 2, 0, BmpLayout::Ok},
        {"last row without its padding", 3, 2, 24, 12, 2, 3, BmpLayout::Ok},
        {"last row cut short", 3, 2, 24, 12, 2, 4, BmpLayout::PastEnd},
        {"rows promised, none there", 100, 100, 30000, 300, 0, 0, BmpLayout::PastEnd},
        {"negative height (top-down)", 3, 0xFFFFFFFE, 24, 12, 2, 0, BmpLayout::ImageSizeTooSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file =
            test::HandBmp(c.width, c.height, c.imageSize, c.stride, c.rows, RedBottomBlueTop);
        // The cut is applied before conversion so the layout check sees the shortened file length.
        file.resize(file.size() - c.cut);
        Convert(file, c.expected);
    }
}

// Widths 5 and 1 give rows of 15 and 3 bytes that need one pad byte each, while width 4 gives 12
// bytes and none; Pillow must read back the exact RGB, and the file must also pass this code's own
// converter at 2 bytes per pixel.
TEST(BmpWriter, PillowReadsTheExportedPixels) {
    ScratchDir dir;
    for (auto [w, h] : {std::pair{5u, 3u}, std::pair{4u, 2u}, std::pair{1u, 7u}}) {
        std::vector<uint8_t> rgb = test::PatternBytes(size_t{3} * w * h, w * 10 + h);
        std::vector<uint8_t> file = EncodeBmp24(w, h, rgb);
        test::WriteFile(dir / "out.bmp", file);
        EXPECT_EQ(test::PillowRgb(dir / "out.bmp"), rgb) << w << "x" << h;
        EXPECT_EQ(Convert(file).size(), size_t{2} * w * h);
    }
}

// Negative values wrap to 16 bits (-1 gives 65535, -32768 gives 32768) and 70000 keeps 70000 -
// 65536 = 4464; a single value gives 0 and 0, a missing "(" still yields param2 5, a leading space
// and "+" are accepted, and trailing letters end a number ("9z" gives 9, "x" gives 0).
TEST(ImageNames, ParamsFromTheName) {
    struct Case {
        const char* name;
        uint16_t param1, param2;
    } cases[] = {
        {"logo.bmp", 0, 0},          {"a(7,-1).bmp", 7, 65535},
        {"logo(12,40).bmp", 12, 40}, {"a( 5,+3).bmp", 5, 3},
        {"a(7).bmp", 0, 0},          {"a,5).bmp", 0, 5},
        {"b(70000,x).bmp", 4464, 0}, {"c(-32768,9z).bmp", 32768, 9},
    };
    for (const Case& c : cases) {
        NameParams p = ParseNameParams(c.name);
        EXPECT_EQ(p.param1, c.param1) << c.name;
        EXPECT_EQ(p.param2, c.param2) << c.name;
    }
    // Pairing v with 65535 - v sends both ends of the 16-bit range through both parameters; the
    // expected name at the end shows the index padded to three digits and 65535 written as -1.
    for (uint16_t v : {0, 1, 32767, 32768, 65535}) {
        std::string name = ExportImageName(12, v, static_cast<uint16_t>(65535 - v));
        NameParams p = ParseNameParams(name);
        EXPECT_EQ(p.param1, v) << name;
        EXPECT_EQ(p.param2, 65535 - v) << name;
    }
    EXPECT_EQ(ExportImageName(7, 7, 65535), "img007(7,-1).bmp");
}

// Every case fits a byte-wise "sorts after .bmp" rule: "/" (0x2F) follows "." (0x2E) while "-" and
// a space come before it, ".c" follows on its third byte, ".bmp\n" follows by being longer, and
// ".BMP" comes before because "B" sorts before "b". For the first character, letters and "/" pass
// while a digit, "_", "~" and an empty name fail.
TEST(ImageNames, WhichNamesAreAccepted) {
    for (const char* name : {"a.bmp", ".c", ".bmp\n", "/x.bmp", "~"})
        EXPECT_TRUE(SortsAfterBmpSuffix(name)) << name;
    for (const char* name : {"", ".bmp", ".a", " a.bmp", "-x.bmp", ".BMP"})
        EXPECT_FALSE(SortsAfterBmpSuffix(name)) << name;
    for (const char* name : {"a", "Z1", "/p.bmp"})
        EXPECT_TRUE(HasValidFirstCharacter(name)) << name;
    for (const char* name : {"", "1a.bmp", "_a.bmp", "~x"})
        EXPECT_FALSE(HasValidFirstCharacter(name)) << name;
}

// The text checks that trailing spaces are trimmed, blank lines dropped, lines starting with
// spaces or a tab skipped, and a last line without a line end still kept; the folder is the list
// file's own directory and nothing is shown to the user.
TEST(ImageList, ReadsNamesInOrderRelativeToItsFolder) {
    ScratchDir dir;
    std::string text =
        "first.bmp  \r\n\r\n  skipped.bmp\r\nsecond(1,2).bmp\n\tskipped too\nthird.bmp";
    // A long name stays one entry.
    std::string longName(150, 'n');
    text += "\n" + longName + ".bmp\n";
    test::WriteTextFile(dir / "list.CFG", text);
    ScriptedPrompter prompter;
    auto list = ReadImageList(dir / "list.CFG", prompter);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->folder, dir.path());
    EXPECT_EQ(list->names, (std::vector<std::string>{"first.bmp", "second(1,2).bmp", "third.bmp",
                                                     longName + ".bmp"}));
    EXPECT_TRUE(prompter.shown.empty());
}

// Line ends of every kind, and a UTF-8 byte-order mark that is no part of the first name.
TEST(ImageList, ReadsCrOnlyAndCrLfLinesAndSkipsAUtf8Mark) {
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"CR only", "one.bmp\rtwo.bmp\r three.bmp\r\rfour.bmp"},
        {"mixed", "one.bmp\r\ntwo.bmp\n three.bmp\r\r\nfour.bmp\n"},
        {"UTF-8 mark", "\xEF\xBB\xBFone.bmp\ntwo.bmp\n three.bmp\nfour.bmp"},
    };
    // The same list file is overwritten on each case; " three.bmp" is skipped in every case for
    // its leading space, and "\r\r" or "\r\r\n" only adds blank lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteTextFile(dir / "list.CFG", c.text);
        ScriptedPrompter prompter;
        auto list = ReadImageList(dir / "list.CFG", prompter);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->names, (std::vector<std::string>{"one.bmp", "two.bmp", "four.bmp"}));
    }
}

// Byte-order marks FF FE and FE FF are both refused with the UNICODE text, while a missing file
// and a directory named like a list both get the open error with the path in angle brackets. The
// prompter is shared so the order of all four messages is checked.
TEST(ImageList, RefusesUtf16AndMissingFiles) {
    ScratchDir dir;
    test::WriteFile(dir / "wide.CFG", {0xFF, 0xFE, 'a', 0, '.', 0});
    test::WriteFile(dir / "wide-be.CFG", {0xFE, 0xFF, 0, 'a', 0, '.'});
    std::filesystem::create_directory(dir / "folder.CFG");
    ScriptedPrompter prompter;
    EXPECT_FALSE(ReadImageList(dir / "wide.CFG", prompter));
    EXPECT_FALSE(ReadImageList(dir / "wide-be.CFG", prompter));
    EXPECT_FALSE(ReadImageList(dir / "absent.CFG", prompter));
    EXPECT_FALSE(ReadImageList(dir / "folder.CFG", prompter));
    EXPECT_EQ(prompter.Texts(),
              (std::vector<std::string>{
                  "Config file can't save as UNICODE format! \r\nConvert error!",
                  "Config file can't save as UNICODE format! \r\nConvert error!",
                  "Config file <" + (dir / "absent.CFG").string() + "> open error!",
                  "Config file <" + (dir / "folder.CFG").string() + "> open error!"}));
}

// Two calls on the same tick must still differ; each name is 11 letters from A to Z or a to y,
// with lowercase z never allowed.
TEST(ExtractedImages, BaseNamesAreElevenLettersAndNeverRepeat) {
    UiEditSession session;
    ChooseBaseName(session, 1000);
    std::string first = session.baseName;
    ChooseBaseName(session, 1000);  // the same tick: a new name all the same
    EXPECT_NE(session.baseName, first);
    for (const std::string& name : {first, session.baseName, MakeBaseName(0, 0)}) {
        ASSERT_EQ(name.size(), 11u);
        for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'y')) << name;
    }
}

}  // namespace
}  // namespace qirvo
