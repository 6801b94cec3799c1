#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace qirvo {

void RegisterEditorCommands(CLI::App& /*app*/, CliContext& /*ctx*/, int& /*status*/) {}

}  // namespace qirvo
