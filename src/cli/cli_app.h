// The whole command line of qirvotool-cli: its name and description, the global options,
// --version and every command. main() parses with it; the build-time documentation generator
// writes the man page and the shell completions from the same definitions.
#pragma once

namespace CLI {
class App;
}

namespace qirvo {

class CliContext;

// Defines everything on `app`; a command's callback stores its exit status in `status`.
void DefineCli(CLI::App& app, CliContext& ctx, int& status);

}  // namespace qirvo
