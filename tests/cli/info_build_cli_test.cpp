// qirvotool-cli info and build, run as a separate process against a scratch program folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/bytes.h"
#include "config/messages.h"
#include "firmware/firmware_image.h"
#include "firmware/resource_package.h"
#include "support/image_fixture.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using RunResult = test::CliRun;

// Runs the built CLI with `args`; SOURCE_DATE_EPOCH is unset unless `epoch` is given.
RunResult RunCli(const std::vector<std::string>& args, const char* epoch = nullptr) {
    // Passing the bare name, with no "=", is how the unset case reaches the helper, so each run's
    // build date depends only on the `epoch` argument and not on the environment of the test run.
    return test::RunCliProgram(args, {epoch != nullptr ? std::string("SOURCE_DATE_EPOCH=") + epoch
                                                       : std::string("SOURCE_DATE_EPOCH")});
}

// Splits on newlines with std::getline, so a trailing newline adds no empty last element and
// "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A program folder holding a package of 16384, 4096 and 32768-byte boot programs, fonts of 50000
// and 70000 bytes, a GBK.bin of 200000 and the language files; components of 100000 (system
// code), 30000 (menu) and 40000 (UI) bytes.
class CliTest : public ::testing::Test {
protected:
    // The package, fonts, charset and language files go into the program folder, where the CLI
    // finds them through --program-dir; system code, menu and UI stay in the scratch folder
    // because the build takes them by path. boot[3] serves as the system code, so the boot group
    // ends up with four entries.
    void SetUp() override {
        parts_ = test::ReferenceParts();
        prog_ = scratch_ / "prog";
        fs::create_directories(prog_);
        fs::copy(test::ProgramDir() / "Language", prog_ / "Language", fs::copy_options::recursive);
        test::WriteFile(prog_ / kResourcePackageName,
                        BuildResourcePackage({parts_.boot[0], parts_.boot[1], parts_.boot[2]}));
        test::WriteFile(prog_ / kFont12Name, parts_.fonts[0]);
        test::WriteFile(prog_ / kFont16Name, parts_.fonts[1]);
        test::WriteFile(prog_ / kCharsetName, parts_.charsets[0]);
        test::WriteFile(scratch_ / "SysCode.bin", parts_.boot[3]);
        test::WriteFile(scratch_ / "Menu.res", parts_.menus[0]);
        test::WriteFile(scratch_ / "Ui.uis", parts_.uis[0]);
        // Created so that tests can give an output path inside an existing folder.
        fs::create_directories(scratch_ / "out");
    }

    // The options of one build; extra options go after them.
    struct BuildCommand {
        fs::path program;
        fs::path syscode;
        fs::path menu;
        std::vector<fs::path> uis;
        std::vector<std::string> extra;
        // --program-dir comes before the "build" subcommand and each UI file adds its own --ui
        // pair, so an empty `uis` passes no --ui at all.
        std::vector<std::string> Args() const {
            std::vector<std::string> args = {"--program-dir", program.string(), "build",
                                             "--syscode",     syscode.string(), "--menu",
                                             menu.string()};
            for (const auto& ui : uis) args.insert(args.end(), {"--ui", ui.string()});
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        }
    };

    // The default request: the scratch system code, menu and exactly one UI file.
    BuildCommand Build(std::vector<std::string> extra = {}) {
        return BuildCommand{prog_,
                            scratch_ / "SysCode.bin",
                            scratch_ / "Menu.res",
                            {scratch_ / "Ui.uis"},
                            std::move(extra)};
    }
    std::vector<std::string> BuildArgs(std::vector<std::string> extra = {}) {
        return Build(std::move(extra)).Args();
    }

    RunResult Info(const fs::path& image, bool json = false) {
        std::vector<std::string> args = {"--program-dir", prog_.string(), "info", image.string()};
        if (json) args.push_back("--json");
        return RunCli(args);
    }

    // Expected error texts are read from the copied English.ini by their IDS_ number, so the tests
    // follow the message file instead of repeating its wording.
    std::string Message(int id) {
        return LoadMessage("IDS_" + std::to_string(id), prog_ / "Language" / "English.ini");
    }

