// The views of --progress on a fake clock: the live display redraws a few times a second however
// often bytes are reported, and shows rate and time left; JSON events keep each player's order
// and end with its result; plain lines are the final lines, player by player.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/progress/json_events.h"
#include "cli/progress/live_display.h"
#include "cli/progress/progress_view.h"

namespace qirvo {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(LiveDisplayTest, RedrawsAFewTimesASecondAndShowsRateAndTimeLeft) {
    FakeClock clock;
    std::ostringstream out;
    LiveDisplay display(out, clock, {"virtual:/a", "usb:1-2"}, 0);
    display.Phase(0, "writing");
    EXPECT_EQ(display.Redraws(), 1u);
    // 10 000 chunks reported in 10 s: about four redraws a second, not one per chunk.
    const uint64_t total = 10'000'000;
    for (uint64_t k = 0; k <= 10'000; ++k) {
        display.Bytes(0, k * 1000, total, total);
        if (k < 10'000) clock.Advance(1);
    }
    EXPECT_GE(display.Redraws(), 38u);
    EXPECT_LE(display.Redraws(), 42u);
    // 10 MB in 10 s: 1 MB/s, and the verification's 10 MB still to come.
    EXPECT_EQ(display.RowText(0),
              "virtual:/a  writing       100%  10.0/10.0 MB  1.0 MB/s  0:10 left");

    display.Phase(0, "verifying");
    clock.Advance(5000);
    display.Bytes(0, 5'000'000, total, 0);
    EXPECT_EQ(display.RowText(0),
              "virtual:/a  verifying      50%  5.0/10.0 MB  1.0 MB/s  0:05 left");

    display.Line(1, "Player busy: 3/30", false);
    display.Phase(1, "boot-area");
    display.Line(1, "Writing the flash boot area...", false);
    EXPECT_EQ(display.RowText(1), "usb:1-2     boot-area     Writing the flash boot area...");
    display.Result(1, 19, "Writing the firmware failed.");
    EXPECT_EQ(display.RowText(1), "usb:1-2     failed (19)   Writing the firmware failed.");
    display.Result(0, 0, "Upgrade completed successfully.");
    display.Close();
    // Every redraw after the first goes back up over both rows.
    const std::string text = out.str();
    size_t ups = 0;
    for (size_t at = text.find("\x1b[2A"); at != std::string::npos;
         at = text.find("\x1b[2A", at + 1))
        ++ups;
    EXPECT_EQ(ups, display.Redraws() - 1);
    EXPECT_NE(text.rfind("virtual:/a  ok            Upgrade completed successfully."),
              std::string::npos);

    // A narrow terminal: no row wraps.
    LiveDisplay narrow(out, clock, {"virtual:/a"}, 20);
    narrow.Phase(0, "writing");
    EXPECT_EQ(narrow.RowText(0), "virtual:/a  writing");
}

TEST(JsonEventsTest, EachPlayersEventsComeInOrderAndEndWithItsResult) {
    FakeClock clock;
    std::ostringstream out;
    JsonEvents events(out, clock, {"virtual:/a", "virtual:/b"});
    events.Phase(0, "writing");
    events.Phase(1, "boot-area");
    for (uint64_t k = 0; k <= 100; ++k) {
        events.Bytes(0, k * 100, 10'000, 10'000);
        clock.Advance(10);
    }
    events.Line(1, "Flash boot area written.", false);
    events.Result(1, 19, "failed");
    events.Result(0, 0, "ok");

    std::vector<nlohmann::json> a;
    std::vector<nlohmann::json> b;
    for (const std::string& line : Lines(out.str())) {
        nlohmann::json e = nlohmann::json::parse(line);
        (e["path"] == "virtual:/a" ? a : b).push_back(e);
    }
    // 1 s of chunks: a progress event at most every 250 ms, and the last one always.
    ASSERT_GE(a.size(), 5u);
    EXPECT_LE(a.size(), 8u);
    EXPECT_EQ(a.front()["event"], "phase");
    EXPECT_EQ(a[a.size() - 2]["done"], 10'000);
    EXPECT_EQ(a.back(), (nlohmann::json{{"path", "virtual:/a"},
                                        {"event", "result"},
                                        {"phase", "done"},
                                        {"result", 0},
                                        {"message", "ok"},
                                        {"elapsedMs", 1010}}));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[1]["text"], "Flash boot area written.");
    EXPECT_EQ(b[1]["phase"], "boot-area");
    EXPECT_EQ(b[2]["result"], 19);
}

TEST(ProgressViewTest, PlainLinesAreTheFinalLinesWithThePathInFront) {
    FakeClock clock;
    std::ostringstream out;
    std::ostringstream events;
    auto view = MakeProgressView(ProgressMode::Plain, out, events, clock, {"p0", "p1"}, true, 0);
    view->Line(0, "a1", false);
    view->Line(1, "b1", false);
    view->Line(0, "a2", true);  // takes the place of a1
    view->Bytes(0, 1, 2, 0);
    view->Line(0, "a3", false);
    view->Result(0, 0, "");
    view->Close();
    EXPECT_EQ(out.str(), "p0: a2\np0: a3\np1: b1\n");
    EXPECT_EQ(events.str(), "");

    EXPECT_EQ(ResolveProgressMode(ProgressMode::Auto, true), ProgressMode::Bar);
    EXPECT_EQ(ResolveProgressMode(ProgressMode::Auto, false), ProgressMode::Plain);
    EXPECT_EQ(ResolveProgressMode(ProgressMode::Json, true), ProgressMode::Json);
}

}  // namespace
}  // namespace qirvo
