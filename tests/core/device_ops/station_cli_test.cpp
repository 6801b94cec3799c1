// qirvotool-cli upgrade --all and --device against three virtual players that come back at once
// after a reset, run as a separate process (on the real clock).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/device_ops_fixture.h"
#include "usb/commands.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CliRun;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct BenchRig {
    BenchRig() {
        VirtualPlayerSettings settings = test::TestPlayer();
        settings.reenumerateMs = 0;
        for (const char* name : {"a", "b", "c"}) {
            EXPECT_EQ(CreateVirtualPlayer(dir / name, settings), std::nullopt);
            paths.push_back(VirtualDevicePath(dir / name));
        }
        test::WriteFile(image, imageBytes);
    }
    CliRun Run(const std::vector<std::string>& args) {
        std::vector<std::string> all;
        for (const char* name : {"a", "b", "c"})
            all.insert(all.end(), {"--virtual", (dir / name).string()});
        all.insert(all.end(), args.begin(), args.end());
        return test::RunCliProgram(all, {"QIRVO_VIRTUAL_PLAYER"});
    }
    VirtualPlayer Player(size_t i) {
        return VirtualPlayer(dir / std::string(1, static_cast<char>('a' + i)), clock);
    }
    bool HoldsImage(size_t i) {
        return Player(i).ReadData(0, static_cast<uint32_t>(imageBytes.size() / 512)) == imageBytes;
    }

    test::ScratchDir dir;
    FakeClock clock;
    Bytes imageBytes = test::MakeImage();
    fs::path image = dir / "image.bin";
    std::vector<std::string> paths;
    Messages english{test::ProgramDir() / "Language" / "English.ini"};
};

// Three players, one with a write that never completes: two succeed, one fails with its result
// code, exit 1; the JSON summary on stdout says so, and each player's JSON events on stderr come
// in order and end with its result.
TEST(StationCliTest, FaultyPlayerFailsWithItsCodeAndTheSummaryAndEventsSaySo) {
    BenchRig rig;
    rig.Player(2).AddFault({FaultKind::DataTimeout, kOpWriteSectors, -1, 0, -1});
    CliRun run = rig.Run({"upgrade", rig.image.string(), "--all", "--json", "--progress", "json"});
    EXPECT_EQ(run.status, 1) << run.err;

    const nlohmann::json summary = nlohmann::json::parse(run.out);
    ASSERT_EQ(summary.size(), 3u) << run.out;
    const int expected[] = {0, 0, 19};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(summary[i]["path"], rig.paths[i]);
        EXPECT_EQ(summary[i]["result"], expected[i]);
        EXPECT_EQ(summary[i]["message"], rig.english.Text(expected[i] == 0 ? 1 : 14));
        EXPECT_EQ(rig.HoldsImage(i), expected[i] == 0) << i;
    }

    const std::vector<std::string> phaseOrder = {
        "finding",      "boot-rom", "boot-download", "loader-wait", "boot-area",
        "restart-wait", "writing",  "verifying",     "restarting",  "done"};
    std::map<std::string, std::vector<nlohmann::json>> events;
    for (const std::string& line : Lines(run.err)) {
        if (line.empty() || line[0] != '{') continue;  // the error lines of the failed player
        nlohmann::json e = nlohmann::json::parse(line);
        events[e["path"].get<std::string>()].push_back(e);
    }
    ASSERT_EQ(events.size(), 3u) << run.err;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rig.paths[i]);
        const std::vector<nlohmann::json>& own = events[rig.paths[i]];
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back()["event"], "result");
        EXPECT_EQ(own.back()["result"], expected[i]);
        size_t phase = 0;
        uint64_t done = 0;
        uint32_t elapsed = 0;
        for (const nlohmann::json& e : own) {
            EXPECT_GE(e["elapsedMs"].get<uint32_t>(), elapsed);
            elapsed = e["elapsedMs"];
            if (e["event"] == "phase") {
                const auto at = std::find(phaseOrder.begin(), phaseOrder.end(), e["phase"]);
                ASSERT_NE(at, phaseOrder.end());
                EXPECT_GE(static_cast<size_t>(at - phaseOrder.begin()), phase) << e;
                phase = static_cast<size_t>(at - phaseOrder.begin());
                done = 0;
            } else if (e["event"] == "progress") {
                EXPECT_EQ(e["phase"], phaseOrder[phase]);
                EXPECT_GE(e["done"].get<uint64_t>(), done);
                EXPECT_EQ(e["total"], rig.imageBytes.size());
                done = e["done"];
            }
        }
        // The failed player ended while writing; the others verified every byte.
        EXPECT_EQ(phaseOrder[phase], expected[i] == 0 ? "done" : "writing");
    }
}

