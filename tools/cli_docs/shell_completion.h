// Shell completion scripts for a program, from its command tree: the command path is worked out
// from the words before the cursor (subcommand names, skipping option values), then the cursor
// word is completed with that command's options, its subcommands, an option's choices, or files.
#pragma once

#include <string>

#include "cli_docs/command_doc.h"

namespace qirvo::docs {

std::string RenderBashCompletion(const std::string& program, const CommandDoc& root);
std::string RenderZshCompletion(const std::string& program, const CommandDoc& root);
std::string RenderFishCompletion(const std::string& program, const CommandDoc& root);

}  // namespace qirvo::docs
