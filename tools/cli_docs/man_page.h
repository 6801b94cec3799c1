// A man page (man(7) macros) for a program, from its command tree and a few prose sections.
#pragma once

#include <string>
#include <vector>

#include "cli_docs/command_doc.h"

namespace qirvo::docs {

// A tagged paragraph, or a plain one when the tag is empty.
struct ManItem {
    std::string tag;
    std::string text;
};

struct ManSection {
    std::string title;
    std::vector<ManItem> items;
};

struct ManPage {
    std::string program;               // "qirvotool-cli"
    std::string summary;               // the NAME line after the dash
    std::string source;                // "QirvoTool 0.1.0"
    std::vector<ManSection> sections;  // after OPTIONS and COMMANDS
};

std::string RenderManPage(const ManPage& page, const CommandDoc& root);

// Text for roff: backslashes and dashes that start a word (options) escaped, lines that would
// read as requests guarded.
std::string RoffText(const std::string& text);

}  // namespace qirvo::docs
