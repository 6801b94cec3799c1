/*
 * Reads and writes the generation page's remembered inputs in the configuration file through
 * ProfileFile, with each helper loading the file, changing keys and saving it.
 * ReadGenerationSettings turns UINUM into a count with ParseUiCount and then reads the numbered
 * PATH keys. RememberUiFile and ForgetMissingInputs keep UINUM and those PATH keys in step.
 */
#include "firmware/generation_settings.h"

#include "config/profile_file.h"
#include "firmware/firmware_generation.h"
#include "firmware/firmware_image.h"

namespace qirvo {

GenerationSettings ReadGenerationSettings(const std::filesystem::path& configFile) {
    ProfileFile file = ProfileFile::Load(configFile);
    GenerationSettings s;
    s.sysCode = file.GetString(kSysCodeSection, kChosenPathKey);
    s.menu = file.GetString(kMenuSection, kChosenPathKey);
    s.output = file.GetString(kOutputSection, kOutputKey);
    size_t count = ParseUiCount(file.GetString(kUiSection, kUiCountKey));
    // Keys are numbered from 1, so UINUM "3" reads PATH1, PATH2 and PATH3. A missing key still
    // adds an empty text, so the list's length always equals the count.
    for (size_t i = 1; i <= count; ++i) s.uis.push_back(file.GetString(kUiSection, UiPathKey(i)));
    return s;
}

size_t ParseUiCount(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    size_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<size_t>(text[pos] - '0');
        // Once the value passes the limit it is pinned at 11. A long digit run such as
        // "99999999999999999999" therefore cannot overflow size_t, and it still clamps to 10.
        if (value > kMaxUiResources) value = kMaxUiResources + 1;  // stays small
    }
    // The sign takes effect only after the digits are consumed: "-3" gives 0 and "+4" gives 4.
    // "abc" gives 0 because no digit is read.
    if (negative) return 0;
    return value > kMaxUiResources ? kMaxUiResources : value;
}

std::string UiPathKey(size_t index) {
    return "PATH" + std::to_string(index);
}

std::string UiKeyInvalidText(std::string_view prefix, size_t index) {
    return std::string(prefix) + std::to_string(index) + "Invalid!";
}

bool RememberSysCode(const std::filesystem::path& configFile, const std::string& path) {
    return WriteProfileString(configFile, kSysCodeSection, kChosenPathKey, path);
}

bool RememberMenu(const std::filesystem::path& configFile, const std::string& path) {
    return WriteProfileString(configFile, kMenuSection, kChosenPathKey, path);
}

bool RememberOutput(const std::filesystem::path& configFile, const std::string& path) {
    return WriteProfileString(configFile, kOutputSection, kOutputKey, path);
}

bool RememberUiFile(const std::filesystem::path& configFile, size_t count,
                    const std::string& path) {
    ProfileFile file = ProfileFile::Load(configFile);
    // The && chain saves the file only when both Set calls succeed, and the result reflects all
    // three steps.
    return file.Set(kUiSection, kUiCountKey, std::to_string(count)) &&
           file.Set(kUiSection, UiPathKey(count), path) && file.Save(configFile);
}

void ForgetMissingInputs(const std::filesystem::path& configFile, const GenerationChecks& checks,
                         size_t uiCount) {
    ProfileFile file = ProfileFile::Load(configFile);
    // The key is written as "Path1". ReadGenerationSettings still finds it as PATH1 because key
    // names compare ignoring case.
    if (checks.sysCodeMissing) file.Set(kSysCodeSection, kEmptiedPathKey, "");
    if (checks.menuMissing) file.Set(kMenuSection, kEmptiedPathKey, "");
    for (size_t i : checks.missingUis) file.Set(kUiSection, UiPathKey(i + 1), "");
    // missingUis holds zero-based indices, which is why the key is i + 1. The clamp keeps the
    // subtraction from wrapping when more files are reported missing than counted: 3 missing with
    // uiCount 2 writes UINUM 0.
    size_t missing = checks.missingUis.size() < uiCount ? checks.missingUis.size() : uiCount;
    file.Set(kUiSection, kUiCountKey, std::to_string(uiCount - missing));
    if (checks.outputFolderMissing) file.Set(kOutputSection, kOutputKey, "");
    file.Save(configFile);
}

}  // namespace qirvo
