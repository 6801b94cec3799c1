// The generation flow shared by the generation page and `build`: its checks and what stops it,
// the two rules for missing UI files, the image it writes, and the remembered inputs of the page.
#include "firmware/firmware_generation.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/messages.h"
#include "config/profile_file.h"
#include "firmware/generation_settings.h"
#include "firmware/resource_package.h"
#include "support/image_fixture.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

TEST(FirmwareGeneration, OutputPathAndSizeText) {
    EXPECT_EQ(FirmwareOutputPath("/"), fs::path("/Firmware.bin"));
    EXPECT_EQ(FirmwareOutputPath("/tmp/out"), fs::path("/tmp/out/Firmware.bin"));
    EXPECT_EQ(FirmwareOutputPath("/tmp/out/"), fs::path("/tmp/out/Firmware.bin"));
    EXPECT_EQ(FormatImageSize(3407872), "    3.25 MB");
    EXPECT_EQ(FormatImageSize(573440), "    0.55 MB");
    EXPECT_EQ(FormatImageSize(64ull << 20), "   64.00 MB");
    EXPECT_EQ(FormatImageSize(123456789012ull), "117737.57 MB");  // wider than eight: not cut
}

// A program folder with the reference package, fonts and charset table, and the components of
// the reference layout; two more UI resources for the list rules.
class GenerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        parts_ = test::ReferenceParts();
        prog_ = dir_ / "prog";
        fs::create_directories(prog_);
        test::WriteFile(prog_ / kResourcePackageName,
                        BuildResourcePackage({parts_.boot[0], parts_.boot[1], parts_.boot[2]}));
        test::WriteFile(prog_ / kFont12Name, parts_.fonts[0]);
        test::WriteFile(prog_ / kFont16Name, parts_.fonts[1]);
        test::WriteFile(prog_ / kCharsetName, parts_.charsets[0]);
        test::WriteFile(dir_ / "SysCode.bin", parts_.boot[3]);
        test::WriteFile(dir_ / "Menu.res", parts_.menus[0]);
        test::WriteFile(dir_ / "Ui.uis", parts_.uis[0]);
        test::WriteFile(dir_ / "Ui2.uis", test::PatternBytes(1000, 7));
        test::WriteFile(dir_ / "Ui3.uis", test::PatternBytes(3000, 8));
    }

    GenerationRequest Request() {
        GenerationRequest r;
        r.programFolder = prog_;
        r.sysCode = dir_ / "SysCode.bin";
        r.menu = dir_ / "Menu.res";
        r.uis = {dir_ / "Ui.uis"};
        r.output = dir_ / "out.bin";
        r.info.date = {2009, 3, 7};
        r.info.vendor = "Kestrane";
        r.info.model = "Velora SDK 1.0";
        return r;
    }

    GenerationResult Run(const GenerationRequest& request, const GenerationCheckHook& hook = {}) {
        return GenerateFirmware(request, Messages(), prompter_, hook);
    }

    test::ScratchDir dir_;
    fs::path prog_;
    test::ImageParts parts_;
    test::ScriptedPrompter prompter_;
};

TEST_F(GenerationTest, WritesTheImageWithItsFixedTagAndCode) {
    GenerationRequest request = Request();
    request.info.tag = 1;  // the flow's own values win
    request.info.code = 2;
    GenerationResult r = Run(request);
    ASSERT_EQ(r.status, GenerationStatus::Generated) << r.detail;
    EXPECT_EQ(r.imageSize, 573440u);
    Bytes image = test::ReadFile(request.output);
    test::ExpectImageHolds(image, parts_);
    EXPECT_EQ(LoadLe32(image.data() + kHdrTag), kFirmwareTag);
    EXPECT_EQ(LoadLe16(image.data() + kHdrCode), 0x4660);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{0x09, 0x20, 0x07, 0x03}));
    EXPECT_TRUE(prompter_.shown.empty());
}

