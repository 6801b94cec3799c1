#include <CLI/CLI.hpp>

#include "cli/cli_context.h"

namespace qirvo {

void RegisterDeviceCommands(CLI::App& /*app*/, CliContext& /*ctx*/, int& /*status*/) {}

}  // namespace qirvo
