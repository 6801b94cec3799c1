/*
 * Scans a folder for regular .ini files, matching the extension regardless of case. Each file
 * becomes a language entry named by its [Setting] Language value. FindLanguageFile repeats the
 * whole scan on every call and picks an entry by display name.
 */
#include "config/languages.h"

#include <algorithm>
#include <system_error>

#include "config/messages.h"
#include "config/profile_file.h"

namespace qirvo {
namespace {

constexpr size_t kDisplayNameLimit = 99;

bool HasIniExtension(const std::filesystem::path& file) {
    return EqualsIgnoringCase(file.extension().string(), ".ini");
}

}  // namespace

std::vector<LanguageEntry> ListLanguages(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be opened, or an error partway through, ends the scan with the files
    // found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || !HasIniExtension(it->path())) continue;
        files.push_back(it->path());
    }
    // Sorting by file name makes the list independent of directory order. It also fixes which file
    // FindLanguageFile returns when two files share a display name.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.filename().native() < b.filename().native();
    });
    std::vector<LanguageEntry> entries;
    for (const auto& file : files) {
        std::string name =
            CutUtf8(ReadProfileString(file, "Setting", "Language"), kDisplayNameLimit);
        // A cut name is never empty, because CutUtf8 keeps at least the first full character of a
        // longer value.
        if (name.empty()) continue;
        entries.push_back({std::move(name), file});
    }
    return entries;
}

std::filesystem::path FindLanguageFile(const std::filesystem::path& folder, std::string_view name) {
    for (const LanguageEntry& entry : ListLanguages(folder)) {
        if (entry.displayName == name) return entry.file;
    }
    return {};
}

}  // namespace qirvo
