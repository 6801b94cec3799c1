// qirvotool-cli upgrade and flash info|erase|dump, run as a separate process against virtual
// players that come back at once after a reset (the CLI runs on the real clock).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "device_ops/device_ops_fixture.h"
#include "device_ops/flash_tools.h"
#include "usb/commands.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CliRun;
using test::RunCliProgram;

// Splits captured output into lines. std::getline drops each newline and yields nothing after a
// trailing one, so "a\nb\n" gives {"a", "b"} with no empty last entry, and whole-output
// comparisons stay exact.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One scratch directory holding one virtual player per rig. Each test or case builds its own rig,
// so no state is shared between CLI runs of different tests.
struct CliRig {
    explicit CliRig(VirtualMode mode = VirtualMode::BootRom) {
        VirtualPlayerSettings settings = test::TestPlayer(mode);
        settings.reenumerateMs = 0;
        // An empty returned string counts as success here; any other text fails the test and is
        // printed.
        EXPECT_EQ(CreateVirtualPlayer(dir / "player", settings), "");
    }
    CliRun Run(std::vector<std::string> args) {
        // Prepends the virtual-player option to every command, so each run talks to this rig's
        // player and not to real hardware.
        args.insert(args.begin(), {"--virtual", (dir / "player").string()});
        return RunCliProgram(args, {"QIRVO_VIRTUAL_PLAYER"});
    }
    fs::path WriteImage(const Bytes& image) {
        // Always the same file name, so each call replaces the image written before and returns
        // the same path.
        test::WriteFile(dir / "image.bin", image);
        return dir / "image.bin";
    }
    // Opens a new view on each call, so reads made after a CLI run see what that separate process
    // left in the player's directory.
    VirtualPlayer Player() { return VirtualPlayer(dir / "player", clock); }

    test::ScratchDir dir;
    FakeClock clock;
    Messages english{test::ProgramDir() / "Language" / "English.ini"};
};

TEST(UpgradeCliTest, UpgradesFromBootRomThenFromLoaderModeListingThePageLines) {
    CliRig rig;
    const Bytes image = test::MakeImage();
    const fs::path path = rig.WriteImage(image);
    const Messages& m = rig.english;
    // The exact page lines the upgrade prints from boot ROM mode, taken from the English language
    // file and ending with text 1.
    const std::vector<std::string> lines = {
        m.Text(19), m.Text(20), m.Text(21), m.Text(22), m.Text(27), m.Format(28, {48, 0}),
        m.Text(29), m.Format(30, {48, 0}), m.Text(1)};

    CliRun run = rig.Run({"upgrade", path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), lines);
    VirtualPlayer player = rig.Player();
    // Reads back image.size() / 512 sectors from sector 0, so the whole image must have landed
    // unchanged.
    EXPECT_EQ(player.ReadData(0, static_cast<uint32_t>(image.size() / 512)), image);
    // Blocks 0 to 4 must be marked, and after the upgrade the player stays in loader mode for the
    // second run.
    EXPECT_EQ(test::MarkedBlocks(player), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(player.Mode(), VirtualMode::Loader);

    // Now in loader mode with a valid boot area.
    const Bytes second = test::MakeImage({.nandBoot2 = 3000, .blocks = 4});
    run = rig.Run({"upgrade", rig.WriteImage(second).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the closing line is checked here, since the loader-mode path prints a different
    // sequence of page lines.
    EXPECT_EQ(Lines(run.out).back(), m.Text(1));
    EXPECT_EQ(player.ReadData(0, static_cast<uint32_t>(second.size() / 512)), second);
}

TEST(UpgradeCliTest, FailuresExitNonZeroWithTheirMessage) {
    CliRig rig;
    const Messages& m = rig.english;
    // 16384 zero bytes are not an image: exit status 1, with text 18 on stderr.
    test::WriteFile(rig.dir / "bad.bin", Bytes(16384, 0));
    CliRun run = rig.Run({"upgrade", (rig.dir / "bad.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(m.Text(18)), std::string::npos) << run.err;

    // Fewer than twelve usable blocks: the closing line says so although the language file
    // has no text for it.
    rig.Player().SetBadBlocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38});
    // Blocks 0 to 38 are bad, leaving fewer than twelve usable blocks for the image.
    run = rig.Run({"upgrade", rig.WriteImage(test::MakeImage()).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(Lines(run.out).back().find("twelve usable blocks"), std::string::npos) << run.out;
    // The numeric result of the failed step is reported on stderr as "result 10".
    EXPECT_NE(run.err.find("result 10"), std::string::npos) << run.err;
}

TEST(FlashCliTest, InfoEraseAndDump) {
    CliRig rig(VirtualMode::Loader);
    CliRun run = rig.Run({"flash", "info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"maker: SAMSUNG", "page size: 2048",
                                                        "block size: 16", "capacity: 1"}));
    // The same four facts as JSON, with camelCase keys and numbers instead of text.
    run = rig.Run({"flash", "info", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json, (nlohmann::json{{"maker", "SAMSUNG"}, {"pageSize", 2048}, {"blockSize", 16}, {"capacity", 1}}));

    // Writes 0x11 into block 40, so the erase below has something to clear; a first byte of 0xFF
    // afterwards shows it was erased.
    rig.Player().ProgramRaw(32 * 40, Bytes(4 * kRawSectorSize, 0x11));  // block 40
    run = rig.Run({"flash", "erase", "--all", "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rig.Player().ReadRaw(32 * 40, 1)[0], 0xFF);

    rig.Player().ProgramRaw(8, test::PatternBytes(4 * kRawSectorSize, 9));
    // Pages 8 to 11 inclusive, four pages, are dumped into the scratch directory under
    // kDumpFileName.
    run = rig.Run({"flash", "dump", "--first", "8", "--last", "11", "--out", rig.dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (rig.dir / kDumpFileName).string() + ": 2048 bytes\n");
    VirtualPlayer player = rig.Player();
    // The dumped file must equal the four pages read straight from the player, starting at page 8.
    EXPECT_EQ(test::ReadFile(rig.dir / kDumpFileName), test::PageData(player, 8, 4));
}

TEST(FlashCliTest, RefusalsExitNonZero) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 marks a command line that is rejected as given; status 1 marks a valid command the
    // tool refuses to carry out.
    const Case cases[] = {
        {{"flash", "erase"}, 2},                                 // neither --all nor a range
        {{"flash", "erase", "--start", "1"}, 2},                 // a range needs both
        {{"flash", "erase", "--all", "--start", "1"}, 2},        // one or the other
        {{"flash", "dump", "--first", "0", "--last", "0", "--out", "/tmp"}, 1},  // not whole pages
    };
    for (const Case& c : cases) {
        CliRig rig(VirtualMode::Loader);
        CliRun run = rig.Run(c.args);
        // The last argument is printed to show which case failed.
        EXPECT_EQ(run.status, c.status) << c.args.back() << run.err;
    }
    // A player in the default boot ROM mode that is unplugged before the run: flash info fails
    // with status 1 and text 2 on stderr.
    CliRig gone;
    gone.Player().Unplug();
    CliRun run = gone.Run({"flash", "info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(gone.english.Text(2)), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qirvo
