/*
 * Turns a CLI11 command tree into CommandDoc values. ReadCommand walks an app's options and
 * subcommands recursively, and ReadOption takes each option's heading, details and description
 * from the same formatter --help uses, then sorts its value from the CLI11 type name. Options and
 * commands with an empty group are skipped as hidden. AllCommands flattens the tree, and PathKey
 * and Usage build strings from a command's path and options.
 */
#include "cli_docs/command_doc.h"

#include <CLI/CLI.hpp>
#include <memory>

namespace qirvo::docs {
namespace {

// A text shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The choices of a value checked against a set, as CLI11 names its type: "TEXT:{a,b}".
std::vector<std::string> Choices(const std::string& typeName) {
    std::vector<std::string> choices;
    auto open = typeName.find('{');
    auto close = typeName.rfind('}');
    // Example: "TEXT:{boot-rom,loader}" yields {"boot-rom", "loader"}; a type without braces
    // yields no choices.
    if (open == std::string::npos || close == std::string::npos || close < open) return choices;
    std::string list = typeName.substr(open + 1, close - open - 1);
    size_t start = 0;
    // The loop runs while start <= size, so the item after the last comma is read too; empty
    // items, as in "{a,,b}" or "{}", are dropped.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        if (!item.empty()) choices.push_back(item);
        start = comma + 1;
    }
    return choices;
}

OptionDoc ReadOption(const CLI::Option& opt, const CLI::Formatter& formatter, bool isHelp) {
    OptionDoc doc;
    // An option that also has a short or long name counts as named, not as positional.
    doc.positional = opt.get_positional() && !opt.nonpositional();
    if (doc.positional) {
        doc.names.push_back(opt.get_name(true, false));
    } else {
        for (const auto& s : opt.get_snames()) doc.names.push_back("-" + s);
        for (const auto& l : opt.get_lnames()) doc.names.push_back("--" + l);
    }
    doc.heading = formatter.make_option_name(&opt, doc.positional);
    doc.details = formatter.make_option_opts(&opt);
    doc.description = formatter.make_option_desc(&opt);
    doc.required = opt.get_required();
    // Reaching CLI11's vector-size marker means the option takes an unbounded number of values.
    doc.repeatable = opt.get_expected_max() >= CLI::detail::expected_max_vector_size;
    doc.help = isHelp;
    // Flags have a type size or maximum of zero and keep ValueKind::None.
    if (opt.get_type_size() != 0 && opt.get_expected_max() != 0) {  // not a flag
        std::string type = opt.get_type_name();
        doc.choices = Choices(type);
        if (!doc.choices.empty()) {
            doc.value = ValueKind::Choice;
        } else if (StartsWith(type, "INT") || StartsWith(type, "UINT") ||
                   StartsWith(type, "FLOAT") || StartsWith(type, "NUMBER")) {
            doc.value = ValueKind::Number;
        } else {
            // Any other typed value, such as "TEXT", is completed as a path.
            doc.value = ValueKind::Path;
        }
    }
    return doc;
}

CommandDoc ReadCommand(const CLI::App& app, std::vector<std::string> path) {
    // The help texts come from the formatter --help uses, so both show the same.
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    // If the app's formatter is not a CLI::Formatter, a default one is used instead.
    if (!formatter) formatter = std::make_shared<CLI::Formatter>();

    CommandDoc doc;
    doc.path = std::move(path);
    doc.description = app.get_description();
    doc.footer = app.get_footer();
    doc.takesCommand = app.get_require_subcommand_min() > 0;
    const CLI::Option* help = app.get_help_ptr();
    std::vector<OptionDoc> positionals;
    // Positionals are collected apart so they end up after the named options, still in their
    // defined order.
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_group().empty()) continue;  // hidden
        OptionDoc option = ReadOption(*opt, *formatter, opt == help);
        (option.positional ? positionals : doc.options).push_back(std::move(option));
    }
    for (auto& p : positionals) doc.options.push_back(std::move(p));
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name().empty() || sub->get_group().empty()) continue;  // groups or hidden
        std::vector<std::string> subPath = doc.path;
        subPath.push_back(sub->get_name());
        // The path grows by one word per level: {"flash"} gives {"flash", "erase"}.
        doc.commands.push_back(ReadCommand(*sub, std::move(subPath)));
    }
    return doc;
}

// Pre-order: a command is added before its subcommands.
void Collect(const CommandDoc& command, std::vector<const CommandDoc*>& out) {
    out.push_back(&command);
    for (const auto& sub : command.commands) Collect(sub, out);
}

}  // namespace

bool CommandDoc::HasPositionals() const {
    for (const auto& o : options) {
        if (o.positional) return true;
    }
    return false;
}

// With withHelp false, -h,--help is ignored, so a command whose only named option is help gives
// false.
bool CommandDoc::HasNamedOptions(bool withHelp) const {
    for (const auto& o : options) {
        if (!o.positional && (withHelp || !o.help)) return true;
    }
    return false;
}

CommandDoc ReadCommandDoc(const CLI::App& app) {
    return ReadCommand(app, {});
}

std::vector<const CommandDoc*> AllCommands(const CommandDoc& root) {
    std::vector<const CommandDoc*> out;
    Collect(root, out);
    return out;
}

std::string PathKey(const CommandDoc& command) {
    std::string key;
    // {"flash", "dump"} gives "flash dump"; an empty path gives "".
    for (const auto& word : command.path) key += (key.empty() ? "" : " ") + word;
    return key;
}

std::string Usage(const std::string& program, const CommandDoc& command) {
    std::string usage = program;
    for (const auto& word : command.path) usage += " " + word;
    // Help is counted here, so every command that has -h,--help shows [OPTIONS].
    if (command.HasNamedOptions(true)) usage += " [OPTIONS]";
    for (const auto& o : command.options) {
        if (!o.positional) continue;
        // Example: a required FILE and an optional repeatable IMAGE add " FILE [IMAGE...]".
        std::string name = o.names.front() + (o.repeatable ? "..." : "");
        usage += " " + (o.required ? name : "[" + name + "]");
    }
    // Subcommands are shown as " COMMAND" when one is required and as " [COMMAND]" otherwise.
    if (!command.commands.empty()) usage += command.takesCommand ? " COMMAND" : " [COMMAND]";
    return usage;
}

}  // namespace qirvo::docs
