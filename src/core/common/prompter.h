// Everything an operation asks of the person in front of the screen: message boxes, questions,
// file and folder choosers. Qt dialogs in the desktop program, stderr and flags in the CLI, a
// scripted fake in tests. Core operations take a Prompter& and never show anything otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qirvo {

enum class MessageIcon { None, Information, Warning, Error, Question };

class Prompter {
public:
    virtual ~Prompter() = default;

    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
    // OK and Cancel; true for OK.
    virtual bool AskOkCancel(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
    // Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption,
                          MessageIcon icon) = 0;
    // A file chooser. `filter` uses the "Name (*.ext)|*.ext|All (*.*)|*.*||" form.
    // `forSaving` lets the user type a name that does not exist yet. Empty vector: cancelled.
    virtual std::vector<std::filesystem::path> PickFiles(const std::string& title,
                                                         const std::string& filter,
                                                         bool allowMultiple, bool forSaving) = 0;
    // A folder chooser; nullopt when cancelled.
    virtual std::optional<std::filesystem::path> PickFolder(const std::string& title) = 0;

    // Convenience for the common plain box.
    void Show(const std::string& text) { ShowMessage(text, std::string(), MessageIcon::None); }

    // A message that reports work done ("Erasing finished."), not a problem: the same plain box
    // in the desktop program; the command line prints it with the results (stdout) rather than
    // with the errors.
    virtual void ShowSuccess(const std::string& text) { Show(text); }
};

}  // namespace qirvo
