// qirvotool-cli upgrade IMAGE --all: the service station. Every player attached at the start is
// upgraded with its own sequence on its own thread (--jobs at a time), its progress in one row
// of the view --progress chose; then one summary line per player (or the JSON summary).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/cli_context.h"
#include "cli/progress/station_reporter.h"
#include "cli/upgrade_commands.h"
#include "config/message_ids.h"
#include "device_ops/upgrade_results.h"
#include "device_ops/upgrade_station.h"

namespace qirvo {

namespace {

std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

void PrintSummary(const std::vector<StationOutcome>& outcomes, bool json) {
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const StationOutcome& o : outcomes) {
            list.push_back({{"path", o.path},
                            {"result", o.result},
                            {"message", o.message},
                            {"elapsedMs", o.elapsedMs},
                            {"bootDownloaded", o.bootDownloaded}});
        }
        std::cout << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                  << std::flush;
        return;
    }
    size_t width = 4;
    size_t succeeded = 0;
    for (const StationOutcome& o : outcomes) {
        width = std::max(width, o.path.size());
        if (o.result == 0) ++succeeded;
    }
    auto row = [&](const std::string& path, const std::string& result, const std::string& time,
                   const std::string& message) {
        char text[64];
        std::snprintf(text, sizeof text, "  %-6s  %7s  ", result.c_str(), time.c_str());
        std::cout << path << std::string(width - path.size(), ' ') << text << message << '\n';
    };
    std::cout << "\n" << succeeded << " of " << outcomes.size() << " players upgraded.\n";
    row("PATH", "RESULT", "TIME", "MESSAGE");
    for (const StationOutcome& o : outcomes)
        row(o.path, std::to_string(o.result), Seconds(o.elapsedMs), o.message);
    std::cout << std::flush;
}

}  // namespace

int RunStation(CliContext& ctx, const UpgradeOptions& opt) {
    const ToolConfig& config = ctx.Config();
    const Messages messages = ctx.Msgs();
    // The players attached now; one plugged in later on a new port is not taken.
    const std::vector<std::string> ports =
        StationPorts(ctx.Backend(), config.vendorId, config.productId);
    if (ports.empty()) {
        CliContext::Error(messages.Text(msg::kNoPlayer));
        WarnIfAccessDenied(ctx);
        if (opt.json) std::cout << "[]\n";
        return kExitFailure;
    }

    // With --json the summary owns stdout: the progress goes to stderr.
    std::ostream& out = opt.json ? std::cerr : std::cout;
    const int fd = opt.json ? STDERR_FILENO : STDOUT_FILENO;
    ProgressMode mode =
        ResolveProgressMode(opt.progress.value_or(ProgressMode::Auto), ::isatty(fd) == 1);
    // A display taller than the terminal cannot be redrawn in place.
    if (const unsigned rows = TerminalRows(fd);
        mode == ProgressMode::Bar && rows != 0 && ports.size() >= rows) {
        std::cerr << "warning: " << ports.size() << " players do not fit the terminal's " << rows
                  << " lines; the progress is shown as plain lines\n";
        mode = ProgressMode::Plain;
    }
    std::unique_ptr<ProgressView> view =
        MakeProgressView(mode, out, std::cerr, ctx.clock(), ports, true, TerminalWidth(fd));
    ViewReporter reporter(*view, ports.size());
    StationContext station{ctx.Backend(),  ctx.clock(), config.vendorId,  config.productId,
                           config.bootKey, messages,    ctx.WaitLimitMs()};
    const std::vector<StationOutcome> outcomes =
        RunUpgradeStation(station, opt.image, ports, opt.jobs, reporter);
    view->Close();
    PrintSummary(outcomes, opt.json);

    bool allOk = true;
    for (const StationOutcome& o : outcomes) {
        if (o.result == 0) continue;
        allOk = false;
        if (o.result == kUpgradePlayerInUse) WarnPlayerInUse(o.path);
    }
    if (!allOk) WarnIfAccessDenied(ctx);
    return allOk ? kExitOk : kExitFailure;
}

}  // namespace qirvo
