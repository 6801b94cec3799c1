/*
 * Writes bash, zsh and fish completion scripts for a program from its CommandDoc tree. Bash and
 * zsh share two generated lookup functions from ShSpecFunctions: one maps a command path to its
 * subcommands, options, valued options and file-argument flag, the other maps a path and option to
 * the option's values. Each script walks the words before the cursor to build the command path,
 * then completes an option value, an option, a subcommand or a file, in that order of preference.
 * Fish gets its own lookup functions, a path predicate, and one complete line per subcommand and
 * option guarded by that predicate.
 */
#include "cli_docs/shell_completion.h"

#include <sstream>
#include <vector>

namespace qirvo::docs {
namespace {

// Shell function names: "qirvotool-cli" gives "_qirvotool_cli".
std::string FunctionName(const std::string& program) {
    std::string name = "_" + program;
    for (char& c : name) {
        // Dashes are not allowed in these function names, so each becomes an underscore.
        if (c == '-') c = '_';
    }
    return name;
}

// A word in single quotes for sh-like shells.
std::string ShQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so it closes the word, adds an escaped
            // quote and reopens: "it's" gives 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A word in single quotes for fish, where a backslash escapes a quote or a backslash.
std::string FishQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // "a'b" gives 'a\'b'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    // Space-separated, with no leading space; an empty list gives "". The scripts split these
    // lists on spaces.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<std::string> SubcommandNames(const CommandDoc& command) {
    std::vector<std::string> names;
    // Only the last path element is a subcommand's own word as typed after its parent.
    for (const auto& sub : command.commands) names.push_back(sub.path.back());
    return names;
}

std::vector<std::string> OptionNames(const CommandDoc& command, bool valuedOnly) {
    std::vector<std::string> names;
    for (const auto& o : command.options) {
        // Positional arguments have no option name; with valuedOnly, flags that take no value are
        // skipped too.
        if (o.positional || (valuedOnly && o.value == ValueKind::None)) continue;
        // Every alias of an option is listed, so "-o" and "--out" both match.
        names.insert(names.end(), o.names.begin(), o.names.end());
    }
    return names;
}

// The two shell functions bash and zsh share: what each command path takes, and the values of
// the options whose values are not files.
void ShSpecFunctions(std::ostream& out, const std::string& fn, const CommandDoc& root) {
    out << "# What the command at path $1 takes: subcommands, options, the options that take a\n"
           "# value, and whether it takes file arguments.\n"
        << fn << "_spec() {\n    case $1 in\n";
    for (const CommandDoc* c : AllCommands(root)) {
        // The scripts start with an empty cmdpath and join names with single spaces, so PathKey
        // must produce keys in that same form for these cases to match.
        out << "        " << ShQuote(PathKey(*c)) << ")\n"
            << "            subs=" << ShQuote(Join(SubcommandNames(*c)))
            << " opts=" << ShQuote(Join(OptionNames(*c, false)))
            << "\n            valopts=" << ShQuote(Join(OptionNames(*c, true)))
            << " args=" << (c->HasPositionals() && c->commands.empty() ? 1 : 0) << " ;;\n";
    }
    // An unknown path completes nothing.
    out << "        *) subs='' opts='' valopts='' args=0 ;;\n    esac\n}\n\n";

    out << "# The values of option $2 of the command at path $1: kind (words, files or none).\n"
        << fn << "_value() {\n    case \"$1|$2\" in\n";
    for (const CommandDoc* c : AllCommands(root)) {
        for (const auto& o : c->options) {
            // Path options get no case of their own and fall through to the default, which yields
            // files.
            if (o.positional || o.value == ValueKind::None || o.value == ValueKind::Path) continue;
            std::vector<std::string> patterns;
            // Each alias gives one "path|name" pattern, and the patterns are joined with '|' as
            // case alternatives: 'build|-o'|'build|--out'.
            for (const auto& name : o.names) patterns.push_back(ShQuote(PathKey(*c) + "|" + name));
            std::string alternatives;
            for (const auto& p : patterns) alternatives += (alternatives.empty() ? "" : "|") + p;
            out << "        " << alternatives << ")\n            ";
            if (o.value == ValueKind::Choice) {
                out << "kind=words values=" << ShQuote(Join(o.choices)) << " ;;\n";
            } else {
                // Any other valued kind, such as Number, is matched here so that nothing is
                // offered rather than files.
                out << "kind=none values='' ;;\n";
            }
        }
    }
    out << "        *) kind=files values='' ;;\n    esac\n}\n\n";
}

}  // namespace

