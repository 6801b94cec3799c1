// qirvotool-cli upgrade: the firmware upgrade of the one attached player (or of the player on
// the port --device names), with the lines the upgrade page lists and its closing message, or
// with the progress --progress asks for; --all hands over to the station (cmd_station.cpp).
// qirvotool-cli flash info|erase|dump: the flash tools operations; each first reads the flash
// information, as the flash tools page requires a successful read before erase and dump.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/upgrade_commands.h"
#include "common/progress_log.h"
#include "config/message_ids.h"
#include "config/messages.h"
#include "config/tool_config.h"
#include "device_ops/flash_tools.h"
#include "device_ops/player_lock.h"
#include "device_ops/upgrade_run.h"
#include "device_ops/upgrade_station.h"
#include "firmware/firmware_image.h"
#include "usb/usb_backend.h"
#include "virtual_player/backend_factory.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// The upgrade page's message list on a terminal: a replaced line is rewritten in place. Into a
// file or a pipe the last line is held back until it is final, so the output is the list as it
// ends up.
class ConsoleProgressLog final : public ProgressLog {
public:
    // The flag is fixed for the log's lifetime. On a terminal each line is printed at once and
    // rewritten with escape codes. Otherwise the newest line is held in pending_ and printed only
    // once a later line makes it final.
    explicit ConsoleProgressLog(bool terminal) : terminal_(terminal) {}
    // The destructor writes a line that is still held back, so an unfinished log does not lose its
    // last line. Flush clears pending_, so calling Finish and then destroying the log prints that
    // line only once.
    ~ConsoleProgressLog() override { Finish(); }

    // On a terminal the line is printed and flushed. Otherwise the held-back line becomes final,
    // so it is written out and the new text takes its place. empty_ is cleared either way, so a
    // later ReplaceLastLine knows a line exists to replace.
    void AppendLine(const std::string& text) override {
        if (terminal_) {
            std::cout << text << '\n' << std::flush;
        } else {
            Flush();
            pending_ = text;
        }
        empty_ = false;
    }
    // The Show variants do exactly what the plain ones do; this log has no separate step for
    // showing.
    void AppendLineAndShow(const std::string& text) override { AppendLine(text); }
    // With no line yet there is nothing to replace, so the text is appended. On a terminal the
    // cursor goes up one line to column zero, the line is erased and the text written. This
    // assumes nothing else wrote to stdout since the last line. Into a file only the held-back
    // text is swapped, so just the final version is ever printed.
    void ReplaceLastLine(const std::string& text) override {
        if (empty_) return AppendLine(text);
        if (terminal_) {
            std::cout << "\x1b[1A\r\x1b[2K" << text << '\n' << std::flush;
        } else {
            pending_ = text;
        }
    }
    void ReplaceLastLineAndShow(const std::string& text) override { ReplaceLastLine(text); }

    // Writes the held-back line. RunUpgrade calls it right after the upgrade, so the list's last
    // line comes before the closing line and any error.
    void Finish() { Flush(); }

private:
    // Prints pending_ if set and then empties it; a second call prints nothing.
    void Flush() {
        if (pending_) std::cout << *pending_ << '\n' << std::flush;
        pending_.reset();
    }

    const bool terminal_;
    // True until the first line, so a replacement before any line becomes an append instead of
    // erasing unrelated output.
    bool empty_ = true;
    // Holds the newest line when not on a terminal; it is never set on a terminal.
    std::optional<std::string> pending_;
};

// ---- upgrade --------------------------------------------------------------------------------

// The label of the one row of a single upgrade's progress: its port, or the only player's path.
std::string SingleRowLabel(CliContext& ctx, const std::string& port) {
    // A port given on the command line labels the row as is. Otherwise the attached players are
    // listed, and exactly one gives its path. None or several give the generic label "player",
    // since the row cannot yet say which one the upgrade will take.
    if (!port.empty()) return port;
    const auto ports = StationPorts(ctx.Backend(), ctx.Config().vendorId, ctx.Config().productId);
    return ports.size() == 1 ? ports.front() : std::string("player");
}

