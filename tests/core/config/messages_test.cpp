/*
 * Tests the message layer. LoadMessage reads one IDS_ key from a language file's [String] section,
 * and Messages reads the file once and serves keys by number. FormatMessage uses a text as a
 * printf-style format only when its conversions match the arguments that message number expects;
 * otherwise it returns the text unchanged. Built-in texts stand in for missing keys, and
 * ConfigMessages gives the messages for the configuration's current language file. ListLanguages
 * enumerates the .ini files in a folder by the name in their [Setting] section.
 */
#include "config/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/languages.h"
#include "config/message_ids.h"
#include "config/tool_config.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

using test::ScratchDir;
using test::WriteTextFile;

std::filesystem::path ShippedLanguageFolder() {
    // The shipped files whose count, names and complete key sets are checked below.
    return std::filesystem::path(QIRVO_SOURCE_DIR) / "data" / "Language";
}

std::string Repeat(const std::string& piece, size_t times) {
    // Builds runs of multi-byte UTF-8 so the tests can check that a cut never splits a sequence.
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(LoadMessage, ExpandsTheFiveEscapesAndCutsTo511Bytes) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    // Only \r, \n, \t, \" and \' are escapes; a backslash before a backslash stays as it is. In
    // "a\\\\n" the first backslash stays and the second one joins n as a line break. Cuts stay
    // within 511 bytes without splitting a sequence: 300 "é" of 2 bytes gives 255 (510 bytes), and
    // 200 "中" gives 170. In the last case the value read is first cut to 999 bytes, which is 499
    // "\n" pairs and a lone backslash, so 499 line breaks and a backslash remain.
    const Case cases[] = {
        {"line break between words", "first\\nsecond", "first\nsecond"},
        {"a path loses backslash and n", "Saved to C:\\new", "Saved to C:\new"},
        {"all five", "\\r\\n\\t\\\"\\'", "\r\n\t\"'"},
        {"no escape for the backslash", "a\\\\n b\\x \\\\", "a\\\n b\\x \\\\"},
        {"quotes of the value removed first", "\"\\\"quoted\\\"\"", "\"quoted\""},
        {"ASCII cut", std::string(600, 'a'), std::string(511, 'a')},
        {"two-byte sequences not split", Repeat("é", 300), Repeat("é", 255)},
        {"three-byte sequences not split", Repeat("中", 200), Repeat("中", 170)},
        {"the value itself holds 999 bytes", Repeat("\\n", 600), Repeat("\n", 499) + "\\"},
    };
    ScratchDir dir;
    std::string text = "[String]\n";
    // Case i is stored under IDS_(i+1), so Text(i+1) reads it back.
    for (size_t i = 0; i < std::size(cases); ++i) {
        text += "IDS_" + std::to_string(i + 1) + "=" + cases[i].value + "\n";
    }
    WriteTextFile(dir / "l.ini", text);
    const Messages messages(dir / "l.ini");  // the same rules from the table read once
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(LoadMessage("IDS_" + std::to_string(i + 1), dir / "l.ini"), cases[i].expected)
            << cases[i].name;
        EXPECT_EQ(messages.Text(static_cast<int>(i + 1)), cases[i].expected) << cases[i].name;
    }
    // A key that is absent from the file gives an empty text.
    EXPECT_EQ(LoadMessage("IDS_64", dir / "l.ini"), "");
    EXPECT_EQ(messages.Text(64), "");
    EXPECT_EQ(LoadMessage("IDS_1", dir / "missing.ini"), "");
    // An empty path gives an empty text, the same as a missing file.
    EXPECT_EQ(LoadMessage("IDS_1", ""), "");
}

TEST(ReplaceAll, ScansFromTheLeftWithoutOverlap) {
    // The scan continues after each replacement and never rescans it, so "aaa" becomes "aa" and
    // not "a". An empty pattern leaves the text unchanged.
    EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(ReplaceAll("aaa", "aa", "a"), "aa");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
}

