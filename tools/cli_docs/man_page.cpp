/*
 * Turns a command tree and a ManPage's extra sections into man(7) source text. RenderManPage
 * writes the header, NAME, SYNOPSIS, DESCRIPTION and OPTIONS from the root, then one subsection
 * per further command, then the prose sections in their given order. Program text reaches the
 * stream through RoffLiteral, where every dash is escaped, or RoffText, where only word-start
 * dashes are escaped and request-like lines are guarded.
 */
#include "cli_docs/man_page.h"

#include <cctype>
#include <sstream>

namespace qirvo::docs {
namespace {

// Every dash escaped: names, usage lines.
std::string RoffLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Backslash becomes \e so roff prints it instead of starting an escape; "a-b" becomes
        // "a\-b".
        if (c == '-') {
            out += "\\-";
        } else if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because std::toupper on a negative char is undefined;
    // bytes are converted one at a time.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void Option(std::ostream& out, const OptionDoc& o) {
    // .TP takes the next line as the tag: the heading in bold, then the details in italics with no
    // separator added, so any spacing comes from the details text itself; the description follows
    // as the indented body.
    out << ".TP\n\\fB" << RoffLiteral(o.heading) << "\\fR";
    if (!o.details.empty()) out << "\\fI" << RoffLiteral(o.details) << "\\fR";
    out << '\n' << RoffText(o.description) << '\n';
}

void Items(std::ostream& out, const std::vector<ManItem>& items) {
    for (const auto& item : items) {
        // An empty tag gives a plain .PP paragraph instead of a tagged one.
        if (item.tag.empty()) {
            out << ".PP\n" << RoffText(item.text) << '\n';
        } else {
            out << ".TP\n\\fB" << RoffLiteral(item.tag) << "\\fR\n" << RoffText(item.text) << '\n';
        }
    }
}

// A description as a sentence: with its full stop.
std::string Sentence(const std::string& text) {
    std::string out = RoffText(text);
    // An empty description stays empty; "Copy files" becomes "Copy files.".
    if (!out.empty() && out.back() != '.') out += '.';
    return out;
}

}  // namespace

std::string RoffText(const std::string& text) {
    std::string out;
    bool lineStart = true;
    char previous = ' ';
    for (char c : text) {
        // A '.' or ''' at the start of a line would be read as a request, so the zero-width \&
        // goes in front; lineStart starts true so the first line is covered too.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' &&
                   (std::isspace(static_cast<unsigned char>(previous)) || previous == '-' ||
                    previous == '[' || previous == '(' || previous == '|' || previous == ',')) {
            // Only dashes that begin a word count as option dashes, and previous starts as a space
            // so a leading dash counts: "--out-file" gives "\-\-out-file", with the inner hyphen
            // left alone.
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
        previous = c;
    }
    return out;
}

std::string RenderManPage(const ManPage& page, const CommandDoc& root) {
    std::ostringstream out;
    out << ".\\\" Generated at build time from the program's own option definitions.\n";
    out << ".TH " << RoffLiteral(Upper(page.program)) << " 1 \"\" \"" << page.source
        << "\" \"User Commands\"\n";
    out << ".SH NAME\n" << RoffLiteral(page.program) << " \\- " << RoffText(page.summary) << '\n';

    // Drops the first character of the usage built with an empty program name; the name itself is
    // set bold by .B on the line above.
    out << ".SH SYNOPSIS\n.B " << RoffLiteral(page.program) << '\n'
        << RoffLiteral(Usage("", root).substr(1)) << '\n';

    out << ".SH DESCRIPTION\n" << Sentence(root.description) << '\n';
    if (!root.footer.empty()) out << ".PP\n" << RoffText(root.footer) << '\n';

    out << ".SH OPTIONS\n";
    for (const auto& o : root.options) Option(out, o);
    if (!root.commands.empty()) {
        // Help options are left out of each command's list below (o.help), so this one line stands
        // for them.
        out << ".PP\nEvery command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR.\n";
        out << ".SH COMMANDS\n";
        for (const CommandDoc* command : AllCommands(root)) {
            // AllCommands yields the root as well, whose text already went under DESCRIPTION and
            // OPTIONS.
            if (command == &root) continue;
            out << ".SS " << RoffLiteral(PathKey(*command)) << '\n'
                << Sentence(command->description) << '\n'
                << ".PP\n.B " << RoffLiteral(Usage(page.program, *command)) << '\n';
            for (const auto& o : command->options) {
                if (!o.help) Option(out, o);
            }
        }
    }
    for (const auto& section : page.sections) {
        out << ".SH " << RoffLiteral(Upper(section.title)) << '\n';
        Items(out, section.items);
    }
    return out.str();
}

}  // namespace qirvo::docs
