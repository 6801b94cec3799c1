// The system parameter block: its fields and defaults, where it lies in an image, the Submit
// checks and the rewrite of an image with a new block.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "editors/editor_messages.h"
#include "editors/system_params.h"
#include "firmware/firmware_image.h"
#include "support/editor_fixture.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::ScriptedPrompter;
using Bytes = std::vector<uint8_t>;

// Checks the default block and the field lists. The block holds 18 little-endian words, but only
// 15 have a named field: by the comment's order, words 2 to 7 and 9 to 17. Words 0, 1 and 8 have
// no field and stay 0 by default.
TEST(SystemParams, DefaultsAndLists) {
    // Language 0, volume 15, backlight mode 0, level 2, time 5, power-off 0, repeat 5, order 0,
    // EQ 0, effect 0, area 0, stereo 0, picture time 2, e-book level 2, UI set 0.
    EXPECT_EQ(DefaultParamBlock().words,
              (std::array<uint32_t, 18>{0, 0, 0, 15, 0, 2, 5, 0, 0, 5, 0, 0, 0, 0, 0, 2, 2, 0}));
    // ParamFields() is taken in order, so this also pins the order in which the fields are listed.
    std::vector<std::string> names;
    for (const ParamField& f : ParamFields()) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "DefaultLanguage", "Volume", "BackLightMode", "BackLightLevel",
                         "BackLightTime", "SetPowerOffTime", "MusicRepMode", "MusicPlayOrder",
                         "MusicEqSel", "MusicPlayFxSel", "FMArea", "FMStereo", "PicAutoPlayTime",
                         "TextAutoPlayTime", "UISetInex"}));
    // The language list has 21 entries, so the accepted values are 0 to 20. SubmitChecksInOrder
    // relies on this when it refuses 21 and names "0 to 20" for a stored 37.
    const ParamField& language = *FindParamField("DefaultLanguage");
    EXPECT_EQ(language.items.size(), 21u);
    EXPECT_EQ(language.items.back(), "Arabic");
    EXPECT_EQ(FindParamField("BackLightTime")->items[5], "Always On");
    const ParamField& uiSet = *FindParamField("UISetInex");
    // The UISetInex list depends on the UI count. Without a count it is the single item "0". With
    // a count of 3 it is one label per set, numbered from 1.
    EXPECT_EQ(ParamItems(uiSet, std::nullopt), std::vector<std::string>{"0"});
    EXPECT_EQ(ParamItems(uiSet, 3u), (std::vector<std::string>{"1", "2", "3"}));
}

// Builds its images in a scratch folder, each with two UI resources, so a read block reports
// uiCount 2. The sub version defaults to 9. The shared prompter collects any message a call shows.
class ParamImageTest : public ::testing::Test {
protected:
    fs::path Build(const std::string& name, const Bytes& systemCode, uint16_t sub = 9) {
        return test::BuildFirmware(
            dir.path(), name,
            {test::MakeUiResource({{2, 2}}, 0, 0, 1), test::MakeUiResource({{3, 1}}, 0, 0, 2)},
            systemCode, sub);
    }
    ScratchDir dir;
    ScriptedPrompter prompter;
};

// The system code's start is read from entry 3 of the Boot section group. With X = 3, the block
// lies at start + 8 + 32 × 3 = start + 104.
TEST_F(ParamImageTest, ReadsTheBlockAtEightPlus32TimesX) {
    fs::path image = Build("fw.bin", test::MakeSystemCode(1024, 3, 4));
    auto info = ReadParamImage(image, prompter);
    ASSERT_TRUE(info);
    Bytes bytes = ReadFile(image);
    uint32_t code = LoadLe32(bytes.data() + SectionEntryOffset(SectionGroupId::Boot, 3));
    EXPECT_EQ(info->x, 3u);
    EXPECT_EQ(info->blockOffset, code + 104u);
    EXPECT_EQ(info->uiCount, 2u);
    EXPECT_EQ(info->subVersion, 9u);
    // Word 17 sits 17 × 4 = 68 bytes into the block, which shows the words are stored as
    // consecutive little-endian 32-bit values.
    EXPECT_EQ(info->block.words[17], LoadLe32(bytes.data() + code + 104 + 68));
}

