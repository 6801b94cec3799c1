/*
 * Defines the desktop program's command line with CLI11 and answers help and version before
 * anything else starts. Unknown arguments are kept, so Qt's own options pass through.
 */
#include "app/gui_command_line.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>

#include "qirvo_version.h"

namespace qirvo {

void DefineGuiCommandLine(CLI::App& app) {
    app.name("qirvotool");
    app.description(
        "QirvoTool desktop program: firmware upgrade, firmware generation, flash tools, UI image "
        "replacement and system parameters for Velora players");
    app.set_version_flag("--version", std::string("qirvotool ") + kProjectVersion,
                         "Print the version and exit");
    app.footer(
        "Qt's own options (-platform, -style, ...) are passed on to Qt. "
        "QIRVO_VIRTUAL_PLAYER=DIR[:DIR...] attaches virtual players instead of USB devices.");
    // Qt's options and anything else go on to the application object unchanged.
    app.allow_extras();
}

std::optional<int> AnswerGuiCommandLine(int argc, char** argv) {
    CLI::App app;
    DefineGuiCommandLine(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's exit prints the help, the version or the error and returns its code. Help and
        // version return 0 and end the program successfully; a real parse error gives status 2.
        return app.exit(e) == 0 ? EXIT_SUCCESS : 2;
    }
    return std::nullopt;
}

}  // namespace qirvo
