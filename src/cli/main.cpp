// qirvotool-cli: every operation of the desktop program from a terminal or a script.
#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

int main(int argc, char** argv) {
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
    app.add_option("--wait-limit", ctx.waitLimitSeconds,
                   "End any wait for a player that answers \"not ready\" after SECONDS "
                   "(default: no limit)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 2000000u));

    qirvo::RegisterInfoBuildCommands(app, ctx, status);
    qirvo::RegisterDeviceCommands(app, ctx, status);
    qirvo::RegisterUpgradeCommands(app, ctx, status);
    qirvo::RegisterEditorCommands(app, ctx, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? qirvo::kExitOk : qirvo::kExitUsage;
    }
    return status;
}
