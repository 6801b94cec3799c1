// qirvotool-cli devices and virtual create, run as separate processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/profile_file.h"
#include "support/test_support.h"
#include "virtual_player/backend_factory.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {
namespace {

using test::RunCliProgram;

// The environment variable lists both folders joined by a colon, and the JSON keeps that order.
// The mode follows bit 0 of bcdUSB: 0x0201 for loader, 0x0200 for boot-rom, which b gets by
// default.
TEST(CliDevicesTest, ListsTheVirtualPlayersOfTheEnvironmentAndOptions) {
    test::ScratchDir dir;
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    ASSERT_EQ(RunCliProgram({"virtual", "create", a, "--mode", "loader", "--sectors-per-block",
                             "64", "--chip-sectors", "4096"})
                  .status,
              0);
    ASSERT_EQ(RunCliProgram(
                  {"virtual", "create", b, "--sectors-per-block", "64", "--chip-sectors", "4096"})
                  .status,
              0);

    const auto two =
        RunCliProgram({"devices", "--json"}, {std::string(kVirtualPlayerEnv) + "=" + a + ":" + b});
    ASSERT_EQ(two.status, 0) << two.err;
    const auto list = nlohmann::json::parse(two.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], "virtual:" + a);
    EXPECT_EQ(list[0]["mode"], "loader");
    EXPECT_EQ(list[0]["vendorId"], 0x1209);
    EXPECT_EQ(list[0]["productId"], 0x0001);
    EXPECT_EQ(list[0]["bcdUSB"], 0x0201);
    EXPECT_EQ(list[1]["path"], "virtual:" + b);
    EXPECT_EQ(list[1]["mode"], "boot-rom");
    EXPECT_EQ(list[1]["bcdUSB"], 0x0200);

    // With only b in the variable, only b is listed.
    const auto one =
        RunCliProgram({"devices", "--json"}, {std::string(kVirtualPlayerEnv) + "=" + b});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(nlohmann::json::parse(one.out).size(), 1u);

    // --virtual takes the place of the environment.
    const auto text =
        RunCliProgram({"--virtual", a, "devices"}, {std::string(kVirtualPlayerEnv) + "=" + b});
    ASSERT_EQ(text.status, 0);
    // Text output is path, two spaces, the ids as four hex digits, two spaces, then the mode name;
    // b from the variable is not listed.
    EXPECT_EQ(text.out, "virtual:" + a + "  1209:0001  loader\n");
}