// With X = 5, the block lies at start + 168. Writing bumps the sub version from 9 to 10 in the
// header and in the trailer's copy, in the new image and in the old one alike. Apart from that,
// the new image differs from the old one only in the block.
TEST_F(ParamImageTest, NewImageDiffersOnlyInTheBlockAndTheSubVersion) {
    fs::path old = Build("old.bin", test::MakeSystemCode(2048, 5, 4));
    const Bytes before = ReadFile(old);
    auto info = ReadParamImage(old, prompter);
    ASSERT_TRUE(info);
    SystemParamBlock block = DefaultParamBlock();
    block.words[3] = 20;                                            // Volume
    block.words[13] = 2;                                            // FMArea
    // The writer takes words 0, 1 and 8 from the old image, so this junk must not reach the output
    // (see the expected block below).
    block.words[0] = block.words[1] = block.words[8] = 0xDEADBEEF;  // not the page's to set
    uint16_t sub = 0;
    ASSERT_TRUE(WriteParamImage(old, dir / "new.bin", block, prompter, &sub));
    // A successful write shows no message at all.
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(sub, 0x000A);

    const Bytes after = ReadFile(old), made = ReadFile(dir / "new.bin");
    // The header word at kHdrTrailerPos gives where the trailer, a second copy of the header,
    // begins. Its sub word is at the same kHdrSub offset within it.
    const uint32_t trailer = LoadLe32(before.data() + kHdrTrailerPos);
    ASSERT_EQ(made.size(), before.size());
    for (const Bytes* image : {&after, &made}) {
        EXPECT_EQ(LoadLe16(image->data() + kHdrSub), 0x000A);
        EXPECT_EQ(LoadLe16(image->data() + trailer + kHdrSub), 0x000A);
    }
    const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(dir / "new.bin");
    ASSERT_TRUE(read);
    const FirmwareHeaderInfo& header = *read;
    EXPECT_EQ(header.sub, 10);
    SystemParamBlock expected = block;
    for (int w : {0, 1, 8}) expected.words[w] = info->block.words[w];
    for (size_t i = 0; i < before.size(); ++i) {
        // Unsigned wrap-around turns each range test into one comparison. For example, i - kHdrSub
        // < 2 holds only for i = kHdrSub or kHdrSub + 1, because a smaller i wraps to a huge
        // value.
        bool subWord = i - kHdrSub < 2 || i - (trailer + kHdrSub) < 2;
        bool inBlock = i - info->blockOffset < kParamBlockSize;
        // The old image may change only in its two sub words. The new image may also change inside
        // the block.
        if (!subWord) {
            ASSERT_EQ(after[i], before[i]) << "old image byte " << i;
        }
        if (!subWord && !inBlock) {
            ASSERT_EQ(made[i], before[i]) << "new image byte " << i;
        }
    }
    // Inside the block, the new image holds the chosen values, except words 0, 1 and 8, which keep
    // what the old image had.
    EXPECT_EQ(SystemParamBlock::Load(made.data() + info->blockOffset).words, expected.words);
}

// Both sub copies are set to 0xFFFF. A header and trailer that differ would be refused as
// inconsistent. sub starts at 1, so reading 0 shows it was really written.
TEST_F(ParamImageTest, SubVersionWrapsAsASixteenBitNumber) {
    fs::path old = Build("old.bin", test::MakeSystemCode(1024, 0, 4));
    Bytes bytes = ReadFile(old);
    const uint32_t trailer = LoadLe32(bytes.data() + kHdrTrailerPos);
    StoreLe16(bytes.data() + kHdrSub, 0xFFFF);
    StoreLe16(bytes.data() + trailer + kHdrSub, 0xFFFF);
    test::WriteFile(old, bytes);
    uint16_t sub = 1;
    ASSERT_TRUE(WriteParamImage(old, dir / "new.bin", DefaultParamBlock(), prompter, &sub));
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(LoadLe16(ReadFile(dir / "new.bin").data() + trailer + kHdrSub), 0);
}

