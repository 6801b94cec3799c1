// qirvotool-cli upgrade and flash info|erase|dump, run as a separate process against virtual
// players that come back at once after a reset (the CLI runs on the real clock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/profile_file.h"
#include "device_ops/flash_tools.h"
#include "support/device_ops_fixture.h"
#include "usb/commands.h"

extern char** environ;

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CliRun;
using test::RunCliProgram;

// Splits text on newlines with getline. A trailing newline adds no empty last entry, so "a\nb\n"
// gives {"a", "b"}, and empty text gives an empty vector. Output can therefore be compared line by
// line with a vector of expected texts.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// qirvotool-cli started in the background (posix_spawn, so that no other thread is needed);
// Wait() collects it as RunCliProgram does.
class BackgroundCli {
public:
    // The program path comes first in argv. The environment is copied without any
    // QIRVO_VIRTUAL_PLAYER entry, the same variable the tests drop for RunCliProgram, so that only
    // the --virtual argument picks the player. rfind with position 0 is a prefix test.
    explicit BackgroundCli(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(test::ProgramDir() / "qirvotool-cli").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> rawArgs;
        // posix_spawn takes non-const char pointers. These point into argv's strings, which stay
        // alive until posix_spawn has returned within this constructor.
        for (std::string& a : argv) rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
        std::vector<char*> rawEnv;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("QIRVO_VIRTUAL_PLAYER=", 0) != 0) rawEnv.push_back(*e);
        rawEnv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Stdout and stderr go to truncated files in the scratch folder, readable once the process
        // has ended.
        posix_spawn_file_actions_addopen(&actions, 1, (scratch_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (scratch_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the spawn fails, pid_ stays -1, so Wait skips waitpid and returns a CliRun with its
        // default status.
        if (posix_spawn(&pid_, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Blocks until the child ends. The exit code is stored only for a normal exit; otherwise
    // run.status keeps its default. The output files are read after waitpid, so they are complete.
    CliRun Wait() {
        CliRun run;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        // Clearing pid_ makes a later Wait or the destructor skip waitpid instead of waiting a
        // second time.
        pid_ = -1;
        run.out = test::ReadTextFile(scratch_ / "out");
        run.err = test::ReadTextFile(scratch_ / "err");
        return run;
    }
    // A process whose Wait was never called is still reaped here.
    ~BackgroundCli() {
        if (pid_ > 0) Wait();
    }

private:
    test::ScratchDir scratch_;
    pid_t pid_ = -1;
};

// Each rig has its own virtual player folder. reenumerateMs is set to 0 so that a reset player is
// back at once. EXPECT is used because a fatal assertion cannot be used in a constructor.
struct CliRig {
    explicit CliRig(VirtualMode mode = VirtualMode::BootRom) {
        VirtualPlayerSettings settings = test::TestPlayer(mode);
        settings.reenumerateMs = 0;
        EXPECT_EQ(CreateVirtualPlayer(dir / "player", settings), std::nullopt);
    }
    // Every run is pointed at this rig's player and has QIRVO_VIRTUAL_PLAYER removed from its
    // environment, so a value set in the test's own environment cannot redirect it.
    CliRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--virtual", (dir / "player").string()});
        return RunCliProgram(args, {"QIRVO_VIRTUAL_PLAYER"});
    }
    // Each call overwrites the same image.bin and returns its path.
    fs::path WriteImage(const Bytes& image) {
        test::WriteFile(dir / "image.bin", image);
        return dir / "image.bin";
    }
    // A new VirtualPlayer on the folder is built at each call, so it sees what the CLI process
    // left there.
    VirtualPlayer Player() { return VirtualPlayer(dir / "player", clock); }

    test::ScratchDir dir;
    FakeClock clock;
    // Expected output is built from the shipped English language file, so that wording changes
    // there do not break the tests.
    Messages english{test::ProgramDir() / "Language" / "English.ini"};
};

TEST(UpgradeCliTest, UpgradesFromBootRomThenFromLoaderModeListingThePageLines) {
    CliRig rig;
    const Bytes image = test::MakeImage();
    const fs::path path = rig.WriteImage(image);
    const Messages& m = rig.english;
    const std::vector<std::string> lines = {m.Text(19), m.Text(20),
                                            m.Text(21), m.Text(22),
                                            m.Text(27), m.Format(28, {48, 48}),
                                            m.Text(29), m.Format(30, {48, 48}),
                                            m.Text(1)};

    // The whole stdout of the upgrade from the boot ROM must equal the nine lines above, in order.
    CliRun run = rig.Run({"upgrade", path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), lines);
    VirtualPlayer player = rig.Player();
    // The image is read back from sector 0 as image.size() / 512 sectors, so the image must be a
    // whole number of 512-byte sectors.
    EXPECT_EQ(player.ReadData(0, static_cast<uint32_t>(image.size() / 512)), image);
    EXPECT_EQ(test::MarkedBlocks(player), (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(player.Mode(), VirtualMode::Loader);

    // Now in loader mode with a valid boot area.
    const Bytes second = test::MakeImage({.nandBoot2 = 3000, .blocks = 4});
    // The second run starts from the loader mode left by the first run, so it follows the other
    // path; only its closing line is checked.
    run = rig.Run({"upgrade", rig.WriteImage(second).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).back(), m.Text(1));
    EXPECT_EQ(player.ReadData(0, static_cast<uint32_t>(second.size() / 512)), second);
}

TEST(UpgradeCliTest, FailuresExitNonZeroWithTheirMessage) {
    CliRig rig;
    const Messages& m = rig.english;
    // 16384 zero bytes are refused as an image: exit status 1, with message 18 on stderr.
    test::WriteFile(rig.dir / "bad.bin", Bytes(16384, 0));
    CliRun run = rig.Run({"upgrade", (rig.dir / "bad.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(m.Text(18)), std::string::npos) << run.err;

    // Fewer than twelve usable blocks: the closing line says so although the language file
    // has no text for it.
    rig.Player().SetBadBlocks({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                               13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                               26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38});
    // Blocks 0 to 38 (39 blocks) are marked bad before the run. The closing stdout line must carry
    // the English wording itself, and stderr must carry the numeric result.
    run = rig.Run({"upgrade", rig.WriteImage(test::MakeImage()).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(Lines(run.out).back().find("twelve usable blocks"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("result 10"), std::string::npos) << run.err;
}

TEST(FlashCliTest, InfoEraseAndDump) {
    CliRig rig(VirtualMode::Loader);
    CliRun run = rig.Run({"flash", "info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"maker: SAMSUNG", "page size: 2048",
                                                        "block size: 16", "capacity: 1"}));
    run = rig.Run({"flash", "info", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The JSON is compared as a parsed object, so the order of its keys does not matter.
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json,
              (nlohmann::json{
                  {"maker", "SAMSUNG"}, {"pageSize", 2048}, {"blockSize", 16}, {"capacity", 1}}));

    // Success messages go with the results on stdout; stderr is for questions and errors.
    rig.Player().ProgramRaw(32 * 40, Bytes(4 * kRawSectorSize, 0x11));  // block 40
    // Block 40 is stamped at sector 32 * 40 before the erase, so the 0xFF read afterwards shows
    // that the whole-chip erase reached it.
    run = rig.Run({"flash", "erase", "--all", "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, rig.english.Text(51) + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rig.Player().ReadRaw(32 * 40, 1)[0], 0xFF);

    // Sectors 8 to 11 are one page of four 512-byte sectors, which is the 2048 bytes the dump must
    // report.
    rig.Player().ProgramRaw(8, test::PatternBytes(4 * kRawSectorSize, 9));
    run = rig.Run(
        {"flash", "dump", "--first", "8", "--last", "11", "--out", rig.dir.path().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              rig.english.Text(65) + "\n" + (rig.dir / kDumpFileName).string() + ": 2048 bytes\n");
    VirtualPlayer player = rig.Player();
    // Data.bin must hold exactly that page as the player stores it.
    EXPECT_EQ(test::ReadFile(rig.dir / kDumpFileName), test::PageData(player, 8, 4));
}

TEST(FlashCliTest, RefusalsExitNonZero) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Argument errors exit with 2. A request that parses but is refused exits with 1; for example,
    // sector 0 to 0 is one sector, not a whole page.
    const Case cases[] = {
        {{"flash", "erase"}, 2},                           // neither --all nor a range
        {{"flash", "erase", "--start", "1"}, 2},           // a range needs both
        {{"flash", "erase", "--all", "--start", "1"}, 2},  // one or the other
        {{"flash", "dump", "--first", "0", "--last", "0", "--out", "/tmp"}, 1},  // not whole pages
    };
    for (const Case& c : cases) {
        CliRig rig(VirtualMode::Loader);
        CliRun run = rig.Run(c.args);
        // The last argument is printed to tell the cases apart in a failure.
        EXPECT_EQ(run.status, c.status) << c.args.back() << run.err;
    }
    // A boot-ROM player that is unplugged makes flash info fail with message 2.
    CliRig gone;
    gone.Player().Unplug();
    CliRun run = gone.Run({"flash", "info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(gone.english.Text(2)), std::string::npos) << run.err;
}

// A dump whose reads failed never replaces an earlier Data.bin and never reports "finished":
// the bytes go to Data-incomplete.bin, and the message saying so comes before the error.
TEST(FlashCliTest, FailedDumpKeepsTheEarlierFile) {
    CliRig rig(VirtualMode::Loader);
    test::WriteTextFile(rig.dir / kDumpFileName, "an earlier dump");
    // Sectors 0 to 7 are two pages. The check below expects 4096 bytes in Data-incomplete.bin
    // although the reads failed.
    rig.Player().AddFault({FaultKind::WrongTag, kOpReadRawSectors, -1, 0, 1});
    CliRun run =
        rig.Run({"flash", "dump", "--first", "0", "--last", "7", "--out", rig.dir.path().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::ReadTextFile(rig.dir / kDumpFileName), "an earlier dump");
    EXPECT_EQ(fs::file_size(rig.dir / kIncompleteDumpFileName), 4096u);
    // The message must appear on stderr before the error line that names the incomplete file.
    const size_t message = run.err.find(rig.english.Text(78));
    ASSERT_NE(message, std::string::npos) << run.err;
    EXPECT_LT(message, run.err.find("error: " + (rig.dir / kIncompleteDumpFileName).string()))
        << run.err;
}

// A player that answers "not ready" for ever: there is no OK button in a terminal, so the
// question is answered by --yes or refused, and --wait-limit ends every busy wait.
TEST(FlashCliTest, NotReadyIsAQuestionAndWaitsEndAtTheLimit) {
    CliRig rig(VirtualMode::Loader);
    rig.Player().SetNotReady(-1, 1, 2);
    const std::string question = rig.english.Text(54);
    // Counts occurrences by searching again from one character past each hit. The test expects the
    // question exactly once, so a repeated question would fail it.
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };

    // Without --yes, the question is shown once and then refused.
    CliRun run = rig.Run({"flash", "info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(count(run.err, question), 1u) << run.err;
    EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;

    const auto start = std::chrono::steady_clock::now();
    // With --yes, the question is still shown once, and the wait limit ends the run with message
    // 76. The 20-second bound shows that the run did not wait for ever.
    run = rig.Run({"--yes", "--wait-limit", "1", "flash", "info"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(count(run.err, question), 1u) << run.err;
    EXPECT_NE(run.err.find(rig.english.Text(76)), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // An upgrade hitting the same limit ends its stdout with message 76, and its stderr names
    // result 16.
    run = rig.Run({"--wait-limit", "1", "upgrade", rig.WriteImage(test::MakeImage()).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out).back(), rig.english.Text(76)) << run.out;
    EXPECT_NE(run.err.find("result 16"), std::string::npos) << run.err;
}

// While one process upgrades a player, a second one that wants the same player is refused at
// once and the upgrade goes on; another player stays free.
TEST(UpgradeCliTest, SecondProcessIsRefusedWhileAnUpgradeRuns) {
    test::ScratchDir dir;
    VirtualPlayerSettings settings = test::TestPlayer(VirtualMode::BootRom);
    settings.reenumerateMs = 0;
    settings.bootNotReadyPolls = 10;  // five seconds of "not ready" after the boot area
    ASSERT_EQ(CreateVirtualPlayer(dir / "busy", settings), std::nullopt);
    ASSERT_EQ(CreateVirtualPlayer(dir / "free", test::TestPlayer(VirtualMode::BootRom)),
              std::nullopt);
    test::WriteFile(dir / "image.bin", test::MakeImage());
    const Messages english{test::ProgramDir() / "Language" / "English.ini"};

    // The upgrade runs in the background so that the test can start other processes while it holds
    // the busy player.
    BackgroundCli upgrade(
        {"--virtual", (dir / "busy").string(), "upgrade", (dir / "image.bin").string()});
    // Wait until the upgrade waits for the restarted player (it holds the player meanwhile).
    bool waiting = false;
    // Polls player.ini every 10 ms, up to 3000 times. A count other than empty, "0", the initial
    // "10" or "-1" shows that the not-ready countdown has begun and not ended.
    for (int i = 0; i < 3000 && !waiting; ++i) {
        const std::string left =
            ReadProfileString(dir / "busy" / "player.ini", "STATE", "NOT_READY_LEFT");
        waiting = !left.empty() && left != "0" && left != "10" && left != "-1";
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waiting);

    // The second process on the busy player must fail with message 72.
    CliRun second = test::RunCliProgram({"--virtual", (dir / "busy").string(), "flash", "info"},
                                        {"QIRVO_VIRTUAL_PLAYER"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find(english.Text(72)), std::string::npos) << second.err;
    // The free player is answered normally while the other is held.
    CliRun other = test::RunCliProgram({"--virtual", (dir / "free").string(), "flash", "info"},
                                       {"QIRVO_VIRTUAL_PLAYER"});
    EXPECT_EQ(other.status, 0) << other.err;

    // The background upgrade still ends successfully, with message 1 as its last line.
    const CliRun done = upgrade.Wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(Lines(done.out).back(), english.Text(1));
}

}  // namespace
}  // namespace qirvo