TEST(FormatMessage, UsesTheMessageAsAFormatOnlyWhenItsConversionsMatchTheKey) {
    struct Case {
        int id;
        std::string message;
        std::vector<MessageArg> args;
        std::string expected;
    };
    // The number decides the expected arguments: 25, 28 and 30 take two integers, 48 one string,
    // 50 one integer, and 1 none. Accepted are flags, width, precision and %%; "%#d" gives plain
    // "5", and a 0 flag on %s is dropped. The text is returned unchanged for %n, too few or too
    // many conversions, length modifiers, %x, "*", positional arguments, a trailing lone %, a
    // width of 1000 (999 passes below), or a conversion that does not fit the argument type.
    const Case cases[] = {
        {25, "Busy: %u / %u", {3, 7}, "Busy: 3 / 7"},
        {28, "[%+5d|%-04i]", {12, 5}, "[  +12|5   ]"},
        {30, "%.3d of %d, 100%%", {7, 80}, "007 of 80, 100%"},
        {48, "Cannot open %s.", {"menu.bin"}, "Cannot open menu.bin."},
        {48, "[%.3s]", {"abcdef"}, "[abc]"},
        {48, "[%-5s]", {"ab"}, "[ab   ]"},
        {48, "[%05s]", {"ab"}, "[   ab]"},  // printf leaves 0 undefined for strings: dropped
        {50, "Block %i failed", {-7}, "Block -7 failed"},
        {50, "%#d", {5}, "5"},
        // Shown as they stand.
        {25, "%s%s%s%n", {1, 2}, "%s%s%s%n"},
        {25, "%d", {1, 2}, "%d"},
        {25, "%d %d %d", {1, 2}, "%d %d %d"},
        {25, "%ld %d", {1, 2}, "%ld %d"},
        {25, "%d %x", {1, 2}, "%d %x"},
        {25, "%*d %d", {1, 2}, "%*d %d"},
        {25, "%1$d %2$d", {1, 2}, "%1$d %2$d"},
        {25, "%d %d%", {1, 2}, "%d %d%"},
        {25, "%d %1000d", {1, 2}, "%d %1000d"},
        {48, "%d", {"x"}, "%d"},
        {48, "%s", {5}, "%s"},
        {50, "%s", {5}, "%s"},
        {50, "%p", {5}, "%p"},
        {1, "Done %d", {}, "Done %d"},
        {1, "Done", {5}, "Done"},
    };
    for (const Case& c : cases) {
        std::string result;
        // FormatMessage is called with a braced list, so each case's vector is spread out by its
        // size.
        switch (c.args.size()) {
            case 0:
                result = FormatMessage(c.id, c.message, {});
                break;
            case 1:
                result = FormatMessage(c.id, c.message, {c.args[0]});
                break;
            default:
                result = FormatMessage(c.id, c.message, {c.args[0], c.args[1]});
                break;
        }
        EXPECT_EQ(result, c.expected) << "IDS_" << c.id << " " << c.message;
    }
}

TEST(FormatMessage, ResultFitsTheMessageBuffer) {
    // The result is cut to 511 bytes like a loaded message, so the "!" falls past the cut. "中" is
    // kept whole: 170 times 3 is 510 bytes.
    EXPECT_EQ(FormatMessage(48, "%s!", {std::string(600, 'x')}), std::string(511, 'x'));
    EXPECT_EQ(FormatMessage(48, "%s", {Repeat("中", 200)}), Repeat("中", 170));
    std::string wide = FormatMessage(50, "%999d", {1});
    // Width 999 is accepted, but only the first 511 spaces remain; the digit falls past the cut.
    EXPECT_EQ(wide, std::string(511, ' '));
}

TEST(Messages, LookUpKeysAsTheProfileReaderDoes) {
    ScratchDir dir;
    // The file mixes a BOM, a comment, a [Setting] key of the same name, a padded lower-case "[
    // string ]" header, a duplicate IDS_1, a quoted value, a line without "=", an empty value and
    // a second [String] section.
    WriteTextFile(dir / "l.ini",
                  "\xEF\xBB\xBF; comment\r\n[Setting]\r\nIDS_1=not a message\r\n"
                  "[ string ]\r\nids_1 = first \r\nIDS_1=second\r\n  IDS_2='quoted'\r\n"
                  "no key line\r\nIDS_3=\r\n[String]\r\nIDS_4=second section\r\n");
    const Messages messages(dir / "l.ini");
    for (const char* key : {"IDS_1", "Ids_1", "IDS_2", "IDS_3", "IDS_4", "IDS_5"}) {
        EXPECT_EQ(messages.Load(key), LoadMessage(key, dir / "l.ini")) << key;
    }
    // The first IDS_1 wins, trimmed. The second [String] section is never read, so IDS_4 is empty.
    EXPECT_EQ(messages.Text(1), "first");
    EXPECT_EQ(messages.Text(2), "quoted");
    EXPECT_EQ(messages.Text(4), "");
    // Optional returns its fallback when the value is empty or missing.
    EXPECT_EQ(messages.Optional("IDS_3", "built-in"), "built-in");
    EXPECT_EQ(messages.Optional("IDS_2", "built-in"), "quoted");
    // A default-constructed Messages has no file and gives empty texts.
    EXPECT_EQ(Messages().Text(1), "");
}