// The image header is checked first, then the file is opened; either failure exits before any
// player is touched. With --all the stream is closed and only the path goes on to the station. The
// single upgrade defaults to plain progress, unlike the station's auto.
int RunUpgrade(CliContext& ctx, const UpgradeOptions& opt) {
    const std::string& imagePath = opt.image;
    const ToolConfig& config = ctx.Config();
    const Messages messages = ctx.Msgs();
    if (!ReadFirmwareHeader(imagePath)) {
        CliContext::Error(messages.Text(msg::kNotAnImage) + " (" + imagePath + ")");
        return kExitFailure;
    }
    std::ifstream image(imagePath, std::ios::binary);
    if (!image) {
        CliContext::Error("cannot open " + imagePath);
        return kExitFailure;
    }

    if (opt.all) {
        image.close();
        return RunStation(ctx, opt);
    }

    // A virtual device path given with its prefix is turned into the backend's path form; anything
    // else passes unchanged, and an empty port means the only attached player.
    const std::string port = DevicePathArgument(opt.device);
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // The mode is resolved against stdout, because both the page's lines and the single row are
    // written there.
    const ProgressMode mode =
        ResolveProgressMode(opt.progress.value_or(ProgressMode::Plain), terminal);
    // The console log is built even when a view is used; it then receives no lines, and its Finish
    // prints nothing.
    ConsoleProgressLog console(terminal);
    // Without --progress (or with plain) the page's lines as they always were; else one row.
    std::unique_ptr<ProgressView> view;
    std::optional<RowLog> rowLog;
    std::optional<UpgradeRowProgress> rowProgress;
    // Any mode but plain gets a view with one row, index 0. rowLog turns the page's lines into
    // that row's notes, and rowProgress turns byte progress into its bar. Both refer to the view,
    // which outlives them here.
    if (mode != ProgressMode::Plain) {
        view = MakeProgressView(mode, std::cout, std::cerr, ctx.clock(),
                                {SingleRowLabel(ctx, port)}, false, TerminalWidth(STDOUT_FILENO));
        rowLog.emplace(*view, 0);
        rowProgress.emplace(*view, 0);
    }
    // The cast gives both branches the same ProgressLog reference type, so UpgradeLines and the
    // context write to whichever log was chosen.
    ProgressLog& log = view ? static_cast<ProgressLog&>(*rowLog) : console;
    UpgradeLines lines(messages, log);
    UpgradeContext upgrade{
        ctx.Backend(), ctx.clock(), config.vendorId, config.productId,  config.bootKey,
        messages,      log,         lines,           ctx.WaitLimitMs(), port};
    // The callback is set only when a row exists. It captures rowProgress by reference, which
    // stays valid because the upgrade runs inside this function.
    if (rowProgress) upgrade.progress = [&](const UpgradeProgress& p) { (*rowProgress)(p); };
    std::string devicePath;
    int result;
    {
        // The scope object lives only across the upgrade call, which also receives it, and it ends
        // before any result is printed.
        const UpgradeRunningScope running;
        result = RunUpgrade(upgrade, image, running, devicePath);
    }
    console.Finish();
    if (view) {
        // The closing line becomes the row's result. Only with the bar view does the row show it
        // on stdout; in the other live modes it is also printed there. For example, with json the
        // events go to stderr and stdout still ends with the closing line.
        const std::string closing = UpgradeClosingLine(messages, result, port);
        view->Result(0, result, closing);
        view->Close();
        if (mode != ProgressMode::Bar) std::cout << closing << '\n' << std::flush;
    }
    // On failure the exit code is the failure code, and a player held elsewhere is named from the
    // device path the upgrade found.
    if (result != 0) {
        CliContext::Error("upgrade failed with result " + std::to_string(result));
        if (result == kUpgradePlayerInUse) WarnPlayerInUse(devicePath);
        WarnIfAccessDenied(ctx);
        return kExitFailure;
    }
    return kExitOk;
}

// ---- flash ----------------------------------------------------------------------------------