// Every finding stops the generation before anything is written: an earlier file at the output
// path stays, and the findings are reported together.
TEST_F(GenerationTest, FindingsStopTheGenerationAndKeepAnEarlierOutput) {
    struct Case {
        const char* what;
        std::function<void(GenerationRequest&)> change;
        GenerationStatus status;
        std::function<bool(const GenerationChecks&)> found;
    };
    using S = GenerationStatus;
    const std::vector<Case> cases = {
        {"vendor of 32", [](auto& r) { r.info.vendor = std::string(32, 'v'); }, S::VendorTooLong,
         [](const auto& c) { return c.vendorTooLong && !c.modelTooLong; }},
        {"model of 32", [](auto& r) { r.info.model = std::string(32, 'm'); }, S::ModelTooLong,
         [](const auto& c) { return c.modelTooLong; }},
        {"vendor too long and inputs missing",
         [&](auto& r) {
             r.info.vendor = std::string(40, 'v');
             r.sysCode = dir_ / "none.bin";
         },
         S::VendorTooLong, [](const auto& c) { return c.vendorTooLong && c.sysCodeMissing; }},
        {"eleven UI files", [](auto& r) { r.uis.resize(11, r.uis[0]); }, S::TooManyUis,
         [](const auto& c) { return c.tooManyUis; }},
        {"system code, menu and output folder missing",
         [&](auto& r) {
             r.sysCode = dir_ / "none.bin";
             r.menu.clear();
             r.output = dir_ / "nowhere" / "out.bin";
         },
         S::InputsMissing,
         [](const auto& c) {
             return c.sysCodeMissing && c.menuMissing && c.outputFolderMissing && !c.uiMissing;
         }},
        {"a folder as system code", [&](auto& r) { r.sysCode = dir_.path(); }, S::InputsMissing,
         [](const auto& c) { return c.sysCodeMissing; }},
        {"no UI file", [](auto& r) { r.uis.clear(); }, S::InputsMissing,
         [](const auto& c) { return c.uiMissing; }},
        {"one UI file missing (refused)", [&](auto& r) { r.uis.push_back(dir_ / "none.uis"); },
         S::InputsMissing,
         [](const auto& c) { return c.uiMissing && c.missingUis == std::vector<size_t>{1}; }},
        {"empty output", [](auto& r) { r.output.clear(); }, S::InputsMissing,
         [](const auto& c) { return c.outputFolderMissing; }},
        {"output is the menu", [&](auto& r) { r.output = dir_ / "Menu.res"; }, S::OutputIsInput,
         [](const auto& c) { return c.outputIsInput; }},
        {"output is a font beside the program", [&](auto& r) { r.output = prog_ / kFont16Name; },
         S::OutputIsInput, [](const auto& c) { return c.outputIsInput; }},
        {"no package and no charset", [&](auto& r) { r.programFolder = dir_ / "empty"; },
         S::DataFilesMissing,
         [](const auto& c) {
             return c.missingDataFiles == std::vector<std::string>{kResourcePackageName,
                                                                   kFont12Name, kFont16Name,
                                                                   kCharsetName};
         }},
    };
    fs::create_directories(dir_ / "empty");
    for (const Case& c : cases) {
        test::WriteTextFile(dir_ / "out.bin", "earlier");
        GenerationRequest request = Request();
        c.change(request);
        int hooks = 0;
        GenerationResult r = Run(request, [&](const GenerationChecks& checks) {
            ++hooks;
            EXPECT_TRUE(c.found(checks)) << c.what;
            EXPECT_FALSE(checks.Passed()) << c.what;
        });
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(hooks, 1) << c.what;
        EXPECT_TRUE(c.found(r.checks)) << c.what;
        EXPECT_EQ(test::ReadTextFile(dir_ / "out.bin"), "earlier") << c.what;
        EXPECT_EQ(test::ReadFile(dir_ / "Menu.res"), parts_.menus[0]) << c.what;
        EXPECT_EQ(test::ReadFile(prog_ / kFont16Name), parts_.fonts[1]) << c.what;
    }
    EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(GenerationTest, VendorAndModelOf31CharactersFillTheirFields) {
    GenerationRequest request = Request();
    request.info.vendor = std::string(31, 'v');
    request.info.model = std::string(31, 'm');
    ASSERT_EQ(Run(request).status, GenerationStatus::Generated);
    const std::optional<FirmwareHeaderInfo> read = ReadFirmwareHeader(request.output);
    ASSERT_TRUE(read);
    const FirmwareHeaderInfo& info = *read;
    EXPECT_EQ(info.vendor, std::string(31, 'v'));
    EXPECT_EQ(info.model, std::string(31, 'm'));
}

// The page's rule: with places 1 to 4 holding a file, a gone file, a file and a file, the list is
// cut to the three places that a file exists for; place 2 is skipped, place 4 falls out.
TEST_F(GenerationTest, MissingUiFilesAreDroppedAndTheListShortened) {
    GenerationRequest request = Request();
    request.missingUis = MissingUiRule::DropAndShorten;
    request.uis = {dir_ / "Ui.uis", dir_ / "gone.uis", dir_ / "Ui2.uis", dir_ / "Ui3.uis"};
    GenerationChecks seen;
    GenerationResult r = Run(request, [&](const GenerationChecks& c) { seen = c; });
    ASSERT_EQ(r.status, GenerationStatus::Generated);
    EXPECT_EQ(seen.missingUis, std::vector<size_t>{1});
    EXPECT_EQ(seen.skippedUis, std::vector<size_t>{1});
    EXPECT_FALSE(seen.uiMissing);
    EXPECT_TRUE(seen.Passed());
    EXPECT_EQ(r.uisUsed, (std::vector<fs::path>{dir_ / "Ui.uis", dir_ / "Ui2.uis"}));
    Bytes image = test::ReadFile(request.output);
    EXPECT_EQ(LoadLe32(image.data() + kHdrUiGroup), 2u);
    EXPECT_EQ(LoadLe32(image.data() + SectionEntryOffset(SectionGroupId::Ui, 1) + 4), 1000u);
    EXPECT_EQ(LoadLe32(image.data() + SectionEntryOffset(SectionGroupId::Ui, 2) + 4), 0u);

    // Only missing files: the UI check fails. A missing file past the cut is not reported again.
    request.uis = {dir_ / "gone.uis", "", dir_ / "Ui.uis"};
    r = Run(request);
    EXPECT_EQ(r.status, GenerationStatus::Generated);
    EXPECT_EQ(r.checks.skippedUis, (std::vector<size_t>{0}));
    EXPECT_TRUE(r.uisUsed.empty());
    request.uis = {dir_ / "gone.uis", ""};
    r = Run(request);
    EXPECT_EQ(r.status, GenerationStatus::InputsMissing);
    EXPECT_TRUE(r.checks.uiMissing);
}

// The boot programs of a generation never touch the temporary boot program files that an upgrade
// or a flash tools operation running beside it keeps in the private folder.
TEST_F(GenerationTest, LeavesTheSharedTemporaryBootFilesAlone) {
    test::WriteTextFile(MakeTempPath(kUsbBootTempName), "the upgrade's boot program");
    ASSERT_EQ(Run(Request()).status, GenerationStatus::Generated);
    EXPECT_EQ(test::ReadTextFile(MakeTempPath(kUsbBootTempName)), "the upgrade's boot program");
    fs::remove(MakeTempPath(kUsbBootTempName));
    for (const auto& entry : fs::directory_iterator(PrivateTempFolder())) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST(GenerationSettings, UiCountIsReadAsANumberOfAtMostTen) {
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"3", 3},   {"", 0},    {"x", 0},
        {"-2", 0},  {"+4", 4},  {"4x", 4},
        {"10", 10}, {"11", 10}, {"99999999999999999999999", 10}};
    for (const auto& [text, count] : cases) EXPECT_EQ(ParseUiCount(text), count) << text;
}

