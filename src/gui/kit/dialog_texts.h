// Dialog texts from the language file: the caption from String/IDD<dialog>_TITLE and the text of
// each push button, check box, group box and label from String/IDD<dialog>_<controlId>.
// Controls carry their identifier as the dynamic property "controlId"; a dialog or page carries
// its own number as "dialogId".
#pragma once

#include <filesystem>

class QWidget;

namespace qirvo {

inline constexpr const char* kControlIdProperty = "controlId";
inline constexpr const char* kDialogIdProperty = "dialogId";

// Replaces the texts of one dialog. Controls of dialogs nested inside it (the pages inside the
// main window, each marked with "dialogId") belong to those dialogs and are left alone; a
// control without an identifier or with -1 is never looked up; an empty or missing value keeps
// the built-in text. Edits, lists, combo boxes and tab titles keep their texts. Without a
// language file nothing changes.
void ApplyDialogTexts(QWidget* window, int dialogId, const std::filesystem::path& languageFile);

}  // namespace qirvo