// --device works on one player of three and leaves the others untouched; a port without a
// player says so; without it, three players are "several players" as always.
TEST(StationCliTest, DevicePicksOnePlayerOfThree) {
    BenchRig rig;
    CliRun run = rig.Run({"upgrade", rig.image.string(), "--device", rig.paths[1]});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).back(), rig.english.Text(1));
    EXPECT_TRUE(rig.HoldsImage(1));
    for (size_t other : {0u, 2u}) {
        EXPECT_FALSE(rig.HoldsImage(other));
        EXPECT_EQ(rig.Player(other).Mode(), VirtualMode::BootRom);
    }

    // Without progress only the closing line remains.
    run = rig.Run({"upgrade", rig.image.string(), "--device", rig.paths[1], "--progress", "none"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{rig.english.Text(1)});

    run = rig.Run({"flash", "info", "--device", rig.paths[0], "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rig.Player(0).Mode(), VirtualMode::Loader);
    EXPECT_EQ(rig.Player(2).Mode(), VirtualMode::BootRom);

    run = rig.Run(
        {"upgrade", rig.image.string(), "--device", "virtual:" + (rig.dir / "none").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("no player on this port"), std::string::npos) << run.out;

    run = rig.Run({"upgrade", rig.image.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out).back(), rig.english.Text(4));
}

// --jobs 1 upgrades one player after another; into a pipe, the live display gives way to the
// page's lines, each with its player's path in front, and the summary follows.
TEST(StationCliTest, OneJobRunsThePlayersInTurnAndAPipeGetsPlainLines) {
    BenchRig rig;
    CliRun run = rig.Run({"upgrade", rig.image.string(), "--all", "--jobs", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    const std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> owners;  // the player of each progress line, in order
    size_t line = 0;
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        const size_t colon = lines[line].find(": ");
        ASSERT_NE(colon, std::string::npos) << lines[line];
        const std::string path = lines[line].substr(0, colon);
        if (owners.empty() || owners.back() != path) owners.push_back(path);
    }
    EXPECT_EQ(owners, rig.paths);  // each player's lines together, in turn
    EXPECT_EQ(lines[line - 1], rig.paths[2] + ": " + rig.english.Text(1));
    ASSERT_EQ(lines.size(), line + 6) << run.out;
    EXPECT_EQ(lines[line + 1], "3 of 3 players upgraded.");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[line + 3 + i].rfind(rig.paths[i] + "  0 ", 0), 0u) << lines[line + 3 + i];
        EXPECT_TRUE(rig.HoldsImage(i));
    }
}

// Erase and dump on one port with JSON events: the bytes of the range, the last progress event
// at the whole range, the result at the end.
TEST(StationCliTest, EraseAndDumpOnOnePortReportTheirBytes) {
    BenchRig rig;
    struct Case {
        std::vector<std::string> args;
        std::string phase;
        uint64_t total;
    };
    const Case cases[] = {
        {{"flash", "erase", "--all"}, "erasing", 64 * 32 * 512},  // 64 blocks of 32 sectors
        {{"flash", "dump", "--first", "0", "--last", "63", "--out", rig.dir.path().string()},
         "dumping",
         64 * 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--device", rig.paths[1], "--progress", "json"});
        CliRun run = rig.Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<nlohmann::json> events;
        for (const std::string& line : Lines(run.err))
            if (!line.empty() && line[0] == '{') events.push_back(nlohmann::json::parse(line));
        ASSERT_GE(events.size(), 3u) << run.err;
        EXPECT_EQ(events.front()["phase"], c.phase);
        const nlohmann::json& last = events[events.size() - 2];
        EXPECT_EQ(last["done"], c.total);
        EXPECT_EQ(last["total"], c.total);
        EXPECT_EQ(events.back()["event"], "result");
        EXPECT_EQ(events.back()["result"], 0);
        for (const nlohmann::json& e : events) EXPECT_EQ(e["path"], rig.paths[1]);
    }
    EXPECT_EQ(rig.Player(0).Mode(), VirtualMode::BootRom);
    EXPECT_EQ(rig.Player(2).Mode(), VirtualMode::BootRom);
}

}  // namespace
}  // namespace qirvo