// One flash command: the context, the state, and the information read that comes first. The
// player's lock is held from the read to the end of the command.
struct FlashSession {
    // The context is filled from the CLI's configuration, and its not-ready callback captures
    // this. The session is therefore used where it was built, and a copy would still call the
    // original's NotReady.
    FlashSession(CliContext& cli, const std::string& device)
        : cli(cli),
          messages(cli.Msgs()),
          prompter(cli.prompter()),
          context{cli.Backend(),
                  cli.clock(),
                  cli.Config().vendorId,
                  cli.Config().productId,
                  cli.Config().programFolder,
                  messages,
                  prompter,
                  cli.WaitLimitMs(),
                  [this](uint32_t answer) { return NotReady(answer); }} {
        // holdPlayer keeps the player's lock from the information read to the end of the command,
        // as the struct's comment requires.
        state.holdPlayer = true;
        context.port = DevicePathArgument(device);
    }

    bool ReadInformation() {
        // Only the Read outcome counts as success. Any other outcome first erases the live "not
        // ready" line, so the error starts on a clean line of stderr.
        if (ReadFlashInformation(context, state) == FlashReadOutcome::Read) return true;
        EndCounter();
        CliContext::Error("the flash information could not be read");
        WarnIfAccessDenied(cli);
        return false;
    }

    // A player that answers "not ready": there is no OK button in a terminal, so the question is
    // asked once (answered by --yes) and the answers are then counted on one live line.
    bool NotReady(uint32_t answer) {
        // Only the first answer asks the question; cancelling it ends the wait. Later answers are
        // counted without asking. Off a terminal nothing is printed, and waiting continues
        // silently.
        if (answer == 1 && !prompter.AskOkCancel(messages.Text(msg::kNotReadyTryAgain),
                                                 std::string(), MessageIcon::None))
            return false;
        if (terminal) {
            // The leading carriage return rewrites the same stderr line, so answers 1, 2, 3 show
            // as one changing counter.
            std::cerr << "\rnot ready: " << answer << (answer == 1 ? " answer" : " answers")
                      << std::flush;
            counting = true;
        }
        return true;
    }
    void EndCounter() {
        // Erases the counter line only if one was drawn. It must come before anything else written
        // to stderr, or that text would be appended to the counter.
        if (counting) std::cerr << "\r\x1b[2K" << std::flush;
        counting = false;
    }

    CliContext& cli;
    Messages messages;
    Prompter& prompter;  // message boxes to stderr, questions answered by --yes
    FlashToolsContext context;
    FlashToolsState state;
    // Evaluated once, when the session is constructed.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool counting = false;
};

// The view of an erase or dump with --progress other than plain, on stderr; null for the plain
// lines of old (also without the option).
std::unique_ptr<ProgressView> FlashProgressView(CliContext& ctx,
                                                const std::optional<ProgressMode>& option,
                                                const std::string& devicePath) {
    // Without --progress the erase and dump keep their plain lines. Auto is resolved against
    // stderr, since that is where the flash progress goes.
    if (!option) return nullptr;
    const ProgressMode mode = ResolveProgressMode(*option, ::isatty(STDERR_FILENO) == 1);
    if (mode == ProgressMode::Plain) return nullptr;
    return MakeProgressView(mode, std::cerr, std::cerr, ctx.clock(), {devicePath}, false,
                            TerminalWidth(STDERR_FILENO));
}

struct FlashInfoOptions {
    bool json = false;
    std::string device;
};

// The information read leaves its values in the session state. The counter is erased before
// printing, so the not-ready line does not mix with the output.
int RunFlashInfo(CliContext& ctx, const FlashInfoOptions& opt) {
    FlashSession session(ctx, opt.device);
    if (!session.ReadInformation()) return kExitFailure;
    session.EndCounter();
    const FlashInfo& info = session.state.info;
    if (opt.json) {
        nlohmann::ordered_json j;
        j["maker"] = info.makerName;
        j["pageSize"] = info.pageSize;
        j["blockSize"] = info.blockSizeKb;
        j["capacity"] = info.capacityMb;
        std::cout << j.dump(2) << '\n';
    } else {
        std::cout << "maker: " << info.makerName << '\n'
                  << "page size: " << info.pageSize << '\n'
                  << "block size: " << info.blockSizeKb << '\n'
                  << "capacity: " << info.capacityMb << '\n';
    }
    return kExitOk;
}

