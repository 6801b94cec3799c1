/*
 * Decides where the configuration and data files are and reads the start-up settings.
 * ReadConfiguration gets the configuration file from ConfigFilePath, which uses DataFolders to
 * tell an installed program folder from a portable one and UserConfigFolder for the fallback. It
 * makes sure the file exists, then takes the device ids, language and boot key from a single
 * ProfileFile load. The language file is found through FindDataFile and FindLanguageFile, and its
 * Messages are built once and kept in the config; ConfigMessages reuses them for as long as
 * languageFile is unchanged.
 */
#include "config/tool_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/prompter.h"
#include "config/languages.h"
#include "config/messages.h"
#include "config/profile_file.h"

namespace qirvo {
namespace {

// The buffers the settings are read into: 64 bytes for an id, 100 for the language name.
constexpr size_t kHexSettingLimit = 63;
constexpr size_t kLanguageNameLimit = 99;
// Used when [SYSTEM] LANGUAGE is empty or missing.
constexpr const char* kDefaultLanguage = "English";

// Example: "0x1A2B" gives 0x1A2B; "12345678FF" gives 0x345678FF, because the first two digits are
// shifted out.
uint32_t HexSetting(const ProfileFile& profile, std::string_view section, std::string_view key) {
    std::string value = profile.GetString(section, key);
    return ParseHex(std::string_view(value).substr(0, std::min(value.size(), kHexSettingLimit)));
}

uint16_t IdSetting(const ProfileFile& profile, std::string_view key, uint16_t fallback) {
    // Only the low 16 bits are kept, so "0x11209" gives 0x1209; a result of 0 (missing key, no
    // digits, or zero low bits) means the fallback, so an id of 0 can never be configured.
    uint16_t id = static_cast<uint16_t>(HexSetting(profile, "DEVICE_ID", key) & 0xFFFF);
    return id == 0 ? fallback : id;
}

std::filesystem::path WithTrailingSeparator(std::filesystem::path folder) {
    // A path that already ends in a separator has no filename, so "/opt/q/" stays as it is while
    // "/opt/q" becomes "/opt/q/".
    if (!folder.empty() && !folder.has_filename()) return folder;
    return folder / "";
}

}  // namespace

uint32_t ParseHex(std::string_view text) {
    // The prefix is removed only once; "0x" alone gives 0.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Overflow is not checked: the high digits leave the 32 bits.
        value = (value << 4) | digit;
    }
    return value;
}

uint32_t ReadHexSetting(const std::filesystem::path& configFile, std::string_view section,
                        std::string_view key) {
    return HexSetting(ProfileFile::Load(configFile), section, key);
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    // On Linux this link names the running executable; when it cannot be read, the current
    // directory is used instead.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return WithTrailingSeparator(std::filesystem::current_path(ec));
    return WithTrailingSeparator(exe.parent_path());
}

std::filesystem::path UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "qirvotool";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / "qirvotool";
    }
    // ChooseConfigFilePath then stays in the program folder.
    return {};
}

std::filesystem::path ChooseConfigFilePath(const std::filesystem::path& programFolder,
                                           bool programFolderWritable,
                                           const std::filesystem::path& userConfigFolder) {
    std::filesystem::path inProgramFolder = programFolder / kConfigFileName;
    std::error_code ec;
    if (programFolderWritable || userConfigFolder.empty() ||
        std::filesystem::exists(std::filesystem::symlink_status(inProgramFolder, ec))) {
        return inProgramFolder;
    }
    // A folder that cannot be made shows up when the file cannot be opened or created.
    std::filesystem::create_directories(userConfigFolder, ec);
    return userConfigFolder / kConfigFileName;
}

std::filesystem::path ConfigFilePath(const std::filesystem::path& programFolder) {
    // Only the existence and write tests use "."; ChooseConfigFilePath gets the original folder,
    // so an empty one gives a relative file name.
    std::filesystem::path folder = programFolder.empty() ? "." : programFolder;
    // An installed program (its data in ../share/qirvotool/) keeps the configuration in the
    // user's folder even when it can write its own folder, as root can write /usr/bin.
    std::error_code ec;
    // back() is the share folder: for /usr/bin/ that is /usr/share/qirvotool, and if it is a
    // directory the configuration goes to the user folder unless the file is already in /usr/bin.
    bool installed = std::filesystem::is_directory(DataFolders(folder).back(), ec);
    bool writable = !installed && ::access(folder.c_str(), W_OK) == 0;
    return ChooseConfigFilePath(programFolder, writable, UserConfigFolder());
}

std::vector<std::filesystem::path> DataFolders(const std::filesystem::path& programFolder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(programFolder, ec);
    if (ec) absolute = programFolder;
    // absolute lets ".." work from a relative folder; lexically_normal folds
    // "/usr/bin/../share/qirvotool" to "/usr/share/qirvotool" without looking at the disk.
    return {programFolder, (absolute / ".." / "share" / "qirvotool").lexically_normal()};
}

std::filesystem::path FindDataFile(const std::filesystem::path& programFolder,
                                   std::string_view name) {
    for (const auto& folder : DataFolders(programFolder)) {
        std::error_code ec;
        std::filesystem::path candidate = folder / name;
        // An error here counts as the candidate not existing.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return programFolder / name;
}

Messages ConfigMessages(const ToolConfig& config) {
    // The copy shares the table read at start-up, so the file is not parsed again.
    if (config.messages.LanguageFile() == config.languageFile) return config.messages;
    return Messages(config.languageFile);
}

ToolConfig ReadConfiguration(const std::filesystem::path& programFolder, Prompter& prompter) {
    ToolConfig config;
    config.programFolder = programFolder;
    config.configFile = ConfigFilePath(programFolder);

    // Opening for reading and appending creates an empty file when there is none.
    std::FILE* probe = std::fopen(config.configFile.c_str(), "a+");
    if (probe == nullptr) {
        prompter.ShowMessage("No found configure file!", std::string(), MessageIcon::Information);
        // The defaults stay, with languageFile empty and no messages.
        return config;
    }
    std::fclose(probe);

    ProfileFile profile = ProfileFile::Load(config.configFile);
    config.vendorId = IdSetting(profile, "VID", DefaultVendorId);
    config.productId = IdSetting(profile, "PID", DefaultProductId);

    // The language name is cut to fit its 100-byte buffer without splitting a UTF-8 sequence.
    std::string language = CutUtf8(profile.GetString("SYSTEM", "LANGUAGE"), kLanguageNameLimit);
    if (language.empty()) language = kDefaultLanguage;
    config.languageFile = FindLanguageFile(FindDataFile(programFolder, "Language"), language);
    config.messages = Messages(config.languageFile);

    std::string key = profile.GetString("BOOT", "KEY");
    if (!key.empty()) {
        if (std::optional<BootKey> parsed = ParseBootKey(key)) {
            config.bootKey = *parsed;
        } else {
            // The config keeps DefaultBootKey.
            prompter.ShowMessage("The boot key in " + config.configFile.string() +
                                     " ([BOOT] KEY) is not 32 hexadecimal digits; the built-in "
                                     "key is used.",
                                 std::string(), MessageIcon::Warning);
        }
    }
    return config;
}

}  // namespace qirvo