// Refusals before anything is written: the old image stays byte for byte, no new image appears.
// An image whose layout is not consistent (L not the trailer, entries in the header or the
// trailer) would otherwise get the sub version written into other data.
TEST_F(ParamImageTest, BadImagesAndPathsAreRefusedWithNothingWritten) {
    // Inconsistency messages share this prefix and go on to name the reason. Those cases are
    // compared by prefix; every other case must match its message whole.
    const std::string inconsistent = msg::kInconsistentImagePrefix;
    struct Case {
        const char* what;
        Bytes systemCode;
        void (*change)(Bytes&);
        const char* target;   // the new path, in the scratch folder
        std::string message;  // the whole message, or its beginning when it ends with ": "
    } cases[] = {
        {"system code of 511 bytes", test::MakeSystemCode(511, 0, 1), nullptr, "new.bin",
         msg::kSystemCodeTooShort},
        {"block one byte past the system code", test::MakeSystemCode(8 + 32 * 20 + 71, 20, 1),
         nullptr, "new.bin", msg::kParamBlockOutside},
        {"X far beyond", test::MakeSystemCode(1024, 0xFFFFFFFF, 1), nullptr, "new.bin",
         msg::kParamBlockOutside},
        {"system code past the file", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) {
             // Sets the entry word that follows the system code's start to the file's size, so the
             // system code is said to run past the end of the file.
             StoreLe32(b.data() + SectionEntryOffset(SectionGroupId::Boot, 3) + 4,
                       static_cast<uint32_t>(b.size()));
         },
         "new.bin", inconsistent},
        {"system code at offset 0, in the header", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) { StoreLe32(b.data() + SectionEntryOffset(SectionGroupId::Boot, 3), 0); },
         "new.bin", inconsistent},
        {"system code reaching into the trailer", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) {
             // Moves the 1024-byte system code to start 512 bytes before the trailer, so its
             // second half overlaps the trailer.
             StoreLe32(b.data() + SectionEntryOffset(SectionGroupId::Boot, 3),
                       LoadLe32(b.data() + kHdrTrailerPos) - 512);
         },
         "new.bin", inconsistent},
        {"trailer past the file", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) { StoreLe32(b.data() + kHdrTrailerPos, static_cast<uint32_t>(b.size())); },
         "new.bin", inconsistent},
        {"trailer position 512, inside the file", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) { StoreLe32(b.data() + kHdrTrailerPos, 512); }, "new.bin", inconsistent},
        {"trailer copy that differs from the header", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) { b[LoadLe32(b.data() + kHdrTrailerPos) + kHdrVendor] ^= 0x20; }, "new.bin",
         inconsistent},
        {"UI count above 10", test::MakeSystemCode(1024, 0, 1),
         [](Bytes& b) { StoreLe32(b.data() + kHdrUiGroup, 11); }, "new.bin", inconsistent},
        {"new image is the old one under another name", test::MakeSystemCode(1024, 0, 1), nullptr,
         "link.bin", msg::kParamSameFile},
        {"new image in a missing folder", test::MakeSystemCode(1024, 0, 1), nullptr, "no/new.bin",
         msg::kOpenNewFirwareFailed},
    };
    // Each case rebuilds old.bin and then applies its change. link.bin is removed first because
    // std::filesystem::create_hard_link fails when the target already exists. Recreating it also
    // ties the link to the current old.bin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path old = Build("old.bin", c.systemCode);
        Bytes bytes = ReadFile(old);
        if (c.change) c.change(bytes);
        test::WriteFile(old, bytes);
        fs::remove(dir / "link.bin");
        fs::create_hard_link(old, dir / "link.bin");
        ScriptedPrompter local;
        // No sub pointer is passed: a refusal must come before any sub version is produced.
        EXPECT_FALSE(WriteParamImage(old, dir / c.target, DefaultParamBlock(), local));
        ASSERT_EQ(local.Texts().size(), 1u);
        const std::string shown = local.Texts()[0];
        if (c.message == inconsistent) {
            EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
            EXPECT_GT(shown.size(), c.message.size() + 10) << "the reason is named";
        } else {
            EXPECT_EQ(shown, c.message);
        }
        // For the link case the target is the old file itself, so "unchanged" covers it too. In no
        // case may new.bin appear.
        EXPECT_EQ(ReadFile(old), bytes);
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
    }
}