// A message the language file lacks (or leaves empty) shows its built-in text, when it has one;
// the others stay empty, as they always were.
TEST(Messages, TextFallsBackToTheBuiltInText) {
    ScratchDir dir;
    WriteTextFile(dir / "l.ini", "[String]\nIDS_72=Own text\nIDS_79=\nIDS_48=Own %s file\n");
    const Messages file(dir / "l.ini");
    const Messages none;
    // The built-in text of kNoPlayerOnPort begins with this sentence; the rfind at 0 checks the
    // prefix.
    const std::string noPlayerOnPort(msg::BuiltInText(msg::kNoPlayerOnPort));
    EXPECT_EQ(noPlayerOnPort.rfind("There is no player on this port.", 0), 0u);
    struct Case {
        const Messages& messages;
        int id;
        std::string expected;
    };
    const Case cases[] = {
        {file, msg::kPlayerInUse, "Own text"},
        {file, msg::kNoPlayerOnPort, noPlayerOnPort},  // an empty value counts as missing
        {none, msg::kNoPlayerOnPort, noPlayerOnPort},
        {file, msg::kNotAnImage, "The file is not a valid firmware image."},
        {none, msg::kUpgradeOk, ""},  // no built-in text
        {none, msg::kBusyCounter, ""},
    };
    // The text comes from the file when the value is non-empty, otherwise from the built-in text,
    // otherwise it is empty.
    for (const Case& c : cases) EXPECT_EQ(c.messages.Text(c.id), c.expected) << c.id;

    // A built-in text takes the arguments of its key.
    EXPECT_EQ(none.Format(msg::kResourceNotOpened, {"menu.bin"}), "Cannot open menu.bin.");
    EXPECT_EQ(file.Format(msg::kResourceNotOpened, {"menu.bin"}), "Own menu.bin file");
    // Below 200, only these two built-in texts hold a conversion; every other one must print as it
    // stands.
    for (int id = 0; id < 200; ++id) {
        if (id == msg::kResourceNotOpened || id == msg::kEraseNotWholeBlocks) continue;
        EXPECT_EQ(msg::BuiltInText(id).find('%'), std::string_view::npos) << id;
    }
}

// The file is read once per Messages (an upgrade shows hundreds of progress lines); a language
// change in the program is a Messages for the other file, and the next message follows it.
TEST(Messages, ReadTheFileOnceAndFollowALanguageChange) {
    ScratchDir dir;
    WriteTextFile(dir / "a.ini", "[String]\nIDS_1=Alpha\n");
    WriteTextFile(dir / "b.ini", "[String]\nIDS_1=Beta\n");
    const Messages first(dir / "a.ini");
    // The copy keeps the texts that were already read.
    const Messages copy = first;
    // The file is rewritten after loading, to show that neither object reads it again.
    WriteTextFile(dir / "a.ini", "[String]\nIDS_1=Changed\n");
    EXPECT_EQ(first.Text(1), "Alpha");
    EXPECT_EQ(copy.Text(1), "Alpha");
    EXPECT_EQ(Messages(dir / "b.ini").Text(1), "Beta");

    // The configuration's messages (read at start-up) serve until the language changes.
    ToolConfig config;
    config.languageFile = dir / "a.ini";
    config.messages = first;
    // This is "Alpha" and not "Changed", so ConfigMessages reuses the stored messages while
    // languageFile is unchanged.
    EXPECT_EQ(ConfigMessages(config).Text(1), "Alpha");
    config.languageFile = dir / "b.ini";
    // A different languageFile makes ConfigMessages read that file.
    EXPECT_EQ(ConfigMessages(config).Text(1), "Beta");
    config.languageFile.clear();
    // An empty languageFile gives empty texts.
    EXPECT_EQ(ConfigMessages(config).Text(1), "");
}

