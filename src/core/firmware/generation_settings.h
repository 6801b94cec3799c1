// The generation page's remembered inputs in the configuration file: the system code
// (SYSCODE/PATH1), the menu resource (MENU/PATH1), the UI list (UI/UINUM, the count, and PATH1,
// PATH2, ... in order) and the output file (FW_SAVE_PATH/PATH, which the upgrade page offers as
// its default image). Key names compare ignoring case.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct GenerationChecks;

inline constexpr const char* kSysCodeSection = "SYSCODE";
inline constexpr const char* kMenuSection = "MENU";
inline constexpr const char* kUiSection = "UI";
inline constexpr const char* kUiCountKey = "UINUM";
inline constexpr const char* kOutputSection = "FW_SAVE_PATH";
inline constexpr const char* kOutputKey = "PATH";
// The one key of the system code and menu sections, as a choice writes it and as the
// generation writes it when it empties the key.
inline constexpr const char* kChosenPathKey = "PATH1";
inline constexpr const char* kEmptiedPathKey = "Path1";

struct GenerationSettings {
    std::string sysCode;
    std::string menu;
    std::string output;
    // The values of PATH1 up to PATH<UINUM>, at most 10; a missing key gives an empty text.
    std::vector<std::string> uis;
};

// The remembered inputs; a missing file or key gives empty texts.
GenerationSettings ReadGenerationSettings(const std::filesystem::path& configFile);

// UINUM as a count: an optional sign and the digits up to the first other character, as a
// number between 0 and 10 (a negative or absent count is 0; more than an image holds is 10).
size_t ParseUiCount(std::string_view text);

// "PATH" followed by the decimal index (from 1).
std::string UiPathKey(size_t index);

// `prefix`, the decimal index and "Invalid!": the message for a UI key whose file is gone
// ("Path2Invalid!" when the key is emptied, "PATH2Invalid!" when the list is built).
std::string UiKeyInvalidText(std::string_view prefix, size_t index);

// A chosen file or output path. False when the configuration cannot be written.
bool RememberSysCode(const std::filesystem::path& configFile, const std::string& path);
bool RememberMenu(const std::filesystem::path& configFile, const std::string& path);
bool RememberOutput(const std::filesystem::path& configFile, const std::string& path);
// The `count`-th UI file of a new list: UINUM becomes count and PATH<count> the path.
bool RememberUiFile(const std::filesystem::path& configFile, size_t count, const std::string& path);

// What the checks of a generation over `uiCount` remembered UI files leave in the
// configuration: the system code and menu keys emptied (written "Path1") when their file is
// missing, the key of each missing UI file emptied and UINUM lowered by their number, the output
// path emptied when its folder is missing.
void ForgetMissingInputs(const std::filesystem::path& configFile, const GenerationChecks& checks,
                         size_t uiCount);

}  // namespace qirvo