// Keys compare ignoring case; emptied system code and menu keys are written "Path1" over the
// line that held the value; UINUM is lowered without renumbering, and a new list after that
// counts from 1 again, leaving older keys past UINUM in the file but out of the list.
TEST(GenerationSettings, RoundTripsThroughTheConfigurationFile) {
    test::ScratchDir dir;
    const fs::path config = dir / "VeloraCfg.ini";
    test::WriteTextFile(config,
                        "[syscode]\nPATH1=/a/sys.bin\n[Menu]\npath1=/a/menu.res\n"
                        "[ui]\nuinum=3\npath1=/a/u1.uis\nPATH2=/a/u2.uis\nPath3=/a/u3.uis\n"
                        "PATH4=/a/old.uis\n[fw_save_path]\nPath=/a/Firmware.bin\n");
    GenerationSettings s = ReadGenerationSettings(config);
    EXPECT_EQ(s.sysCode, "/a/sys.bin");
    EXPECT_EQ(s.menu, "/a/menu.res");
    EXPECT_EQ(s.output, "/a/Firmware.bin");
    EXPECT_EQ(s.uis, (std::vector<std::string>{"/a/u1.uis", "/a/u2.uis", "/a/u3.uis"}));

    GenerationChecks checks;
    checks.sysCodeMissing = true;
    checks.menuMissing = true;
    checks.missingUis = {1};
    checks.outputFolderMissing = true;
    ForgetMissingInputs(config, checks, 3);
    EXPECT_EQ(test::ReadTextFile(config),
              "[syscode]\nPath1=\n[Menu]\nPath1=\n"
              "[ui]\nUINUM=2\npath1=/a/u1.uis\nPATH2=\nPath3=/a/u3.uis\n"
              "PATH4=/a/old.uis\n[fw_save_path]\nPATH=\n");
    s = ReadGenerationSettings(config);
    EXPECT_EQ(s.sysCode, "");
    EXPECT_EQ(s.uis, (std::vector<std::string>{"/a/u1.uis", ""}));

    ASSERT_TRUE(RememberUiFile(config, 1, "/b/new.uis"));
    ASSERT_TRUE(RememberSysCode(config, "/b/sys.bin"));
    ASSERT_TRUE(RememberOutput(config, "/Firmware.bin"));
    s = ReadGenerationSettings(config);
    EXPECT_EQ(s.uis, std::vector<std::string>{"/b/new.uis"});
    EXPECT_EQ(s.sysCode, "/b/sys.bin");
    EXPECT_EQ(s.output, "/Firmware.bin");
    EXPECT_EQ(ReadProfileString(config, "UI", "PATH4"), "/a/old.uis");

    // Nothing missing: UINUM is written as it stands; a new file gets the section.
    const fs::path fresh = dir / "fresh.ini";
    ForgetMissingInputs(fresh, GenerationChecks{}, 0);
    EXPECT_EQ(test::ReadTextFile(fresh), "[UI]\nUINUM=0\n");
}

}  // namespace
}  // namespace qirvo
