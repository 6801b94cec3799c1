// A program's command line as the documentation generator sees it, read from the CLI11
// definitions the program itself parses with: every command with its options, their headings and
// help texts exactly as --help prints them, and what their values are (for completion).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qirvo::docs {

// What an option's value is, for completion.
enum class ValueKind { None, Path, Number, Choice };

struct OptionDoc {
    std::vector<std::string> names;  // "-y", "--yes" for options; the name for a positional
    // As --help shows it: the names ("-y,--yes", "IMAGE") and what follows them
    // (" TEXT:{boot-rom,loader}", " TEXT REQUIRED").
    std::string heading;
    std::string details;
    std::string description;
    bool positional = false;
    bool required = false;
    bool repeatable = false;
    bool help = false;  // -h,--help, which every command has
    ValueKind value = ValueKind::None;
    std::vector<std::string> choices;
};

struct CommandDoc {
    std::vector<std::string> path;  // {"flash", "erase"}; empty for the program itself
    std::string description;
    std::string footer;
    std::vector<OptionDoc> options;  // named options first, then the positionals in order
    std::vector<CommandDoc> commands;
    bool takesCommand = false;  // a subcommand must follow

    bool HasPositionals() const;
    bool HasNamedOptions(bool withHelp) const;
};

// The command tree that `app` defines (hidden options and commands left out).
CommandDoc ReadCommandDoc(const CLI::App& app);

// The command and every command below it, depth first, the command itself first.
std::vector<const CommandDoc*> AllCommands(const CommandDoc& root);

// The usage line of a command: "qirvotool-cli flash dump [OPTIONS]".
std::string Usage(const std::string& program, const CommandDoc& command);

// The command path as words separated by blanks: "flash dump"; "" for the program itself.
std::string PathKey(const CommandDoc& command);

}  // namespace qirvo::docs