    test::ScratchDir scratch_;
    fs::path prog_;
    test::ImageParts parts_;
};

TEST_F(CliTest, BuildsTheReferenceLayoutIntoAFolder) {
    // --out names a folder here, so the image is written inside it as Firmware.bin, and stdout
    // must report that path and the size 573440.
    RunResult r = RunCli(BuildArgs({"--out", (scratch_ / "out").string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path image = scratch_ / "out" / "Firmware.bin";
    EXPECT_NE(r.out.find(image.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("573440"), std::string::npos) << r.out;

    Bytes bytes = test::ReadFile(image);
    ASSERT_EQ(bytes.size(), 573440u);
    test::ExpectImageHolds(bytes, parts_);
    EXPECT_EQ(LoadLe32(bytes.data() + kHdrTrailerPos), 557056u);
    // The UI group's first entry holds its offset, 503760, which equals the menu offset 473760
    // plus the 30000-byte menu.
    EXPECT_EQ(LoadLe32(bytes.data() + SectionEntryOffset(SectionGroupId::Ui, 0)), 503760u);
    // Defaults: version 0.0.0, vendor and model, tag and code.
    const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(image);
    ASSERT_TRUE(read);
    const FirmwareHeaderInfo& info = *read;
    EXPECT_EQ(info.major + info.minor + info.sub, 0);
    EXPECT_EQ(info.vendor, "Kestrane");
    EXPECT_EQ(info.model, "Velora SDK 1.0");
    EXPECT_EQ(info.code, 4660);
    EXPECT_EQ(LoadLe32(bytes.data() + kHdrTag), 0x76543210u);
}

TEST_F(CliTest, VersionAndDateReachTheHeaderAndInfoShowsThem) {
    const fs::path image = scratch_ / "out" / "fw.bin";
    RunResult r = RunCli(BuildArgs({"--out", image.string(), "--version", "1.2.30", "--date",
                                    "2009-03-07", "--vendor", "Acme", "--model", "Box 7"}));
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes bytes = test::ReadFile(image);
    // The first ten bytes of the image must match the header bytes expected for the given date and
    // version.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
              (Bytes{0x09, 0x20, 0x07, 0x03, 0x01, 0x00, 0x02, 0x00, 0x30, 0x00}));

    r = Info(image);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u);
    // Info prints the date without leading zeros ("2009-3-7" for 2009-03-07), followed by version,
    // vendor and model.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"date: 2009-3-7", "version: 1.2.30", "vendor: Acme",
                                        "model: Box 7"}));
    EXPECT_NE(r.out.find("503760"), std::string::npos) << "the section table follows";

    r = Info(image, true);
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    std::vector<std::string> keys;
    // The keys are collected and sorted so that the comparison does not depend on the order of
    // keys in the JSON object.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "date", "groups", "length", "model", "tag",
                                              "trailer", "vendor", "version"}));
    EXPECT_EQ(j["date"], (nlohmann::json{{"year", 2009}, {"month", 3}, {"day", 7}}));
    EXPECT_EQ(j["version"], (nlohmann::json{{"major", 1}, {"minor", 2}, {"sub", 30}}));
    EXPECT_EQ(j["code"], 4660);
    EXPECT_EQ(j["tag"], 0x76543210u);
    EXPECT_EQ(j["vendor"], "Acme");
    EXPECT_EQ(j["model"], "Box 7");
    EXPECT_EQ(j["length"], 573440);
    EXPECT_EQ(j["trailer"], 557056);
    // Five groups: boot, font, charset, menu and ui.
    EXPECT_EQ(j["groups"].size(), 5u);
    EXPECT_EQ(j["groups"]["boot"].size(), 4u);
    // The parts sit end to end: the second font starts at 203760 and is 70000 bytes, so the
    // charset starts at 273760; adding the 200000-byte charset gives the menu offset 473760.
    EXPECT_EQ(j["groups"]["font"][1], (nlohmann::json{{"offset", 203760}, {"size", 70000}}));
    EXPECT_EQ(j["groups"]["charset"][0]["offset"], 273760);
    EXPECT_EQ(j["groups"]["menu"][0]["offset"], 473760);
    EXPECT_EQ(j["groups"]["ui"], (nlohmann::json::array({{{"offset", 503760}, {"size", 40000}}})));
}