TEST(Messages, HostileLanguageFileIsShownNotFormatted) {
    ScratchDir dir;
    WriteTextFile(dir / "bad.ini",
                  "[String]\nIDS_25=%s%s%s%n\nIDS_28=%d%d%d%d%d%d%d%d%s\nIDS_48=%s%s\nIDS_50=%n\n");
    Messages messages(dir / "bad.ini");
    EXPECT_EQ(messages.Format(25, {1u, 2u}), "%s%s%s%n");
    EXPECT_EQ(messages.Format(28, {80, 16}), "%d%d%d%d%d%d%d%d%s");
    EXPECT_EQ(messages.Format(48, {"menu.bin"}), "%s%s");
    EXPECT_EQ(messages.Format(50, {3}), "%n");
    // With no file there is no text, so the result is empty rather than a format.
    EXPECT_EQ(Messages().Format(25, {1, 2}), "");
}

TEST(ShippedLanguageFiles, HoldEveryMessageWithItsPlaceholders) {
    std::vector<LanguageEntry> languages = ListLanguages(ShippedLanguageFolder());
    // Sorted by file name (Chinese, English, Russian), not by display name.
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0].displayName, "简体中文");
    EXPECT_EQ(languages[1].displayName, "English");
    EXPECT_EQ(languages[2].displayName, "Русский");
    for (const LanguageEntry& language : languages) {
        Messages messages(language.file);
        for (int id = 1; id <= 78; ++id) {
            if (id == 23 || id == 43) continue;  // keys without a use
            EXPECT_FALSE(messages.Load("IDS_" + std::to_string(id)).empty())
                << language.displayName << " IDS_" << id;
        }
        // A message whose placeholders match is formatted: its numbers and name show.
        for (int id : {25, 28, 30}) {
            // The two numbers must appear in argument order.
            std::string line = messages.Format(id, {12345, 67890});
            EXPECT_NE(line.find("12345"), std::string::npos) << language.displayName << id;
            EXPECT_LT(line.find("12345"), line.find("67890")) << language.displayName << id;
        }
        EXPECT_NE(messages.Format(48, {"menu.bin"}).find("menu.bin"), std::string::npos);
        EXPECT_NE(messages.Format(50, {4711}).find("4711"), std::string::npos);
    }
}

TEST(ListLanguages, ListsLanguageFilesInNameOrder) {
    ScratchDir dir;
    // A.INI and b.ini are listed. empty.ini (empty name), none.ini (no [Setting] name), notes.txt
    // and the folder dir.ini are left out. long.ini has 60 bytes of "x" and 30 two-byte letters
    // (120 bytes).
    WriteTextFile(dir / "b.ini", "[Setting]\nLanguage=Beta\n");
    WriteTextFile(dir / "A.INI", "[setting]\nlanguage = Alpha \n");
    WriteTextFile(dir / "empty.ini", "[Setting]\nLanguage=\n");
    WriteTextFile(dir / "none.ini", "[String]\nIDS_1=x\n");
    WriteTextFile(dir / "notes.txt", "[Setting]\nLanguage=Text\n");
    std::filesystem::create_directory(dir / "dir.ini");
    WriteTextFile(dir / "long.ini",
                  "[Setting]\nLanguage=" + std::string(60, 'x') + Repeat("я", 30) + "\n");
    for (int i = 0; i < 25; ++i) {
        WriteTextFile(dir / ("z" + std::to_string(100 + i) + ".ini"),
                      "[Setting]\nLanguage=L" + std::to_string(i) + "\n");
    }
    std::vector<LanguageEntry> entries = ListLanguages(dir.path());
    // A.INI, b.ini, long.ini and the 25 z files give 28 entries.
    ASSERT_EQ(entries.size(), 28u);  // no limit of 20
    EXPECT_EQ(entries[0].displayName, "Alpha");
    EXPECT_EQ(entries[0].file, dir / "A.INI");
    EXPECT_EQ(entries[1].displayName, "Beta");
    // The name is cut below 99 bytes without splitting a letter: 60 + 19×2 = 98, and one more
    // letter would make 100.
    EXPECT_EQ(entries[2].displayName, std::string(60, 'x') + Repeat("я", 19));  // 98 of 99 bytes
    EXPECT_EQ(entries[27].displayName, "L24");

    EXPECT_EQ(FindLanguageFile(dir.path(), "Beta"), dir / "b.ini");
    // The display name is matched with its case; no match gives an empty path.
    EXPECT_EQ(FindLanguageFile(dir.path(), "beta"), std::filesystem::path());
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(ListLanguages(dir / "missing").empty());
}

}  // namespace
}  // namespace qirvo
