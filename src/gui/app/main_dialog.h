// The program's only top-level window (dialog 102): the tab control with the five pages and the
// exit button. While it initialises it reads the configuration, creates the pages and puts the
// language file's texts on itself and on every page. The exit asks first while an upgrade runs.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "common/prompter.h"
#include "config/tool_config.h"
#include "usb/usb_backend.h"

class QAction;

namespace Ui {
class MainDialog;
}

namespace qirvo {

class PageTabCtrl;
class UpgradePage;

// What the program hands to its main window.
struct ShellServices {
    Prompter& prompter;
    Clock& clock;
    UsbBackend& backend;
    // The program folder; empty: the running executable's folder.
    std::filesystem::path programFolder;
};

class MainDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 102;
    // Command of the About item (the system menu's item where the window manager offers one;
    // here the window's context menu and F1).
    static constexpr int kAboutCommand = 0x10;
    // String 101: the About item's text.
    static constexpr const char* kAboutItemText = "关于 QirvoTool";
    static constexpr const char* kExitQuestion = "正在升级固件，确定退出？";
    static constexpr const char* kExitCaption = "警告";

    explicit MainDialog(const ShellServices& services, QWidget* parent = nullptr);
    ~MainDialog() override;

    const ToolConfig& Config() const { return config_; }
    const std::filesystem::path& ProgramFolderPath() const { return programFolder_; }
    PageTabCtrl* Tabs() const;
    UpgradePage* Upgrade() const { return upgradePage_; }
    QAction* AboutAction() const { return aboutAction_; }

    // The exit button, the window's close request and Escape all end here: while an upgrade
    // runs the user is asked first, and any answer but Yes keeps the window open.
    void reject() override;

    // The About item.
    void ShowAbout();

private:
    void CreatePages();
    // The text of key in the selected language file, builtIn when the file lacks it.
    QString Localised(const std::string& key, const std::string& builtIn) const;

    std::unique_ptr<Ui::MainDialog> ui_;
    ShellServices services_;
    std::filesystem::path programFolder_;
    ToolConfig config_;
    UpgradePage* upgradePage_ = nullptr;
    QAction* aboutAction_ = nullptr;
};

}  // namespace qirvo
