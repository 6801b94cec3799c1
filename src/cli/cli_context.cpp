/*
 * Implements the CLI prompter, which sends messages and questions to stderr and success text to
 * stdout and answers questions from --yes, and the context's configuration, read on first use and
 * then cached.
 */
#include "cli/cli_context.h"

#include <iostream>

#include "config/tool_config.h"
#include "usb/usb_backend.h"

namespace qirvo {

void CliPrompter::ShowMessage(const std::string& text, const std::string& caption, MessageIcon) {
    if (!caption.empty()) std::cerr << caption << ": ";
    std::cerr << text << '\n';
}

void CliPrompter::ShowSuccess(const std::string& text) {
    // Flushed at once so the success line reaches stdout before any later output.
    std::cout << text << '\n' << std::flush;
}

bool CliPrompter::Answer(const std::string& text) {
    std::cerr << text << '\n';
    if (yes_) {
        std::cerr << "(answered yes by --yes)\n";
        return true;
    }
    // Without --yes every question returns false, so the command takes its cancel path.
    std::cerr << "(refused: pass --yes to answer yes)\n";
    return false;
}

bool CliPrompter::AskOkCancel(const std::string& text, const std::string&, MessageIcon) {
    return Answer(text);
}

bool CliPrompter::AskYesNo(const std::string& text, const std::string&, MessageIcon) {
    return Answer(text);
}

// The prompter keeps a reference to yes, so it sees the value the parser stores after
// construction.
CliContext::CliContext() : prompter_(yes) {}
CliContext::~CliContext() = default;

const ToolConfig& CliContext::Config() {
    if (!config_) {
        // An empty --program-dir falls back to the executable's folder.
        std::filesystem::path folder =
            programDir.empty() ? ProgramFolder() : std::filesystem::path(programDir);
        config_ = ReadConfiguration(folder, prompter_);
    }
    return *config_;
}

void CliContext::Error(const std::string& text) {
    std::cerr << "error: " << text << '\n';
}

}  // namespace qirvo
