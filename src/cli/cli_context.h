// What every qirvotool-cli command shares: the global options, the configuration read once, the
// prompter that answers questions from --yes, and (for device commands) the USB backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/prompter.h"
#include "config/messages.h"
#include "config/tool_config.h"

namespace CLI {
class App;
}

namespace qirvo {

class UsbBackend;

// Exit statuses of the CLI.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Message boxes go to stderr, so that stdout holds only a command's results (JSON included) and
// its success messages; questions are answered by --yes or refused; choosers are never shown
// (the CLI takes paths as arguments).
class CliPrompter final : public Prompter {
public:
    explicit CliPrompter(const bool& yes) : yes_(yes) {}
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    void ShowSuccess(const std::string& text) override;
    bool AskOkCancel(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    std::vector<std::filesystem::path> PickFiles(const std::string&, const std::string&, bool,
                                                 bool) override {
        return {};
    }
    std::optional<std::filesystem::path> PickFolder(const std::string&) override {
        return std::nullopt;
    }

private:
    bool Answer(const std::string& text);
    const bool& yes_;
};

class CliContext {
public:
    CliContext();
    ~CliContext();

    // Global options.
    std::string programDir;                // --program-dir; empty: the executable's folder
    bool yes = false;                      // --yes
    std::vector<std::string> virtualDirs;  // --virtual DIR (repeatable)
    uint32_t waitLimitSeconds = 0;         // --wait-limit; 0: busy waits have no limit

    // The configuration, read on first use.
    const ToolConfig& Config();
    // The messages of the configured language file, read once (ConfigMessages).
    Messages Msgs() { return ConfigMessages(Config()); }
    Prompter& prompter() { return prompter_; }
    Clock& clock() { return clock_; }
    uint32_t WaitLimitMs() const { return waitLimitSeconds * 1000u; }
    // The USB backend: virtual players from --virtual or QIRVO_VIRTUAL_PLAYER, else libusb.
    // Made on first use; a virtual player folder without a usable player.ini gets a warning
    // that names the folder (and the key and value that cannot be used).
    UsbBackend& Backend();

    // Prints an error line to stderr.
    static void Error(const std::string& text);

private:
    CliPrompter prompter_;
    RealClock clock_;
    std::optional<ToolConfig> config_;
    std::unique_ptr<UsbBackend> backend_;
};

// Each command group registers its subcommands; a subcommand's callback stores its exit status
// in `status`.
void RegisterInfoBuildCommands(CLI::App& app, CliContext& ctx, int& status);
void RegisterDeviceCommands(CLI::App& app, CliContext& ctx, int& status);   // devices, virtual
void RegisterUpgradeCommands(CLI::App& app, CliContext& ctx, int& status);  // upgrade, flash
void RegisterEditorCommands(CLI::App& app, CliContext& ctx, int& status);   // ui, params

}  // namespace qirvo