// Showing the block does not need a consistent image, but a system code inside the header has
// no block to show.
TEST_F(ParamImageTest, ASystemCodeInTheHeaderIsNoneToShow) {
    // The system code's start is set to offset 0, inside the header. Reading is then refused with
    // the single kSystemCodeOutside message.
    fs::path image = Build("fw.bin", test::MakeSystemCode(1024, 0, 4));
    Bytes bytes = ReadFile(image);
    StoreLe32(bytes.data() + SectionEntryOffset(SectionGroupId::Boot, 3), 0);
    test::WriteFile(image, bytes);
    EXPECT_FALSE(ReadParamImage(image, prompter));
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{msg::kSystemCodeOutside});
}

// Only the first failing check shows a message. The path cases carry invalid values (language 99),
// yet only the path message appears. This shows the old path, the new path and the same-file test
// come before any value check.
TEST(SystemParams, SubmitChecksInOrder) {
    ScratchDir dir;
    test::WriteTextFile(dir / "a.bin", "x");
    // Two names for one file: a same-file check must catch this even though the path texts differ.
    fs::create_hard_link(dir / "a.bin", dir / "b.bin");
    struct Case {
        const char* what;
        fs::path oldPath, newPath;
        int word;
        uint32_t value;
        std::string message;  // empty: accepted
    } cases[] = {
        {"accepted", "old.bin", "new.bin", 3, 32, ""},
        {"no old path", "", "", 2, 99, "Please select the old firmware!"},
        {"no new path", "old.bin", "", 2, 99, "Please select the new firmware!"},
        {"same text", "old.bin", "old.bin", 2, 99,
         "The old firmware name equal the new firmware name,must be different!"},
        {"same file", dir / "a.bin", dir / "b.bin", 2, 0,
         "The old firmware name equal the new firmware name,must be different!"},
        {"language 21", "old.bin", "new.bin", 2, 21, "Please select the system default language!"},
        {"backlight time 6", "old.bin", "new.bin", 6, 6, "Please select the BackLight Time!"},
        {"UI set 2 of 2", "old.bin", "new.bin", 17, 2, "Please select the UISetInex!"},
        // The old image holds language 37 and nobody chose another: the field and its value are
        // named, there was no list to select from.
        {"stored language 37", "old.bin", "new.bin", 2, 37,
         "The old firmware stores DefaultLanguage = 37, which is not in its list (its list holds "
         "0 to 20); choose a value for DefaultLanguage!"},
        {"stored UI set 3 of an image without UI sets", "old.bin", "new.bin", 17, 3,
         "The old firmware stores UISetInex = 3, which is not in its list (its list is empty); "
         "choose a value for UISetInex!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemParamBlock block = DefaultParamBlock();
        block.words[c.word] = c.value;
        // What the image holds: the block as it is for the stored cases, else other values.
        SystemParamBlock stored = block;
        // In cases whose name starts with "stored", the image already holds the value, so the
        // message names the stored value and its list. In every other case the stored word differs
        // by one, so the value counts as chosen and the plain "Please select" message applies.
        const bool fromImage = std::string(c.what).rfind("stored", 0) == 0;
        if (!fromImage) stored.words[c.word] = c.value + 1;
        // Giving the stored UI set case a UI count of 0 is what makes its message read "its list
        // is empty". The other cases use 2, so that UI set 2 falls outside the list.
        const uint32_t uiCount = c.word == 17 && fromImage ? 0 : 2;
        ScriptedPrompter prompter;
        EXPECT_EQ(CheckParamSubmit(c.oldPath, c.newPath, block, uiCount, prompter, &stored),
                  c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(prompter.shown.empty());
        } else {
            // A refusal shows exactly one message, with the caption "Error" and the error icon.
            ASSERT_EQ(prompter.shown.size(), 1u);
            EXPECT_EQ(prompter.shown[0].text, c.message);
            EXPECT_EQ(prompter.shown[0].caption, "Error");
            EXPECT_EQ(prompter.shown[0].icon, MessageIcon::Error);
        }
    }
}

}  // namespace
}  // namespace qirvo
