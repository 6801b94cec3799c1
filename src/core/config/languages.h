// The language files of a folder: every *.ini whose [Setting] Language names a display name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct LanguageEntry {
    std::string displayName;  // at most 99 bytes, as the 100-byte buffer of the setting holds
    std::filesystem::path file;
};

// The language files in folder, in file-name order (byte order of the names). A file whose
// Setting/Language is empty or missing is no language file. Every file is listed: there is no
// limit on the number of languages.
std::vector<LanguageEntry> ListLanguages(const std::filesystem::path& folder);

// The file of the first entry whose display name equals name byte for byte; empty when none.
std::filesystem::path FindLanguageFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace qirvo
