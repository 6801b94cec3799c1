// qirvotool-cli upgrade: the firmware upgrade of the one attached player, with the lines the
// upgrade page lists and its closing message.
// qirvotool-cli flash info|erase|dump: the flash tools operations; each first reads the flash
// information, as the flash tools page requires a successful read before erase and dump.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/messages.h"
#include "config/tool_config.h"
#include "cli/cli_context.h"
#include "common/progress_log.h"
#include "device_ops/flash_tools.h"
#include "device_ops/player_lock.h"
#include "device_ops/upgrade_run.h"
#include "firmware/firmware_image.h"
#include "virtual_player/backend_factory.h"
#include "usb/usb_backend.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// The upgrade page's message list on a terminal: a replaced line is rewritten in place. Into a
// file or a pipe the last line is held back until it is final, so the output is the list as it
// ends up.
class ConsoleProgressLog final : public ProgressLog {
public:
    explicit ConsoleProgressLog(bool terminal) : terminal_(terminal) {}
    ~ConsoleProgressLog() override { Finish(); }

    void AppendLine(const std::string& text) override {
        if (terminal_) {
            std::cout << text << '\n' << std::flush;
        } else {
            Flush();
            pending_ = text;
        }
        empty_ = false;
    }
    void AppendLineAndShow(const std::string& text) override { AppendLine(text); }
    void ReplaceLastLine(const std::string& text) override {
        if (empty_) return AppendLine(text);
        if (terminal_) {
            std::cout << "\x1b[1A\r\x1b[2K" << text << '\n' << std::flush;
        } else {
            pending_ = text;
        }
    }
    void ReplaceLastLineAndShow(const std::string& text) override { ReplaceLastLine(text); }

    void Finish() { Flush(); }

private:
    void Flush() {
        if (pending_) std::cout << *pending_ << '\n' << std::flush;
        pending_.reset();
    }

    const bool terminal_;
    bool empty_ = true;
    std::optional<std::string> pending_;
};

// ---- upgrade --------------------------------------------------------------------------------

// A player that is attached but may not be opened by this user fails like an absent one; say why.
void WarnIfAccessDenied(CliContext& ctx) {
    const std::string hint =
        AccessDeniedHint(ctx.Backend(), ctx.Config().vendorId, ctx.Config().productId);
    if (!hint.empty()) std::cerr << "warning: " << hint << '\n';
}

// Who holds the player, after an operation was refused for it.
void WarnPlayerInUse(const std::string& devicePath) {
    const std::string holder = DescribePlayerLock(devicePath);
    if (!holder.empty()) std::cerr << "error: " << holder << '\n';
}

int RunUpgrade(CliContext& ctx, const std::string& imagePath) {
    const ToolConfig& config = ctx.Config();
    const Messages messages = ctx.Msgs();
    FirmwareHeaderInfo header;
    if (ReadFirmwareHeader(imagePath, header) != 0) {
        std::string text = messages.Text(18);
        if (text.empty()) text = "The file is not a valid firmware image.";
        CliContext::Error(text + " (" + imagePath + ")");
        return kExitFailure;
    }
    std::ifstream image(imagePath, std::ios::binary);
    if (!image) {
        CliContext::Error("cannot open " + imagePath);
        return kExitFailure;
    }

    ConsoleProgressLog log(::isatty(STDOUT_FILENO) == 1);
    UpgradeLines lines(messages, log);
    UpgradeContext upgrade{ctx.Backend(), ctx.clock(), config.vendorId, config.productId,
                           config.bootKey,  messages,    log,             lines,
                           ctx.WaitLimitMs()};
    std::string devicePath;
    int result;
    {
        const UpgradeRunningScope running;
        result = RunUpgrade(upgrade, image, running, devicePath);
    }
    log.Finish();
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
    explicit FlashSession(CliContext& cli)
        : cli(cli),
          messages(cli.Msgs()),
          prompter(cli.prompter()),
          context{cli.Backend(), cli.clock(), cli.Config().vendorId, cli.Config().productId,
                  cli.Config().programFolder, messages, prompter, cli.WaitLimitMs(),
                  [this](uint32_t answer) { return NotReady(answer); }} {
        state.holdPlayer = true;
    }

    bool ReadInformation() {
        if (ReadFlashInformation(context, state) == FlashReadOutcome::Read) return true;
        EndCounter();
        CliContext::Error("the flash information could not be read");
        WarnIfAccessDenied(cli);
        return false;
    }

    // A player that answers "not ready": there is no OK button in a terminal, so the question is
    // asked once (answered by --yes) and the answers are then counted on one live line.
    bool NotReady(uint32_t answer) {
        if (answer == 1 && !prompter.AskOkCancel(messages.Text(54), std::string(), MessageIcon::None))
            return false;
        if (terminal) {
            std::cerr << "\rnot ready: " << answer << (answer == 1 ? " answer" : " answers") << std::flush;
            counting = true;
        }
        return true;
    }
    void EndCounter() {
        if (counting) std::cerr << "\r\x1b[2K" << std::flush;
        counting = false;
    }

    CliContext& cli;
    Messages messages;
    Prompter& prompter;  // message boxes to stderr, questions answered by --yes
    FlashToolsContext context;
    FlashToolsState state;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool counting = false;
};