std::string RenderBashCompletion(const std::string& program, const CommandDoc& root) {
    const std::string fn = FunctionName(program);
    std::ostringstream out;
    out << "# bash completion for " << program
        << ", generated at build time from its option definitions.\n\n";
    ShSpecFunctions(out, fn, root);
    out << fn << "() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local cmdpath='' subs opts valopts args kind values opt='' w i=1\n"
        << "    # The command path so far: the subcommand names, skipping the values of options.\n"
        << "    while ((i < COMP_CWORD)); do\n"
        << "        w=${COMP_WORDS[i]}\n"
        << "        " << fn << "_spec \"$cmdpath\"\n"
        << "        if [[ \" $valopts \" == *\" $w \"* ]]; then\n"
        << "            if [[ ${COMP_WORDS[i+1]} == = ]]; then ((i += 3)); else ((i += 2)); fi\n"
        << "            continue\n"
        << "        fi\n"
        << "        [[ \" $subs \" == *\" $w \"* ]] && cmdpath=${cmdpath:+$cmdpath }$w\n"
        << "        ((i++))\n"
        << "    done\n"
        << "    " << fn << "_spec \"$cmdpath\"\n"
        << "    # An option's value: \"--opt VALUE\" or \"--opt=VALUE\" (bash splits at the '=').\n"
        << "    if [[ $cur == = ]]; then\n"
        << "        opt=$prev cur=''\n"
        << "    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then\n"
        << "        opt=${COMP_WORDS[COMP_CWORD-2]}\n"
        << "    elif [[ \" $valopts \" == *\" $prev \"* ]]; then\n"
        << "        opt=$prev\n"
        << "    fi\n"
        << "    if [[ -n $opt && \" $valopts \" == *\" $opt \"* ]]; then\n"
        << "        " << fn << "_value \"$cmdpath\" \"$opt\"\n"
        << "    elif [[ $cur == -* ]]; then\n"
        << "        kind=words values=$opts\n"
        << "    elif [[ -n $subs ]]; then\n"
        << "        kind=words values=$subs\n"
        << "    elif ((args)); then\n"
        << "        kind=files\n"
        << "    else\n"
        << "        kind=none\n"
        << "    fi\n"
        << "    case $kind in\n"
        << "        words) mapfile -t COMPREPLY < <(compgen -W \"$values\" -- \"$cur\") ;;\n"
        << "        files)\n"
        << "            compopt -o filenames 2>/dev/null\n"
        << "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
        << "        *) COMPREPLY=() ;;\n"
        << "    esac\n"
        << "}\n"
        << "complete -F " << fn << " " << program << '\n';
    return out.str();
}

std::string RenderZshCompletion(const std::string& program, const CommandDoc& root) {
    const std::string fn = FunctionName(program);
    std::ostringstream out;
    out << "#compdef " << program << "\n# zsh completion for " << program
        << ", generated at build time from its option definitions.\n\n";
    ShSpecFunctions(out, fn, root);
    out << fn << "() {\n"
        << "    local cur=${words[CURRENT]} prev=${words[CURRENT-1]}\n"
        << "    local cmdpath='' subs opts valopts args kind values opt='' w\n"
        << "    integer i=2\n"
        << "    # The command path so far: the subcommand names, skipping the values of options.\n"
        << "    while (( i < CURRENT )); do\n"
        << "        w=${words[i]}\n"
        << "        " << fn << "_spec \"$cmdpath\"\n"
        << "        if [[ \" $valopts \" == *\" $w \"* ]]; then (( i += 2 )); continue; fi\n"
        << "        [[ \" $subs \" == *\" $w \"* ]] && cmdpath=${cmdpath:+$cmdpath }$w\n"
        << "        (( i++ ))\n"
        << "    done\n"
        << "    " << fn << "_spec \"$cmdpath\"\n"
        << "    if [[ $cur == --*=* ]]; then\n"
        << "        opt=${cur%%=*}\n"
        << "        compset -P '*='\n"
        << "    elif [[ \" $valopts \" == *\" $prev \"* ]]; then\n"
        << "        opt=$prev\n"
        << "    fi\n"
        << "    if [[ -n $opt && \" $valopts \" == *\" $opt \"* ]]; then\n"
        << "        " << fn << "_value \"$cmdpath\" \"$opt\"\n"
        << "    elif [[ $cur == -* ]]; then\n"
        << "        kind=words values=$opts\n"
        << "    elif [[ -n $subs ]]; then\n"
        << "        kind=words values=$subs\n"
        << "    elif (( args )); then\n"
        << "        kind=files\n"
        << "    else\n"
        << "        kind=none\n"
        << "    fi\n"
        << "    case $kind in\n"
        << "        words) compadd -- ${=values} ;;\n"
        << "        files) _files ;;\n"
        << "        *) return 1 ;;\n"
        << "    esac\n"
        << "}\n\n"
        << fn << " \"$@\"\n";
    return out.str();
}

