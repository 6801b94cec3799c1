// Program-wide settings read once at start-up from VeloraCfg.ini, and where the program's data
// files and configuration live.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/boot_encoding.h"
#include "config/messages.h"

namespace qirvo {

class Prompter;

inline constexpr uint16_t DefaultVendorId = 0x1209;
inline constexpr uint16_t DefaultProductId = 0x0001;
inline constexpr const char* kConfigFileName = "VeloraCfg.ini";

struct ToolConfig {
    uint16_t vendorId = DefaultVendorId;
    uint16_t productId = DefaultProductId;
    // The running executable's folder (or the CLI's --program-dir).
    std::filesystem::path programFolder;
    // ConfigFilePath: the configuration file in use.
    std::filesystem::path configFile;
    // LanguageFilePath: the selected language file, empty when none matched.
    std::filesystem::path languageFile;
    // Its messages, read once at start-up (see ConfigMessages).
    Messages messages;
    // [BOOT] KEY, default the built-in key.
    BootKey bootKey = DefaultBootKey();
};

// The messages of config.languageFile: those read at start-up, so the file is parsed once per
// process; after a language change (languageFile set to another file) the new file's.
Messages ConfigMessages(const ToolConfig& config);

// The folder of the running executable.
std::filesystem::path ProgramFolder();

// The configuration file for a program folder: there when that folder already holds it, or is
// writable and not an installed one (portable use); otherwise $XDG_CONFIG_HOME/qirvotool/
// (default ~/.config/qirvotool/). An installed program folder has ../share/qirvotool/ beside it.
std::filesystem::path ConfigFilePath(const std::filesystem::path& programFolder);

// The decision behind ConfigFilePath with what it looks at given: the program folder's file when
// that file exists or the folder is writable (or there is no user folder), otherwise the file in
// userConfigFolder, which is created when missing.
std::filesystem::path ChooseConfigFilePath(const std::filesystem::path& programFolder,
                                           bool programFolderWritable,
                                           const std::filesystem::path& userConfigFolder);

// $XDG_CONFIG_HOME/qirvotool (when that variable holds an absolute path), otherwise
// $HOME/.config/qirvotool; empty when neither is known.
std::filesystem::path UserConfigFolder();

// Folders searched for data files (Language/, KestMedia.res, Font12.bin, Font16.bin, GBK.bin):
// the program folder, then ../share/qirvotool/ beside it.
std::vector<std::filesystem::path> DataFolders(const std::filesystem::path& programFolder);

// The first existing `name` in DataFolders; the program-folder candidate when none exists.
std::filesystem::path FindDataFile(const std::filesystem::path& programFolder,
                                   std::string_view name);

// Reading the configuration at start-up (creates an empty file when none exists; reports
// "No found configure file!" through the prompter when it can be neither opened nor created).
// A [BOOT] KEY that is not 32 hexadecimal digits leaves the built-in key in place and is reported
// once through the prompter; an empty or missing one is the built-in key.
ToolConfig ReadConfiguration(const std::filesystem::path& programFolder, Prompter& prompter);

// Hexadecimal text with an optional "0x"/"0X" prefix; digits are taken up to the end or the first
// other character; empty or no digits gives 0. Digits beyond 32 bits shift the first ones out.
uint32_t ParseHex(std::string_view text);
// ParseHex of the setting's first 63 characters (0 when the key or file is missing).
uint32_t ReadHexSetting(const std::filesystem::path& configFile, std::string_view section,
                        std::string_view key);

}  // namespace qirvo