struct FlashInfoOptions {
    bool json = false;
};

int RunFlashInfo(CliContext& ctx, const FlashInfoOptions& opt) {
    FlashSession session(ctx);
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
};

int RunFlashErase(CliContext& ctx, const FlashEraseOptions& opt) {
    if (!opt.all && (!opt.startMb || !opt.sizeMb)) {
        CliContext::Error("give --all, or --start and --size");
        return kExitUsage;
    }
    FlashSession session(ctx);
    if (!session.ReadInformation()) return kExitFailure;
    EraseRequest request;
    request.all = opt.all;
    if (!opt.all) {
        request.startMb = std::to_string(*opt.startMb);
        request.sizeMb = std::to_string(*opt.sizeMb);
    }
    const bool force = opt.force;
    request.forced = [force] { return force; };

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    int shown = -1;
    auto progress = [&] {
        const int percent = session.state.progress;
        if (terminal && percent != shown) std::cerr << "\rerasing: " << percent << "% " << std::flush;
        shown = percent;
    };
    session.EndCounter();
    if (!BeginErase(session.context, session.state)) return kExitFailure;
    const int result = RunErase(session.context, session.state, request, progress);
    if (terminal) std::cerr << "\r\x1b[2K" << std::flush;
    return result == 0 ? kExitOk : kExitFailure;
}

struct FlashDumpOptions {
    int64_t first = 0;
    int64_t last = 0;
    bool fromIdBlock = false;
    std::string out;
};

int RunFlashDump(CliContext& ctx, const FlashDumpOptions& opt) {
    FlashSession session(ctx);
    if (!session.ReadInformation()) return kExitFailure;
    session.EndCounter();
    DumpRequest request{std::to_string(opt.first), std::to_string(opt.last), opt.fromIdBlock,
                        fs::path(opt.out)};
    // Pages read and failed: one live line on a terminal, else a line at every tenth.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    uint64_t shownTenths = 0;
    auto progress = [&](const DumpProgress& p) {
        const uint64_t tenths = p.pagesDone * 10 / p.pagesTotal;
        if (!terminal && tenths == shownTenths) return;
        shownTenths = tenths;
        std::cerr << (terminal ? "\r" : "") << "dumping: " << p.pagesDone << " of " << p.pagesTotal
                  << " pages, " << p.failedReads << " failed" << (terminal ? "" : "\n") << std::flush;
    };
    const DumpResult result = DumpFlash(session.context, session.state, request, progress);
    if (terminal) std::cerr << "\r\x1b[2K" << std::flush;
    if (result.size < 0) return kExitFailure;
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

void RegisterUpgradeCommands(CLI::App& app, CliContext& ctx, int& status) {
    auto image = std::make_shared<std::string>();
    CLI::App* upgrade = app.add_subcommand(
        "upgrade", "Write a firmware image into the one attached player and verify it");
    upgrade->add_option("IMAGE", *image, "Firmware image file")->required();
    upgrade->callback([&ctx, &status, image] { status = RunUpgrade(ctx, *image); });

    CLI::App* flash = app.add_subcommand("flash", "Flash chip information, erase and dump");
    flash->require_subcommand(1);

    auto infoOpt = std::make_shared<FlashInfoOptions>();
    CLI::App* info = flash->add_subcommand(
        "info", "Bring the player into loader mode and read its flash chip information");
    info->add_flag("--json", infoOpt->json, "Print the information as JSON");
    info->callback([&ctx, &status, infoOpt] { status = RunFlashInfo(ctx, *infoOpt); });

    auto eraseOpt = std::make_shared<FlashEraseOptions>();
    CLI::App* erase = flash->add_subcommand("erase", "Erase the whole first chip or a range of blocks");
    CLI::Option* all = erase->add_flag("--all", eraseOpt->all, "Erase the whole first chip");
    CLI::Option* start = erase->add_option("--start", eraseOpt->startMb, "Start of the range in MB")
                             ->check(CLI::NonNegativeNumber);
    CLI::Option* size = erase->add_option("--size", eraseOpt->sizeMb, "Size of the range in MB")
                            ->check(CLI::NonNegativeNumber);
    all->excludes(start)->excludes(size);
    erase->add_flag("--force", eraseOpt->force, "Force-erase every block (full erase)");
    erase->callback([&ctx, &status, eraseOpt] { status = RunFlashErase(ctx, *eraseOpt); });

    auto dumpOpt = std::make_shared<FlashDumpOptions>();
    CLI::App* dump = flash->add_subcommand("dump", "Dump raw flash pages into DIR/Data.bin");
    dump->add_option("--first", dumpOpt->first, "First sector")->required();
    dump->add_option("--last", dumpOpt->last, "Last sector")->required();
    dump->add_flag("--from-id-block", dumpOpt->fromIdBlock,
                   "Count the sectors from the first ID block");
    dump->add_option("--out", dumpOpt->out, "Destination folder")->required();
    dump->callback([&ctx, &status, dumpOpt] { status = RunFlashDump(ctx, *dumpOpt); });
}

}  // namespace qirvo