std::string RenderFishCompletion(const std::string& program, const CommandDoc& root) {
    // FunctionName already adds one underscore, so this name starts with two.
    const std::string fn = "_" + FunctionName(program);  // "__qirvotool_cli"
    const std::string complete = "complete -c " + program;
    std::ostringstream out;
    out << "# fish completion for " << program
        << ", generated at build time from its option definitions.\n\n";

    // The same loop writes two lookup functions that print, one per line, the subcommand names or
    // the valued option names for a path.
    for (const char* what : {"subs", "valopts"}) {
        bool subs = std::string(what) == "subs";
        out << "function " << fn << "_" << what << "\n    switch \"$argv[1]\"\n";
        for (const CommandDoc* c : AllCommands(root)) {
            auto names = subs ? SubcommandNames(*c) : OptionNames(*c, true);
            // Commands with nothing to list get no case, so the switch prints nothing for them.
            if (names.empty()) continue;
            out << "        case " << FishQuote(PathKey(*c)) << "\n            printf '%s\\n'";
            for (const auto& n : names) out << ' ' << FishQuote(n);
            out << '\n';
        }
        out << "    end\nend\n\n";
    }
    out << "# The command path before the cursor: the subcommand names, skipping option values.\n"
        << "function " << fn << "_path\n"
        << "    set -l cmdpath ''\n"
        << "    set -l skip 0\n"
        << "    for w in (commandline -opc)[2..-1]\n"
        << "        if test $skip = 1\n            set skip 0\n            continue\n        end\n"
        << "        if contains -- $w (" << fn << "_valopts \"$cmdpath\")\n"
        << "            set skip 1\n"
        << "        else if contains -- $w (" << fn << "_subs \"$cmdpath\")\n"
        << "            set cmdpath (string trim -- \"$cmdpath $w\")\n"
        << "        end\n"
        << "    end\n"
        << "    echo $cmdpath\n"
        << "end\n\n"
        << "function " << fn << "_at\n"
        << "    set -l cmdpath (" << fn << "_path)\n"
        << "    test \"$cmdpath\" = \"$argv[1]\"\n"
        << "end\n\n"
        << complete << " -f\n";

    for (const CommandDoc* c : AllCommands(root)) {
        // The path goes inside single quotes within the condition, and FishQuote escapes those
        // inner quotes along with the whole command.
        std::string when = " -n " + FishQuote(fn + "_at '" + PathKey(*c) + "'");
        for (const auto& sub : c->commands) {
            out << complete << when << " -a " << FishQuote(sub.path.back()) << " -d "
                << FishQuote(sub.description) << '\n';
        }
        for (const auto& o : c->options) {
            if (o.positional) continue;
            out << complete << when;
            for (const auto& name : o.names) {
                // A name starting with "--" is a long option; any other has its first character
                // dropped and is passed as a short one.
                if (name.rfind("--", 0) == 0) {
                    out << " -l " << name.substr(2);
                } else {
                    out << " -s " << name.substr(1);
                }
            }
            switch (o.value) {
                case ValueKind::None:
                    break;
                case ValueKind::Path:
                    // -r requires a value and -F allows file names for it.
                    out << " -r -F";
                    break;
                case ValueKind::Number:
                    // -x requires a value and offers no files.
                    out << " -x";
                    break;
                case ValueKind::Choice:
                    out << " -x -a " << FishQuote(Join(o.choices));
                    break;
            }
            out << " -d " << FishQuote(o.description) << '\n';
        }
        // Matches the bash and zsh rule: files only for leaf commands with positionals.
        if (c->HasPositionals() && c->commands.empty()) out << complete << when << " -F\n";
    }
    return out.str();
}

}  // namespace qirvo::docs
