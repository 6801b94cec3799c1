/*
 * Tests the configuration layer: hexadecimal ID parsing, reading the tool configuration with its
 * defaults, choosing where the configuration file lives, and finding data files. Most tests build
 * a fresh ScratchDir, write INI text into it and call the function under test. ScriptedPrompter
 * records every message the reader shows, so a test can require that a normal read shows nothing.
 * Tests that change XDG_CONFIG_HOME or HOME save the old values first and put them back at the
 * end, because later tests in the same process read them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/profile_file.h"
#include "config/tool_config.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::ScriptedPrompter;
using test::WriteTextFile;

// A program folder with the shipped language files.
void AddLanguages(const std::filesystem::path& folder) {
    // The language files are copied from the source tree, so ReadConfiguration can map a LANGUAGE
    // name to a real file. QIRVO_SOURCE_DIR must be defined by the build.
    std::filesystem::create_directories(folder / "Language");
    // These three names are the files that the expected languageFile values in the
    // ReadConfiguration cases refer to.
    for (const char* name : {"English.ini", "Russian.ini", "Chinese.ini"}) {
        std::filesystem::copy_file(
            std::filesystem::path(QIRVO_SOURCE_DIR) / "data" / "Language" / name,
            folder / "Language" / name);
    }
}

TEST(ParseHex, TakesDigitsUpToTheFirstOtherCharacter) {
    // ParseHex takes an optional 0x or 0X prefix and stops at the first non-hex character. So
    // "32g6" gives 0x32, and a leading space or "g" gives 0. In "0x0x12" it stops at the second x
    // and gives 0. Only the low 32 bits survive: "123456789" would be 0x123456789, and it comes
    // out as 0x23456789.
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0},
        {"0x", 0},
        {"1a2b", 0x1A2B},
        {"0x1A2B", 0x1A2B},
        {"0X1a2b", 0x1A2B},
        {"32g6", 0x32},
        {"g", 0},
        {"0x10000", 0x10000},
        {" 12", 0},
        {"0x0x12", 0},
        {"123456789", 0x23456789},
        {"FFFFFFFF", 0xFFFFFFFF},
    };
    // Streaming the text into the failure message names the case that failed.
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseHex(text), value) << text;
}

TEST(ReadHexSetting, ReadsAtMost63Characters) {
    ScratchDir dir;
    // The VID value is 62 zeros and "12", which is 64 characters. Only the first 63 are read,
    // giving "0…01", so the expected result is 1 and not 0x12.
    WriteTextFile(dir / "c.ini", "[DEVICE_ID]\nVID=" + std::string(62, '0') + "12\nPID=0x1A2B\n");
    // Section and key names match whatever their case, so "device_id"/"vid" finds
    // "[DEVICE_ID]"/"VID".
    EXPECT_EQ(ReadHexSetting(dir / "c.ini", "device_id", "vid"), 0x1u);
    EXPECT_EQ(ReadHexSetting(dir / "c.ini", "DEVICE_ID", "PID"), 0x1A2Bu);
    // A missing file yields 0, the same as an unparsable value.
    EXPECT_EQ(ReadHexSetting(dir / "missing.ini", "DEVICE_ID", "PID"), 0u);
}

TEST(ReadConfiguration, IdsAndLanguageWithTheirDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> config;  // nullopt: no file
        uint16_t vendorId;
        uint16_t productId;
        const char* languageFile;  // "" when none
    };
    // In "low 16 bits zero", 0x10000 parses but its low 16 bits are 0, so the default vendor ID
    // stays. The LANGUAGE value must equal a language's display name exactly: "english" finds no
    // file and leaves languageFile empty, while an empty value chooses English.ini. The last case
    // needs the BOM, the CR before LF, the spaces around "=" and the quotes all removed before the
    // name is matched.
    const Case cases[] = {
        {"no file", std::nullopt, DefaultVendorId, DefaultProductId, "English.ini"},
        {"hex without prefix", "[DEVICE_ID]\nVID=1a2b\nPID=0X00C3\n", 0x1A2B, 0x00C3,
         "English.ini"},
        {"low 16 bits zero", "[device_id]\nvid=0x10000\npid=32g6\n", DefaultVendorId, 0x32,
         "English.ini"},
        {"not hexadecimal", "[DEVICE_ID]\nVID=zz\nPID=\n", DefaultVendorId, DefaultProductId,
         "English.ini"},
        {"name matched exactly", "[SYSTEM]\nLANGUAGE=Русский\n", DefaultVendorId, DefaultProductId,
         "Russian.ini"},
        {"case matters", "[SYSTEM]\nLANGUAGE=english\n", DefaultVendorId, DefaultProductId, ""},
        {"empty means English", "[SYSTEM]\nLANGUAGE=\n", DefaultVendorId, DefaultProductId,
         "English.ini"},
        {"CRLF, BOM, quotes", "\xEF\xBB\xBF[SYSTEM]\r\nLANGUAGE = \"简体中文\"\r\n",
         DefaultVendorId, DefaultProductId, "Chinese.ini"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        AddLanguages(dir.path());
        // With no file written, the check on the file's contents expects an empty file, so reading
        // creates a missing configuration file.
        if (c.config) WriteTextFile(dir / kConfigFileName, *c.config);
        ScriptedPrompter prompter;
        ToolConfig config = ReadConfiguration(dir.path(), prompter);
        EXPECT_EQ(config.vendorId, c.vendorId) << c.name;
        EXPECT_EQ(config.productId, c.productId) << c.name;
        EXPECT_EQ(config.languageFile.filename().string(), c.languageFile) << c.name;
        EXPECT_EQ(config.configFile, dir / kConfigFileName) << c.name;
        EXPECT_EQ(config.bootKey, DefaultBootKey()) << c.name;
        // None of these cases shows a message. Only an unusable file and a bad boot key do.
        EXPECT_TRUE(prompter.shown.empty()) << c.name;
        // The file exists afterwards and is not changed by reading.
        EXPECT_EQ(ReadTextFile(dir / kConfigFileName), c.config.value_or("")) << c.name;
    }
}

// A folder stands where the file belongs, so the file can be neither opened nor created. Unlike
// the no-file case, which chooses English.ini, languageFile stays empty here, and one information
// message is shown.
TEST(ReadConfiguration, FileThatCanBeNeitherOpenedNorCreatedKeepsDefaults) {
    ScratchDir dir;
    AddLanguages(dir.path());
    // Something that is not a file stands where the configuration belongs.
    std::filesystem::create_directory(dir / kConfigFileName);
    ScriptedPrompter prompter;
    ToolConfig config = ReadConfiguration(dir.path(), prompter);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "No found configure file!");
    EXPECT_EQ(prompter.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(config.vendorId, DefaultVendorId);
    EXPECT_EQ(config.productId, DefaultProductId);
    EXPECT_TRUE(config.languageFile.empty());
}

TEST(ReadConfiguration, BootKeySetting) {
    // 32 hex digits, one byte per pair: the custom key that the accepted cases must produce.
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* value;
        bool reported;
        bool custom;
    };
    // An absent or empty KEY silently keeps DefaultBootKey. Lower-case or quoted hex gives the
    // custom key. 31 digits, or a non-hex 'G', keeps the default and shows one warning.
    const Case cases[] = {
        {nullptr, false, false},
        {"", false, false},
        {"00112233445566778899aabbccddeeff", false, true},
        {"\"00112233445566778899AABBCCDDEEFF\"", false, true},
        {"00112233445566778899AABBCCDDEEF", true, false},
        {"00112233445566778899AABBCCDDEEFG", true, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string text = "[BOOT]\n";
        if (c.value) text += std::string("KEY=") + c.value + "\n";
        WriteTextFile(dir / kConfigFileName, text);
        ScriptedPrompter prompter;
        ToolConfig config = ReadConfiguration(dir.path(), prompter);
        // ParseBootKey(key) is dereferenced, so it must return a value for a well-formed 32-digit
        // key.
        EXPECT_EQ(config.bootKey, c.custom ? *ParseBootKey(key) : DefaultBootKey())
            << (c.value ? c.value : "absent");
        // ASSERT rather than EXPECT, so that shown[0] is never read from an empty list.
        ASSERT_EQ(prompter.shown.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_NE(prompter.shown[0].text.find("[BOOT] KEY"), std::string::npos);
            EXPECT_EQ(prompter.shown[0].icon, MessageIcon::Warning);
        }
    }
}

// A writable program folder is chosen, and the user folder is not created. When the program folder
// is not writable, the user folder is created and used, unless the program folder already holds
// the file. An empty user path also falls back to the program folder, even one that does not
// exist.
TEST(ConfigFilePath, ProgramFolderWhenWritableOrHoldingTheFileElseUserFolder) {
    ScratchDir dir;
    auto program = dir / "bin";
    auto user = dir / "config" / "qirvotool";
    std::filesystem::create_directories(program);

    EXPECT_EQ(ChooseConfigFilePath(program, true, user), program / kConfigFileName);
    EXPECT_FALSE(std::filesystem::exists(user));
    EXPECT_EQ(ChooseConfigFilePath(program, false, user), user / kConfigFileName);
    EXPECT_TRUE(std::filesystem::is_directory(user));
    WriteTextFile(program / kConfigFileName, "");
    EXPECT_EQ(ChooseConfigFilePath(program, false, user), program / kConfigFileName);
    EXPECT_EQ(ChooseConfigFilePath(dir / "ro", false, {}), dir / "ro" / kConfigFileName);
}

TEST(ConfigFilePath, UserFolderFollowsXdgConfigHome) {
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied because setenv may overwrite the strings that getenv returned.
    std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";

    ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    ::setenv("HOME", "/home/u", 1);
    // An absolute XDG_CONFIG_HOME is used with "qirvotool" appended. A relative or unset one falls
    // back to HOME/.config.
    EXPECT_EQ(UserConfigFolder(), std::filesystem::path("/x/cfg/qirvotool"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(UserConfigFolder(), std::filesystem::path("/home/u/.config/qirvotool"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserConfigFolder(), std::filesystem::path("/home/u/.config/qirvotool"));

    // If XDG_CONFIG_HOME was unset before the test, it is already unset again by the unsetenv call
    // above.
    if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    if (savedHome)
        ::setenv("HOME", home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// Run as root from /usr/bin, an installed program must not leave its configuration there.
TEST(ConfigFilePath, InstalledProgramUsesTheUserFolderThoughItsFolderIsWritable) {
    ScratchDir dir;
    // The trailing "" adds a separator, matching the form ProgramFolder returns.
    auto program = dir / "usr" / "bin" / "";
    std::filesystem::create_directories(program);
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    std::string xdg = savedXdg ? savedXdg : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // With no share/qirvotool beside bin, the layout counts as portable and the writable program
    // folder is used.
    EXPECT_EQ(ConfigFilePath(program), program / kConfigFileName);  // portable
    // Creating usr/share/qirvotool makes this an installed layout, so the user folder under
    // XDG_CONFIG_HOME is chosen.
    std::filesystem::create_directories(dir / "usr" / "share" / "qirvotool");
    EXPECT_EQ(ConfigFilePath(program), dir / "config" / "qirvotool" / kConfigFileName);
    // An existing file in the program folder still wins over the user folder.
    WriteTextFile(program / kConfigFileName, "");  // one already there is still used
    EXPECT_EQ(ConfigFilePath(program), program / kConfigFileName);

    if (savedXdg)
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DataFiles, ProgramFolderFirstThenInstalledShareFolder) {
    ScratchDir dir;
    auto program = dir / "bin" / "";
    auto share = dir / "share" / "qirvotool";
    std::filesystem::create_directories(program);
    AddLanguages(share);
    WriteTextFile(share / "GBK.bin", "installed");
    WriteTextFile(program / "GBK.bin", "portable");

    // The installed share folder is the last folder searched; the program folder comes before it.
    EXPECT_EQ(DataFolders(program).back(), share);
    // The program folder's copy wins when both folders hold the file.
    EXPECT_EQ(ReadTextFile(FindDataFile(program, "GBK.bin")), "portable");
    EXPECT_EQ(FindDataFile(program, "Language"), share / "Language");
    // A name that is found nowhere resolves to a path in the program folder.
    EXPECT_EQ(FindDataFile(program, "Font12.bin"), program / "Font12.bin");

    // The installed layout: languages from share/, configuration beside the program.
    WriteTextFile(program / kConfigFileName, "[SYSTEM]\nLANGUAGE=Русский\n");
    // The Russian.ini that the configuration names is found under share, although the
    // configuration itself sits beside the program.
    ScriptedPrompter prompter;
    EXPECT_EQ(ReadConfiguration(program, prompter).languageFile,
              share / "Language" / "Russian.ini");
}

TEST(ProgramFolder, IsTheFolderOfThisExecutableWithATrailingSeparator) {
    std::filesystem::path folder = ProgramFolder();
    // has_filename is false only when the path ends with a separator.
    EXPECT_FALSE(folder.has_filename());
    // equivalent compares the file-system objects, so different spellings of the same folder still
    // pass.
    EXPECT_TRUE(std::filesystem::equivalent(folder, test::ProgramDir()));
}

}  // namespace
}  // namespace qirvo
