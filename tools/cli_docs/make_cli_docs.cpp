// Build-time generator of the man pages and shell completions of qirvotool-cli and qirvotool.
// It reads the command lines from the very definitions the programs parse with (DefineCli,
// DefineGuiCommandLine), so the documentation cannot drift from --help.
//
//   qirvo-cli-docs OUTDIR   writes qirvotool-cli.1, qirvotool.1, qirvotool-cli.bash,
//                           _qirvotool-cli (zsh) and qirvotool-cli.fish into OUTDIR
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "app/gui_command_line.h"
#include "cli/cli_app.h"
#include "cli/cli_context.h"
#include "cli_docs/command_doc.h"
#include "cli_docs/man_page.h"
#include "cli_docs/shell_completion.h"
#include "qirvo_version.h"

namespace fs = std::filesystem;
using namespace qirvo::docs;

namespace {

// These items are shared by both pages, so the two man pages describe the configuration, data
// files, udev rule and environment with the same words.
const ManItem kConfigFile{
    "VeloraCfg.ini",
    "The configuration: the player's vendor and product id ([DEVICE_ID] VID, PID), the language "
    "([SYSTEM] LANGUAGE), the boot key ([BOOT] KEY) and the paths the pages remember. It lives "
    "in the program folder when that folder holds it, or is writable and not an installed "
    "one (portable use); otherwise in $XDG_CONFIG_HOME/qirvotool/ (default "
    "~/.config/qirvotool/)."};
const ManItem kDataFiles{
    "share/qirvotool/",
    "Language/*.ini, KestMedia.res, Font12.bin, Font16.bin, GBK.bin and the default "
    "VeloraCfg.ini, looked up in the program folder first, then in ../share/qirvotool/ beside it "
    "(/usr/share/qirvotool/ when installed from the package)."};
const ManItem kUdevRule{
    "lib/udev/rules.d/60-qirvotool.rules",
    "The udev rule that lets the user at the seat (and the group plugdev) open players with the "
    "default vendor and product id; a player with another pair needs its own line in a rule "
    "under /etc/udev/rules.d/."};
const ManItem kVirtualPlayer{
    "QIRVO_VIRTUAL_PLAYER",
    "Folders of virtual players, separated by ':'. When set, the program sees these simulated "
    "players and no USB device."};
const ManItem kXdgConfigHome{"XDG_CONFIG_HOME",
                             "Where the configuration lives when it is not in the program folder."};

// Sections of the qirvotool-cli page beyond what RenderManPage derives from the command tree; the
// exit codes given here must match what the CLI returns.
ManPage CliManPage() {
    return ManPage{"qirvotool-cli",
                   "service tool for Velora players and their firmware images",
                   std::string("QirvoTool ") + qirvo::kProjectVersion,
                   {
                       {"Exit status",
                        {{"0", "Success."},
                         {"1", "The command failed; the reason is on standard error."},
                         {"2", "Usage error."}}},
                       {"Environment",
                        {kVirtualPlayer,
                         kXdgConfigHome,
                         {"SOURCE_DATE_EPOCH",
                          "The build date of an image made by build when --date is not "
                          "given (reproducible builds)."}}},
                       {"Files", {kConfigFile, kDataFiles, kUdevRule}},
                       {"See also", {{"", "qirvotool(1), udevadm(8)"}}},
                   }};
}

// The GUI page reuses the shared environment and file items but adds a Pages section and no exit
// status.
ManPage GuiManPage() {
    return ManPage{
        "qirvotool",
        "service utility for Velora players and their firmware images",
        std::string("QirvoTool ") + qirvo::kProjectVersion,
        {
            {"Pages",
             {{"",
               "Firmware upgrade, firmware generation, flash tools, UI image replacement and "
               "system parameters, one tab page each. The About box is on the window's "
               "context menu and on F1."}}},
            {"Environment", {kVirtualPlayer, kXdgConfigHome}},
            {"Files", {kConfigFile, kDataFiles, kUdevRule}},
            {"See also", {{"", "qirvotool-cli(1)"}}},
        }};
}

// Writes to a ".tmp" file beside the target and then renames it, so a failed write leaves any
// earlier file at path untouched.
bool WriteFile(const fs::path& path, const std::string& text) {
    fs::path temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // Checking the stream after close() also catches errors raised while flushing.
        if (!out) {
            std::cerr << "qirvo-cli-docs: cannot write " << temp << '\n';
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::cerr << "qirvo-cli-docs: cannot write " << path << ": " << ec.message() << '\n';
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qirvo-cli-docs OUTDIR\n";
        return 2;
    }
    fs::path outDir = argv[1];
    std::error_code ec;
    // An error here is not checked on its own; a folder that cannot be created shows up as a write
    // failure below.
    fs::create_directories(outDir, ec);

    // DefineCli needs a context and a status to bind to; they only let the definitions be built,
    // since nothing is parsed here.
    qirvo::CliContext ctx;
    int status = 0;
    CLI::App cli;
    qirvo::DefineCli(cli, ctx, status);
    CommandDoc cliDoc = ReadCommandDoc(cli);

    CLI::App gui;
    qirvo::DefineGuiCommandLine(gui);
    CommandDoc guiDoc = ReadCommandDoc(gui);

    // The && chain stops at the first failed write, so the later files are not written and the
    // program returns 1. Only qirvotool-cli gets shell completions; qirvotool gets just its man
    // page.
    bool ok =
        WriteFile(outDir / "qirvotool-cli.1", RenderManPage(CliManPage(), cliDoc)) &&
        WriteFile(outDir / "qirvotool.1", RenderManPage(GuiManPage(), guiDoc)) &&
        WriteFile(outDir / "qirvotool-cli.bash", RenderBashCompletion("qirvotool-cli", cliDoc)) &&
        WriteFile(outDir / "_qirvotool-cli", RenderZshCompletion("qirvotool-cli", cliDoc)) &&
        WriteFile(outDir / "qirvotool-cli.fish", RenderFishCompletion("qirvotool-cli", cliDoc));
    return ok ? 0 : 1;
}