TEST_F(CliTest, BuildDateFollowsSourceDateEpochUnlessGiven) {
    struct Case {
        const char* epoch;
        std::vector<std::string> extra;
        int status;
        const char* date;
    };
    // Epoch 1234567890 falls on 2009-02-13, an explicit --date wins over the epoch, and a
    // non-numeric epoch stops the build with status 1.
    const std::vector<Case> cases = {
        {"0", {}, 0, "date: 1970-1-1"},
        {"1234567890", {}, 0, "date: 2009-2-13"},
        {"1234567890", {"--date", "2024-02-29"}, 0, "date: 2024-2-29"},
        {"yesterday", {}, 1, nullptr},
    };
    const fs::path image = scratch_ / "out" / "fw.bin";
    for (const auto& c : cases) {
        std::vector<std::string> extra = {"--out", image.string()};
        extra.insert(extra.end(), c.extra.begin(), c.extra.end());
        // Removes the image left by the previous case, so the failing case can check that no image
        // was written.
        fs::remove(image);
        RunResult r = RunCli(BuildArgs(extra), c.epoch);
        ASSERT_EQ(r.status, c.status) << c.epoch << ": " << r.err;
        if (c.date == nullptr) {
            EXPECT_FALSE(fs::exists(image));
            continue;
        }
        EXPECT_EQ(Lines(Info(image).out).at(0), c.date);
    }
}

// Every case starts from an output file containing "earlier", and a refused build must leave that
// file and Menu.res unchanged.
TEST_F(CliTest, RefusesBadRequestsAndWritesNothing) {
    const fs::path image = scratch_ / "out" / "fw.bin";
    struct Case {
        const char* what;
        std::function<void(BuildCommand&)> change;
        int status;
        std::string message;  // a part of stderr
    };
    // Status 2 marks requests refused for their form (no --ui, a version with two parts, a date
    // that cannot exist); status 1 marks requests refused by later checks. 2009-02-29 is
    // impossible because 2009 is not a leap year.
    const std::vector<Case> cases = {
        {"missing system code", [&](BuildCommand& b) { b.syscode = scratch_ / "none.bin"; }, 1,
         Message(34)},
        {"missing menu", [&](BuildCommand& b) { b.menu = scratch_ / "none.res"; }, 1, Message(35)},
        {"missing UI file", [&](BuildCommand& b) { b.uis.push_back(scratch_ / "none.uis"); }, 1,
         "none.uis"},
        {"eleven UI files", [](BuildCommand& b) { b.uis.resize(11, b.uis[0]); }, 1, "11"},
        {"no UI file", [](BuildCommand& b) { b.uis.clear(); }, 2, "--ui"},
        {"vendor of 32",
         [](BuildCommand& b) {
             b.extra = {"--vendor", std::string(32, 'v')};
         },
         1, Message(32)},
        {"model of 32",
         [](BuildCommand& b) {
             b.extra = {"--model", std::string(32, 'm')};
         },
         1, Message(33)},
        {"version above 9999",
         [](BuildCommand& b) {
             b.extra = {"--version", "1.10000.0"};
         },
         1, "10000"},
        {"version of two parts",
         [](BuildCommand& b) {
             b.extra = {"--version", "1.2"};
         },
         2, "MAJOR.MINOR.SUB"},
        {"impossible date",
         [](BuildCommand& b) {
             b.extra = {"--date", "2009-02-29"};
         },
         2, "YYYY-MM-DD"},
        {"output folder missing",
         [&](BuildCommand& b) {
             b.extra = {"--out", (scratch_ / "nowhere" / "fw.bin").string()};
         },
         1, Message(37)},
        {"output is an input",
         [&](BuildCommand& b) {
             b.extra = {"--out", (scratch_ / "Menu.res").string()};
         },
         1, Message(81)},
        {"no package", [&](BuildCommand& b) { b.program = scratch_ / "out"; }, 1, "KestMedia.res"},
    };
    for (const auto& c : cases) {
        test::WriteTextFile(image, "earlier");
        BuildCommand build = Build({"--out", image.string()});
        c.change(build);
        // Cases that replace `extra` lose the --out pair, so it is put back in front; cases that
        // set their own --out keep it.
        if (build.extra.empty() || build.extra[0] != "--out") {
            build.extra.insert(build.extra.begin(), {"--out", image.string()});
        }
        RunResult r = RunCli(build.Args());
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // An empty expected message would always be found, because find("") returns 0, so every
        // case must name some text.
        EXPECT_FALSE(c.message.empty()) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(test::ReadTextFile(image), "earlier") << c.what;
        // Shows that the "output is an input" case did not overwrite Menu.res.
        EXPECT_EQ(test::ReadFile(scratch_ / "Menu.res"), parts_.menus[0]) << c.what;
    }
}

