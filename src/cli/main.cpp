// qirvotool-cli: every operation of the desktop program from a terminal or a script.
#include <CLI/CLI.hpp>

#include <exception>
#include <new>
#include <string>

#include "cli/cli_context.h"
#include "common/signal_cleanup.h"

int main(int argc, char** argv) {
    // An interruption removes the temporary files and ends with 128 + the signal number.
    qirvo::InstallCleanupSignalHandlers();
    qirvo::CliContext ctx;
    int status = qirvo::kExitOk;

    CLI::App app{"QirvoTool command-line tool for Velora players and their firmware images",
                 "qirvotool-cli"};
    app.require_subcommand(1);
    app.option_defaults()->always_capture_default();
    app.add_option("--program-dir", ctx.programDir,
                   "Folder holding KestMedia.res, the fonts, GBK.bin, Language/ and VeloraCfg.ini "
                   "(default: the executable's folder)");
    app.add_flag("--yes,-y", ctx.yes, "Answer OK/Yes to every question");
    app.add_option("--virtual", ctx.virtualDirs,
                   "Use the virtual player in this folder instead of USB devices (repeatable)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    qirvo::RegisterInfoBuildCommands(app, ctx, status);
    qirvo::RegisterDeviceCommands(app, ctx, status);
    qirvo::RegisterUpgradeCommands(app, ctx, status);
    qirvo::RegisterEditorCommands(app, ctx, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? qirvo::kExitOk : qirvo::kExitUsage;
    } catch (const std::bad_alloc&) {
        // Returning (instead of terminating) lets the private temporary folder go.
        qirvo::CliContext::Error("there is not enough memory to finish the command");
        return qirvo::kExitFailure;
    } catch (const std::exception& e) {
        qirvo::CliContext::Error(std::string("the command failed: ") + e.what());
        return qirvo::kExitFailure;
    }
    return status;
}
