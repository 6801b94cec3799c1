// The Prompter of the desktop program: Qt message boxes and file and folder choosers. Safe to
// call from a worker thread: the dialog then runs on the user-interface thread and the caller
// waits for the answer.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/prompter.h"

class QWidget;

namespace qirvo {

class GuiChannel;

class QtPrompter final : public Prompter {
public:
    // Made on the user-interface thread (after the application object), so that workers can
    // reach it; without an application object every call is direct.
    QtPrompter();
    ~QtPrompter() override;
    QtPrompter(const QtPrompter&) = delete;
    QtPrompter& operator=(const QtPrompter&) = delete;

    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskOkCancel(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    std::vector<std::filesystem::path> PickFiles(const std::string& title,
                                                 const std::string& filter, bool allowMultiple,
                                                 bool forSaving) override;
    std::optional<std::filesystem::path> PickFolder(const std::string& title) override;

private:
    // Runs `fn` on the user-interface thread and waits for it.
    void OnGuiThread(const std::function<void()>& fn);

    std::shared_ptr<GuiChannel> channel_;
};

// The "Name (*.ext)|*.EXT|All (*.*)|*.*||" filter form as Qt file dialog filters. Patterns
// match in either case ("*.BIN" also finds "a.bin"), and "*.*" matches every name, as users of
// that form expect.
QStringList ToQtFileFilters(const std::string& filter);

// Paths and the texts that show them.
std::filesystem::path PathFromQString(const QString& text);
QString QStringFromPath(const std::filesystem::path& path);

}  // namespace qirvo
