// qirvotool-cli: every operation of the desktop program from a terminal or a script.
#include <CLI/CLI.hpp>

#include "cli/cli_app.h"
#include "cli/cli_context.h"

int main(int argc, char** argv) {
    qirvo::CliContext ctx;
    int status = qirvo::kExitOk;

    CLI::App app;
    qirvo::DefineCli(app, ctx, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? qirvo::kExitOk : qirvo::kExitUsage;
    }
    return status;
}
