// The station's players reporting into the command line's views from their threads at once
// (run under ThreadSanitizer as well): every row ends with its player's result.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/progress/json_events.h"
#include "cli/progress/live_display.h"
#include "cli/progress/station_reporter.h"
#include "support/device_ops_fixture.h"
#include "usb/commands.h"

namespace qirvo {
namespace {

// Three players upgrade at once, with a data timeout injected on player 1's sector writes. The
// same station run is reported first into one live display and then into one JSON event stream.
TEST(StationViewTest, ThreePlayersReportIntoOneDisplayAndOneEventStream) {
    test::Rig rig(test::TestPlayer(), 3);
    rig.player(1).AddFault({FaultKind::DataTimeout, kOpWriteSectors, -1, 0, -1});
    const test::Bytes image = test::MakeImage();
    const std::filesystem::path file = rig.dir / "image.bin";
    test::WriteFile(file, image);
    // The ports found for the default vendor and product ids name the rows of both views, so row i
    // belongs to ports[i].
    const std::vector<std::string> ports =
        StationPorts(*rig.usb, DefaultVendorId, DefaultProductId);
    StationContext ctx{*rig.usb,         rig.clock,        DefaultVendorId,
                       DefaultProductId, DefaultBootKey(), rig.messages};

    std::ostringstream shown;
    LiveDisplay display(shown, rig.clock, ports, 0);
    ViewReporter toDisplay(display, ports.size());
    RunUpgradeStation(ctx, file, ports, 0, toDisplay);
    display.Close();
    for (size_t i = 0; i < 3; ++i) {
        // Only the faulted player's row ends as failed with result 19; the other two end as ok.
        const std::string expected = i == 1 ? "failed (19)   T14" : "ok            T1";
        EXPECT_EQ(display.RowText(i), ports[i] + "  " + expected);
    }

    rig.player(1).ClearFaults();
    rig.clock.Advance(5000);  // every player is back from its last reset
    std::ostringstream stream;
    JsonEvents events(stream, rig.clock, ports);
    ViewReporter toEvents(events, ports.size());
    RunUpgradeStation(ctx, file, ports, 0, toEvents);
    // Keeps the last event per path, so the loop below checks that each player's stream ends with
    // a result of 0.
    std::map<std::string, nlohmann::json> last;
    std::istringstream in(stream.str());
    for (std::string line; std::getline(in, line);) {
        nlohmann::json e = nlohmann::json::parse(line);
        last[e["path"].get<std::string>()] = e;
    }
    ASSERT_EQ(last.size(), 3u);
    for (const auto& [path, e] : last) {
        EXPECT_EQ(e["event"], "result") << path;
        EXPECT_EQ(e["result"], 0) << path;
    }
}

}  // namespace
}  // namespace qirvo