struct FlashEraseOptions {
    bool all = false;
    std::optional<int64_t> startMb;
    std::optional<int64_t> sizeMb;
    bool force = false;
    std::string device;
    std::optional<ProgressMode> progress;
};

int RunFlashErase(CliContext& ctx, const FlashEraseOptions& opt) {
    // The parser keeps --all apart from --start and --size but does not require either form, so
    // the check happens here. A usage code is returned before the player is touched.
    if (!opt.all && (!opt.startMb || !opt.sizeMb)) {
        CliContext::Error("give --all, or --start and --size");
        return kExitUsage;
    }
    FlashSession session(ctx, opt.device);
    if (!session.ReadInformation()) return kExitFailure;
    EraseRequest request;
    request.all = opt.all;
    if (!opt.all) {
        // The range is passed on as decimal text in megabytes.
        request.startMb = std::to_string(*opt.startMb);
        request.sizeMb = std::to_string(*opt.sizeMb);
    }
    const bool force = opt.force;
    // The request asks a callable whether to force; here it always returns the --force flag.
    request.forced = [force] { return force; };

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Starting at -1 makes the first percent, even 0, be printed; a repeated percent is skipped.
    // Off a terminal nothing is printed, although shown still follows the value.
    int shown = -1;
    std::function<void()> progress = [&] {
        const int percent = session.state.progress;
        if (terminal && percent != shown)
            std::cerr << "\rerasing: " << percent << "% " << std::flush;
        shown = percent;
    };
    std::unique_ptr<ProgressView> view =
        FlashProgressView(ctx, opt.progress, session.state.devicePath);
    if (view) {
        // With a view, the percent callback is emptied and block counts become byte counts. For
        // example, 256 sectors per block gives 256 * 512 = 131072 bytes, so 10 of 100 blocks shows
        // 1310720 of 13107200 bytes. The lambda captures the view by reference, and the view
        // outlives RunErase.
        progress = {};
        const uint64_t blockBytes = uint64_t{session.state.info.SectorsPerBlock()} * 512;
        view->Phase(0, "erasing");
        request.blocks = [&view, blockBytes](uint64_t done, uint64_t total) {
            view->Bytes(0, done * blockBytes, total * blockBytes);
        };
    }
    // The counter is erased before the erase begins, so the erase's own output starts on a clean
    // line.
    session.EndCounter();
    if (!BeginErase(session.context, session.state)) return kExitFailure;
    const int result = RunErase(session.context, session.state, request, progress);
    if (view) {
        view->Result(0, result, result == 0 ? "erased" : "the erase failed");
        view->Close();
    } else if (terminal) {
        std::cerr << "\r\x1b[2K" << std::flush;
    }
    return result == 0 ? kExitOk : kExitFailure;
}

struct FlashDumpOptions {
    int64_t first = 0;
    int64_t last = 0;
    bool fromIdBlock = false;
    std::string out;
    std::string device;
    std::optional<ProgressMode> progress;
};

