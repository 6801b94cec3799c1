/*
 * Builds the qirvotool-cli command tree on a CLI11 app: the global options are bound straight to
 * CliContext fields, and each command group then adds its subcommands, whose callbacks report
 * their exit status through status.
 */
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <string>

#include "cli/cli_context.h"
#include "qirvo_version.h"

namespace qirvo {

void DefineCli(CLI::App& app, CliContext& ctx, int& status) {
    app.name("qirvotool-cli");
    app.description("QirvoTool command-line tool for Velora players and their firmware images");
    // Exactly one command must be given per run; a run without one fails to parse.
    app.require_subcommand(1);
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", std::string("qirvotool-cli ") + kProjectVersion,
                         "Print the version and exit");
    app.add_option("--program-dir", ctx.programDir,
                   "Folder holding KestMedia.res, the fonts, GBK.bin, Language/ and VeloraCfg.ini "
                   "(default: the executable's folder)");
    app.add_flag("--yes,-y", ctx.yes, "Answer OK/Yes to every question");
    // TakeAll keeps every repeated --virtual folder instead of only the last one given.
    app.add_option("--virtual", ctx.virtualDirs,
                   "Use the virtual player in this folder instead of USB devices (repeatable)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The range 1 to 2000000 keeps WaitLimitMs inside uint32_t (2000000 × 1000 = 2000000000, below
    // 4294967295), and 0, the no-limit default, cannot be given on the command line.
    app.add_option("--wait-limit", ctx.waitLimitSeconds,
                   "End any wait for a player that answers \"not ready\" after SECONDS "
                   "(default: no limit)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 2000000u));

    // Each group binds its options into ctx, and its callbacks run only after parsing.
    RegisterInfoBuildCommands(app, ctx, status);
    RegisterDeviceCommands(app, ctx, status);
    RegisterUpgradeCommands(app, ctx, status);
    RegisterEditorCommands(app, ctx, status);
}

}  // namespace qirvo
