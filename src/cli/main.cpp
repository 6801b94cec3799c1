// qirvotool-cli: every operation of the desktop program from a terminal or a script.
#include <CLI/CLI.hpp>

#include <exception>
#include <new>
#include <string>
#include "cli/cli_app.h"

#include "cli/cli_context.h"
#include "common/signal_cleanup.h"

int main(int argc, char** argv) {
    // An interruption removes the temporary files and ends with 128 + the signal number.
    qirvo::InstallCleanupSignalHandlers();
    qirvo::CliContext ctx;
    int status = qirvo::kExitOk;

    CLI::App app;
    qirvo::DefineCli(app, ctx, status);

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