int RunFlashDump(CliContext& ctx, const FlashDumpOptions& opt) {
    FlashSession session(ctx, opt.device);
    if (!session.ReadInformation()) return kExitFailure;
    session.EndCounter();
    DumpRequest request{std::to_string(opt.first), std::to_string(opt.last), opt.fromIdBlock,
                        fs::path(opt.out)};
    // Pages read and failed: one live line on a terminal, else a line at every tenth.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Off a terminal a line appears each time the completed tenth changes. With 1000 pages, 95
    // done gives 0 and is skipped; 100 done gives 1 and is printed. On a terminal every report
    // rewrites the live line.
    uint64_t shownTenths = 0;
    auto progress = [&](const DumpProgress& p) {
        const uint64_t tenths = p.pagesDone * 10 / p.pagesTotal;
        if (!terminal && tenths == shownTenths) return;
        shownTenths = tenths;
        std::cerr << (terminal ? "\r" : "") << "dumping: " << p.pagesDone << " of " << p.pagesTotal
                  << " pages, " << p.failedReads << " failed" << (terminal ? "" : "\n")
                  << std::flush;
    };
    // The plain reporter is the default, and it is replaced when a view exists.
    std::function<void(const DumpProgress&)> report = progress;
    std::unique_ptr<ProgressView> view =
        FlashProgressView(ctx, opt.progress, session.state.devicePath);
    if (view) {
        // A page's bytes are its sectors times 512; for example, 4 sectors per page gives 2048
        // bytes, so 50 of 200 pages shows 102400 of 409600 bytes.
        const uint64_t pageBytes = uint64_t{session.state.info.SectorsPerPage()} * 512;
        view->Phase(0, "dumping");
        report = [&view, pageBytes](const DumpProgress& p) {
            view->Bytes(0, p.pagesDone * pageBytes, p.pagesTotal * pageBytes);
        };
    }
    const DumpResult result = DumpFlash(session.context, session.state, request, report);
    if (view) {
        // The row reports success only for a non-negative size with no failed reads; any other
        // result is reported as 1.
        const bool complete = result.size >= 0 && result.failedReads == 0;
        view->Result(0, complete ? 0 : 1, complete ? "dumped" : "the dump is incomplete or failed");
        view->Close();
    } else if (terminal) {
        std::cerr << "\r\x1b[2K" << std::flush;
    }
    // A negative size means the dump failed; the command exits with failure and prints no file
    // line here.
    if (result.size < 0) return kExitFailure;
    // The file exists but is partial. The message gives its size and the number of failed pages,
    // whose bytes do not hold flash content.
    if (result.failedReads > 0) {
        CliContext::Error(result.file.string() + ": " + std::to_string(result.size) + " bytes; " +
                          std::to_string(result.failedReads) +
                          " page read(s) failed, their bytes are not the flash content" +
                          (result.playerGone ? "; the player is gone" : ""));
        return kExitFailure;
    }
    std::cout << result.file.string() << ": " << result.size << " bytes\n";
    return kExitOk;
}

}  // namespace