// Everything that stops a build is reported in one run, in the order the generation page
// reports it.
TEST_F(CliTest, ReportsEveryFindingTogether) {
    // Four problems in one request: an output folder that is missing, a 32-character vendor, a
    // missing system code file and a missing UI file.
    BuildCommand build = Build(
        {"--out", (scratch_ / "nowhere" / "fw.bin").string(), "--vendor", std::string(32, 'v')});
    build.syscode = scratch_ / "none.bin";
    build.uis.push_back(scratch_ / "none.uis");
    RunResult r = RunCli(build.Args());
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.err);
    // The vendor error carries no path. The others append the offending path in parentheses, and a
    // missing UI file is reported with message 83.
    const std::vector<std::string> expected = {
        "error: " + Message(32), "error: " + Message(34) + " (" + build.syscode.string() + ")",
        "error: " + Message(83) + " (" + (scratch_ / "none.uis").string() + ")",
        "error: " + Message(37) + " (" + (scratch_ / "nowhere" / "fw.bin").string() + ")"};
    EXPECT_EQ(lines, expected) << r.err;
}

// Control characters (C0 and C1) and bytes that are no UTF-8 are shown as '?'; valid UTF-8 stays.
TEST_F(CliTest, InfoShowsControlCharactersAndInvalidUtf8OfHeaderTextsAsQuestionMarks) {
    const fs::path image = scratch_ / "out" / "fw.bin";
    // The vendor holds ESC, an invalid 0xff byte and a lone lead byte 0xc3. The model holds a tab,
    // a valid two-byte é, a two-byte C1 control and a three-byte overlong sequence.
    ASSERT_EQ(RunCli(BuildArgs({"--out", image.string(), "--vendor", "Ac\x1b[2Jme\xff\xc3",
                                "--model", "Box\t7 \xc3\xa9 \xc2\x9b \xe0\x80\xaf"}))
                  .status,
              0);
    RunResult r = Info(image);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u);
    // ESC, 0xff and the cut-off 0xc3 each become one '?', while the printable "[2J" after ESC
    // stays.
    EXPECT_EQ(lines[2], "vendor: Ac?[2Jme??");
    EXPECT_EQ(lines[3], "model: Box?7 \xc3\xa9 ? ???");  // an overlong '/' is three bad bytes
}

TEST_F(CliTest, InfoRejectsAnInvalidImage) {
    // A full block of zero bytes is no valid image: info exits with 1, prints message 18 and
    // writes nothing to stdout.
    test::WriteFile(scratch_ / "bad.bin", Bytes(kFirmwareBlockSize, 0));
    RunResult r = Info(scratch_ / "bad.bin");
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(Message(18).empty());
    EXPECT_NE(r.err.find(Message(18)), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());

    // A valid header over a damaged table: the header is shown, the table refused.
    const fs::path image = scratch_ / "out" / "fw.bin";
    ASSERT_EQ(RunCli(BuildArgs({"--out", image.string()})).status, 0);
    Bytes bytes = test::ReadFile(image);
    // Overwrites the UI group count in a valid header with 12. Text info still prints the four
    // header lines before it refuses the table, and --json fails as a whole.
    StoreLe32(bytes.data() + kHdrUiGroup, 12);
    test::WriteFile(image, bytes);
    r = Info(image);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 4u);
    EXPECT_NE(r.err.find("ui group count 12"), std::string::npos) << r.err;
    EXPECT_EQ(Info(image, true).status, 1);
}

}  // namespace
}  // namespace qirvo
