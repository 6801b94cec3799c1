/*
 * Tests ProfileFile, the INI reader and writer behind the configuration and language files.
 * FromText parses text, Get returns a key's value or nullopt, Set edits the text in place, and
 * Text returns it; Load and Save, and the one-shot ReadProfileString and WriteProfileString, go
 * through a file. Section and key names match without ASCII case; the first duplicate section or
 * key wins; values are trimmed and lose one pair of matching quotes. Set changes at most the lines
 * it writes, so every other byte, including comments, BOM and line ends, survives.
 */
#include "config/profile_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace qirvo {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::WriteTextFile;

struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    // nullopt means the key was not found, which differs from a present empty value.
    std::optional<std::string> expected;
};

TEST(ProfileFile, ReadsTrickyFiles) {
    // Only the first of the duplicate sections [A] and [a] is searched, so a key only in the later
    // one is unseen. A header runs to its last "]", so "[a]b]" names "a]b". A header without "]"
    // opens no section, and its keys are not found.
    const ReadCase cases[] = {
        {"first of duplicate sections", "[A]\nx=1\n[B]\ny=0\n[a]\nx=2\ny=3\n", "A", "x", "1"},
        {"second duplicate section unseen", "[A]\nx=1\n[a]\ny=3\n", "a", "y", std::nullopt},
        {"first of duplicate keys", "[A]\nX=1\nx=2\n", "a", "X", "1"},
        {"names ignore ASCII case", "[Fw_Save_Path]\npath1=v\n", "FW_SAVE_PATH", "PATH1", "v"},
        {"names and values trimmed", "  [ A ]  \n \t x \t=  v v \t\n", "A", "x", "v v"},
        {"double quotes removed", "[A]\nx= \"a b \" \n", "A", "x", "a b "},
        {"single quotes removed", "[A]\nx='q'\n", "A", "x", "q"},
        {"mismatched quotes kept", "[A]\nx=\"a'\n", "A", "x", "\"a'"},
        {"lone quote kept", "[A]\nx=\"\n", "A", "x", "\""},
        {"only one pair removed", "[A]\nx=\"\"a\"\"\n", "A", "x", "\"a\""},
        {"empty value is present", "[A]\nx=\n", "A", "x", ""},
        {"comment line is no key", "[A]\n;x=1\n", "A", "x", std::nullopt},
        {"no inline comments", "[A]\nx=1 ; note\n", "A", "x", "1 ; note"},
        {"line without = is no key", "[A]\nx\n", "A", "x", std::nullopt},
        {"value keeps later =", "[A]\nx=a=b\n", "A", "x", "a=b"},
        {"empty name is no key", "[A]\n=v\n", "A", "", std::nullopt},
        {"key before any section unseen", "x=1\n[A]\n", "A", "x", std::nullopt},
        {"key of next section unseen", "[A]\n[B]\nx=1\n", "A", "x", std::nullopt},
        {"CRLF", "[A]\r\nx=1\r\ny=2\r\n", "A", "y", "2"},
        {"BOM before first section", "\xEF\xBB\xBF[A]\nx=1", "A", "x", "1"},
        {"UTF-8 passes through", "[Setting]\nLanguage=简体中文\n", "setting", "language",
         "简体中文"},
        {"header up to last ]", "[a]b]\nx=1\n", "a]b", "x", "1"},
        {"header without ] is no section", "[A\nx=1\n", "A", "x", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        ProfileFile profile = ProfileFile::FromText(c.text);
        EXPECT_EQ(profile.Get(c.section, c.key), c.expected) << c.name;
    }
}

struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(ProfileFile, WritesKeepEveryOtherLine) {
    // Set rewrites the first matching line as key=value, with the key spelled as passed and
    // without padding or quotes. A new key goes after the last key of its section, ahead of
    // trailing comments and blank lines. A new section is appended after a blank line, in the
    // file's line-end style. When the file ends without a line end, or with a lone CR, that end is
    // kept and "\n" follows it.
    const WriteCase cases[] = {
        {"replaces the first key of the first section",
         "; top\r\n[UI]\r\nUINUM=1\r\nuinum=9\r\n[ui]\r\nUINUM=7\r\n", "ui", "UINUM", "2",
         "; top\r\n[UI]\r\nUINUM=2\r\nuinum=9\r\n[ui]\r\nUINUM=7\r\n"},
        {"key spelled as written", "[UI]\n  Path1 = \"old\" \n", "UI", "PATH1", "new",
         "[UI]\nPATH1=new\n"},
        {"new key after the last key of its section",
         "[A]\nx=1\n; about x\n\n; B follows\n[B]\ny=2\n", "A", "z", "3",
         "[A]\nx=1\nz=3\n; about x\n\n; B follows\n[B]\ny=2\n"},
        {"new key in a section without keys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        {"new section appended", "[A]\r\nx=1\r\n", "B", "k", "v",
         "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"last line without line end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        // The CR that ends a cut CR LF file is its line end: the key written after it does not
        // make it part of a CR LF that changes x (found by the profile fuzz target).
        {"last line ending with CR", "[A]\nx=1 \r", "A", "y", "2", "[A]\nx=1 \r\ny=2\n"},
        {"new section after a CR", "[A]\r\nx=1\r", "B", "k", "v",
         "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
        {"empty file", "", "SYSTEM", "LANGUAGE", "English", "[SYSTEM]\nLANGUAGE=English\n"},
        {"BOM kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
        {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
    };
    for (const WriteCase& c : cases) {
        ProfileFile profile = ProfileFile::FromText(c.before);
        // x is read before Set, so the code below can check that setting another key leaves it
        // alone.
        const std::string x = profile.GetString("A", "x");
        EXPECT_EQ(profile.Text(), c.before) << c.name;  // read and written back byte for byte
        ASSERT_TRUE(profile.Set(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(profile.Text(), c.after) << c.name;
        EXPECT_EQ(profile.GetString(c.section, c.key), c.value) << c.name;
        if (std::string(c.key) != "x") {
            // The text is parsed again, so the check covers what was written and not what Set
            // remembers.
            EXPECT_EQ(ProfileFile::FromText(profile.Text()).GetString("A", "x"), x) << c.name;
        }
    }
}

TEST(ProfileFile, RefusesNamesAndValuesThatWouldAddLines) {
    const std::string before = "[A]\nx=1\n";
    // Set refuses a CR or LF anywhere, an empty section or key, and a key holding "=" or beginning
    // with "[" or ";". It returns false and leaves the text as it was.
    const char* bad[][3] = {
        {"A", "x", "a\nb"}, {"A", "x", "a\r[B]"}, {"A\n", "x", "v"}, {"", "x", "v"},
        {"A", "", "v"},     {"A", "k=y", "v"},    {"A", "[B]", "v"}, {"A", ";x", "v"},
    };
    for (const auto& b : bad) {
        ProfileFile profile = ProfileFile::FromText(before);
        EXPECT_FALSE(profile.Set(b[0], b[1], b[2])) << b[0] << "/" << b[1];
        EXPECT_EQ(profile.Text(), before);
    }
}

TEST(ProfileFile, OneShotReadAndWriteThroughTheFile) {
    ScratchDir dir;
    auto file = dir / "VeloraCfg.ini";
    // A missing file reads as an empty value, and Load reports that nothing was read.
    EXPECT_EQ(ReadProfileString(file, "UI", "UINUM"), "");
    EXPECT_FALSE(ProfileFile::Load(file).WasRead());

    ASSERT_TRUE(WriteProfileString(file, "FW_SAVE_PATH", "PATH", "/media/fw/Firmware.bin"));
    // Adding a comment by hand shows that the later writes keep lines they do not touch.
    WriteTextFile(file, "; kept\n" + ReadTextFile(file));
    // "fw_save_path" finds the existing section; the key line is rewritten as "Path=".
    ASSERT_TRUE(WriteProfileString(file, "fw_save_path", "Path", ""));
    ASSERT_TRUE(WriteProfileString(file, "UI", "UINUM", "1"));
    EXPECT_EQ(ReadTextFile(file), "; kept\n[FW_SAVE_PATH]\nPath=\n\n[UI]\nUINUM=1\n");
    EXPECT_EQ(ReadProfileString(file, "ui", "uinum"), "1");
    // Only the INI file remains, so no temporary or backup file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ProfileFile, SaveKeepsPermissionsAndLinks) {
    ScratchDir dir;
    WriteTextFile(dir / "real.ini", "[A]\nx=1\n");
    std::filesystem::permissions(
        dir / "real.ini", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink("real.ini", dir / "link.ini");
    // Writing through a symbolic link changes the target; the link stays a link, and the target
    // keeps its owner-only permissions.
    ASSERT_TRUE(WriteProfileString(dir / "link.ini", "A", "x", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadTextFile(dir / "real.ini"), "[A]\nx=2\n");
    EXPECT_EQ(std::filesystem::status(dir / "real.ini").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ProfileFile, FailedSaveLeavesNothingBehind) {
    ScratchDir dir;
    // A file that exists but cannot be read is not replaced by a nearly empty one.
    std::filesystem::create_directory(dir / "taken.ini");
    // The write fails, and the folder in the file's place is not replaced.
    EXPECT_FALSE(WriteProfileString(dir / "taken.ini", "A", "x", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.ini"));

    // Saving into a folder that does not exist fails.
    EXPECT_FALSE(ProfileFile::FromText("[A]\n").Save(dir / "missing" / "x.ini"));
    // One entry remains, taken.ini: the failed save created neither the folder nor a file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace qirvo
