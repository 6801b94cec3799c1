// The desktop program's command line: --help and --version are answered before the application
// object exists, so they work without a display; every other argument (Qt's own options such as
// -platform or -style) is left to Qt. The build-time documentation generator writes the man page
// from the same definitions.
#pragma once

#include <optional>

namespace CLI {
class App;
}

namespace qirvo {

// Defines the desktop program's name, description and options on `app`.
void DefineGuiCommandLine(CLI::App& app);

// The exit status when the command line has been answered (help, version), nullopt when the
// program is to start.
std::optional<int> AnswerGuiCommandLine(int argc, char** argv);

}  // namespace qirvo