// Each command's options sit in a shared_ptr that its callback copies, so they outlive this
// function. ctx and status are captured by reference and must outlive parsing, since a callback
// writes the exit code into status.
void RegisterUpgradeCommands(CLI::App& app, CliContext& ctx, int& status) {
    // --progress MODE on a command, into `mode`.
    auto addProgress = [](CLI::App* command, std::optional<ProgressMode>& mode,
                          const std::string& help) {
        // The accepted names come from the same table the option's function reads, so a name that
        // passes the check is always found by at().
        std::vector<std::string> names;
        for (const auto& [name, value] : ProgressModeNames()) names.push_back(name);
        command
            ->add_option_function<std::string>(
                "--progress",
                [&mode](const std::string& name) { mode = ProgressModeNames().at(name); }, help)
            ->type_name("MODE")
            ->check(CLI::IsMember(names));
    };
    const char* progressHelp =
        "Progress: auto (a live display on a terminal, else plain), bar (the live display), plain "
        "(the log lines), json (one JSON object per event on stderr), none";
    const char* deviceHelp =
        "Work on the player at this device path only (as `devices` prints it: usb:BUS-PORT[.PORT] "
        "or virtual:/folder), whatever else is attached";

    auto upgradeOpt = std::make_shared<UpgradeOptions>();
    CLI::App* upgrade = app.add_subcommand("upgrade",
                                           "Write a firmware image into the one attached player "
                                           "(or one port, or all players) and verify it");
    upgrade->add_option("IMAGE", upgradeOpt->image, "Firmware image file")->required();
    CLI::Option* device =
        upgrade->add_option("--device", upgradeOpt->device, deviceHelp)->type_name("PATH");
    CLI::Option* all = upgrade->add_flag(
        "--all", upgradeOpt->all,
        "Upgrade every attached player at once, each with its own sequence; a summary at the end "
        "(exit 0 only when every player succeeded)");
    // --all and --device cannot be given together, and --jobs and --json are accepted only with
    // --all.
    all->excludes(device);
    upgrade
        ->add_option("--jobs", upgradeOpt->jobs,
                     "With --all: at most N players at a time (default: all)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000u))
        ->needs(all);
    upgrade
        ->add_flag("--json", upgradeOpt->json,
                   "With --all: the summary as JSON on stdout, a list of {path, result, message, "
                   "elapsedMs, bootDownloaded}; the progress goes to stderr")
        ->needs(all);
    addProgress(upgrade, upgradeOpt->progress,
                std::string(progressHelp) + " (default: plain; with --all: auto)");
    upgrade->callback([&ctx, &status, upgradeOpt] { status = RunUpgrade(ctx, *upgradeOpt); });

    CLI::App* flash = app.add_subcommand("flash", "Flash chip information, erase and dump");
    // The flash command needs exactly one of info, erase and dump.
    flash->require_subcommand(1);

    auto infoOpt = std::make_shared<FlashInfoOptions>();
    CLI::App* info = flash->add_subcommand(
        "info", "Bring the player into loader mode and read its flash chip information");
    info->add_flag("--json", infoOpt->json, "Print the information as JSON");
    info->add_option("--device", infoOpt->device, deviceHelp)->type_name("PATH");
    info->callback([&ctx, &status, infoOpt] { status = RunFlashInfo(ctx, *infoOpt); });

    auto eraseOpt = std::make_shared<FlashEraseOptions>();
    CLI::App* erase =
        flash->add_subcommand("erase", "Erase the whole first chip or a range of blocks");
    CLI::Option* eraseAll = erase->add_flag("--all", eraseOpt->all, "Erase the whole first chip");
    CLI::Option* start = erase->add_option("--start", eraseOpt->startMb, "Start of the range in MB")
                             ->check(CLI::NonNegativeNumber);
    CLI::Option* size = erase->add_option("--size", eraseOpt->sizeMb, "Size of the range in MB")
                            ->check(CLI::NonNegativeNumber);
    // --all cannot be combined with --start or --size; the pair itself is checked in
    // RunFlashErase.
    eraseAll->excludes(start)->excludes(size);
    erase->add_flag("--force", eraseOpt->force, "Force-erase every block (full erase)");
    erase->add_option("--device", eraseOpt->device, deviceHelp)->type_name("PATH");
    addProgress(erase, eraseOpt->progress, std::string(progressHelp) + " (default: plain)");
    erase->callback([&ctx, &status, eraseOpt] { status = RunFlashErase(ctx, *eraseOpt); });

    auto dumpOpt = std::make_shared<FlashDumpOptions>();
    CLI::App* dump = flash->add_subcommand("dump", "Dump raw flash pages into DIR/Data.bin");
    // Both sector bounds and the destination folder are required, so the dump request never uses
    // the default zero bounds.
    dump->add_option("--first", dumpOpt->first, "First sector")->required();
    dump->add_option("--last", dumpOpt->last, "Last sector")->required();
    dump->add_flag("--from-id-block", dumpOpt->fromIdBlock,
                   "Count the sectors from the first ID block");
    dump->add_option("--out", dumpOpt->out, "Destination folder")->required();
    dump->add_option("--device", dumpOpt->device, deviceHelp)->type_name("PATH");
    addProgress(dump, dumpOpt->progress, std::string(progressHelp) + " (default: plain)");
    dump->callback([&ctx, &status, dumpOpt] { status = RunFlashDump(ctx, *dumpOpt); });
}

std::string DevicePathArgument(const std::string& text) {
    const std::string prefix = kVirtualPathPrefix;
    // Only text that starts with the virtual prefix and has more after it is converted. For
    // example, the prefix followed by a folder becomes VirtualDevicePath of that folder. The bare
    // prefix, an empty string or a usb path is returned as given.
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return text;
    return VirtualDevicePath(text.substr(prefix.size()));
}

void WarnIfAccessDenied(CliContext& ctx) {
    const std::string hint =
        AccessDeniedHint(ctx.Backend(), ctx.Config().vendorId, ctx.Config().productId);
    // An empty hint prints nothing, so this is called freely after any failure.
    if (!hint.empty()) std::cerr << "warning: " << hint << '\n';
}

void WarnPlayerInUse(const std::string& devicePath) {
    const std::string holder = DescribePlayerLock(devicePath);
    // An empty description prints nothing.
    if (!holder.empty()) std::cerr << "error: " << holder << '\n';
}

}  // namespace qirvo