// A folder with no player is not an error: status 0, a notice on stdout, the folder named on
// stderr, and [] with --json.
TEST(CliDevicesTest, NoPlayerIsSaidAndNotAnError) {
    test::ScratchDir dir;
    const std::string missing = (dir / "nothing").string();
    const auto text = RunCliProgram({"--virtual", missing, "devices"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("No player attached"), std::string::npos);
    EXPECT_NE(text.err.find("no virtual player in " + missing), std::string::npos);
    const auto json = RunCliProgram({"--virtual", missing, "devices", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array());
}

// A player.ini with a value that cannot be used leaves the player out of discovery; the warning
// names the folder, the key and the value instead of a bare "No player attached".
TEST(CliDevicesTest, BrokenPlayerFileIsNamedWithItsKeyAndValue) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Rejected values: zero, trailing text, an unknown name, a negative delay, a vendor id over 16
    // bits, and 6 sectors per block, which is not a multiple of the default 4 sectors per page.
    const Case cases[] = {
        {"FLASH", "SECTORS_PER_BLOCK", "0"},
        {"FLASH", "SECTORS_PER_BLOCK", "25x6"},
        {"FAULTS", "UNPLUG_POINT", "garbage"},
        {"TIMING", "REENUMERATE_MS", "-5"},
        {"DEVICE", "VID", "0x12345"},
        {"FLASH", "SECTORS_PER_BLOCK", "6"},  // no whole pages
    };
    test::ScratchDir dir;
    const std::string folder = (dir / "p").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Creating again rewrites player.ini with defaults, so each case breaks exactly one key of
        // a good file.
        ASSERT_EQ(RunCliProgram({"virtual", "create", folder}).status, 0);
        ASSERT_TRUE(WriteProfileString(dir / "p" / "player.ini", c.section, c.key, c.value));
        const auto run = RunCliProgram({"--virtual", folder, "devices"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("No player attached"), std::string::npos);
        // The stderr warning must contain the folder, the key, and key=value.
        for (const std::string& part :
             {folder, std::string(c.key), std::string(c.key) + "=" + c.value})
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
    }
}

// A program folder whose configuration file can be neither opened nor created: the message
// goes to stderr and stdout stays valid JSON.
TEST(CliDevicesTest, ConfigurationMessageKeepsTheJsonClean) {
    test::ScratchDir dir;
    // A directory sits where the configuration file would be, so it can be neither opened nor
    // created as a file.
    std::filesystem::create_directories(dir / "prog" / "VeloraCfg.ini");
    const auto json = RunCliProgram({"--program-dir", (dir / "prog").string(), "--virtual",
                                     (dir / "none").string(), "devices", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::array());
    EXPECT_NE(json.err.find("No found configure file!"), std::string::npos) << json.err;
}

// Each option is written to player.ini as given, so the chip select keeps its 0x05 spelling.
TEST(CliVirtualCreateTest, WritesTheGeometryAndRefusesBadValues) {
    test::ScratchDir dir;
    const std::string p = (dir / "p").string();
    const auto made =
        RunCliProgram({"virtual", "create", p, "--mode", "loader", "--sectors-per-page", "8",
                       "--sectors-per-block", "512", "--chip-sectors", "524288", "--chip-select",
                       "0x05", "--maker", "8", "--bad-blocks", "3,17"});
    ASSERT_EQ(made.status, 0) << made.err;
    const ProfileFile ini = ProfileFile::Load(dir / "p" / "player.ini");
    EXPECT_EQ(ini.GetString("FLASH", "SECTORS_PER_PAGE"), "8");
    EXPECT_EQ(ini.GetString("FLASH", "SECTORS_PER_BLOCK"), "512");
    EXPECT_EQ(ini.GetString("FLASH", "CHIP_SECTORS"), "524288");
    EXPECT_EQ(ini.GetString("FLASH", "CHIP_SELECT"), "0x05");
    EXPECT_EQ(ini.GetString("FLASH", "MAKER"), "8");
    EXPECT_EQ(ini.GetString("FLASH", "BAD_BLOCKS"), "3,17");
    EXPECT_EQ(ini.GetString("STATE", "MODE"), "loader");

    // Create on an existing folder without options resets every value to its default, including an
    // empty bad-block list and boot-rom mode.
    const auto defaults = RunCliProgram({"virtual", "create", p});
    ASSERT_EQ(defaults.status, 0);
    const ProfileFile reset = ProfileFile::Load(dir / "p" / "player.ini");
    EXPECT_EQ(reset.GetString("FLASH", "SECTORS_PER_PAGE"), "4");
    EXPECT_EQ(reset.GetString("FLASH", "SECTORS_PER_BLOCK"), "256");
    EXPECT_EQ(reset.GetString("FLASH", "CHIP_SECTORS"), "262144");
    EXPECT_EQ(reset.GetString("FLASH", "CHIP_SELECT"), "0x01");
    EXPECT_EQ(reset.GetString("FLASH", "BAD_BLOCKS"), "");
    EXPECT_EQ(reset.GetString("STATE", "MODE"), "boot-rom");

    // Rejected: an unknown mode, zero sectors per page, a chip select above one byte, a non-number
    // among the bad blocks, and 6 sectors per block.
    const std::vector<std::vector<std::string>> refused = {
        {"--mode", "flash"},     {"--sectors-per-page", "0"},  {"--chip-select", "256"},
        {"--bad-blocks", "3,x"}, {"--sectors-per-block", "6"},  // not a multiple of the 4 sectors
                                                                // per page
    };
    for (const auto& args : refused) {
        // All refused runs use the unused folder q; each must exit nonzero with a message and
        // leave no player folder there.
        std::vector<std::string> command = {"virtual", "create", (dir / "q").string()};
        command.insert(command.end(), args.begin(), args.end());
        const auto run = RunCliProgram(command);
        EXPECT_NE(run.status, 0) << args[0];
        EXPECT_FALSE(run.err.empty()) << args[0];
        EXPECT_FALSE(IsVirtualPlayerFolder(dir / "q")) << args[0];
    }
}

}  // namespace
}  // namespace qirvo
