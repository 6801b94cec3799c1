/*
 * Builds and runs the main window. The constructor sets the window flags and the fixed size, adds
 * the About action and reads the configuration. It then creates the five pages with services that
 * carry that configuration, and applies the language file's texts to the window, to each page and
 * to each tab caption. The exit path checks the shared upgrade flag before closing.
 */
#include "app/main_dialog.h"

#include <QAction>
#include <QKeySequence>
#include <QPushButton>

#include "app/about_dialog.h"
#include "app/page_tab_ctrl.h"
#include "config/messages.h"
#include "device_ops/upgrade_sequence.h"
#include "kit/accessibility.h"
#include "kit/dialog_texts.h"
#include "kit/page_services.h"
#include "kit/program_icon.h"
#include "pages/firmware_build/firmware_build_page.h"
#include "pages/flash_tools/flash_tools_page.h"
#include "pages/image_replace/image_replace_page.h"
#include "pages/system_param/system_param_page.h"
#include "pages/upgrade/upgrade_page.h"
#include "ui_main_dialog.h"

namespace qirvo {

MainDialog::MainDialog(const ShellServices& services, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::MainDialog>()), services_(services) {
    ui_->setupUi(this);
    // A fixed-size dialog with caption, system menu and minimise box, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Fixed at the size the form was laid out with, so setupUi must come first.
    setFixedSize(size());

    // The About item. The window manager's own menu cannot take items, so the item lives in
    // the window's context menu and on F1.
    aboutAction_ = new QAction(QString::fromUtf8(kAboutItemText), this);
    aboutAction_->setData(kAboutCommand);
    aboutAction_->setShortcut(QKeySequence(Qt::Key_F1));
    aboutAction_->setShortcutContext(Qt::WindowShortcut);
    connect(aboutAction_, &QAction::triggered, this, &MainDialog::ShowAbout);
    addAction(aboutAction_);
    // Right-clicking the window shows its actions as a menu, which is how the About item is
    // reached besides F1.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(ProgramIcon());

    programFolder_ = services_.programFolder.empty() ? ProgramFolder() : services_.programFolder;
    // Read before CreatePages because the services of every page carry config_.
    config_ = ReadConfiguration(programFolder_, services_.prompter);

    CreatePages();
    ui_->tabCtrl->InitPages();

    ApplyDialogTexts(this, kDialogId, config_.languageFile);
    // Set after ApplyDialogTexts, from key IDD102_ABOUT, and keeps the built-in text when the
    // language file lacks that key.
    aboutAction_->setText(Localised("IDD102_ABOUT", kAboutItemText));
    for (int i = 0; i < ui_->tabCtrl->PageCount(); ++i) {
        const int dialogId = ui_->tabCtrl->DialogIdAt(i);
        ApplyDialogTexts(ui_->tabCtrl->PageAt(i), dialogId, config_.languageFile);
        // For dialog 130 the key is "IDD130_TAB", and the tab's current caption is the fallback.
        const std::string tabKey = "IDD" + std::to_string(dialogId) + "_TAB";
        ui_->tabCtrl->setTabText(i, Localised(tabKey, ui_->tabCtrl->tabText(i).toStdString()));
        MakeAccessible(ui_->tabCtrl->PageAt(i));
    }
    MakeAccessible(this);

    connect(ui_->exitButton, &QPushButton::clicked, this, &MainDialog::reject);
}

MainDialog::~MainDialog() = default;

QString MainDialog::Localised(const std::string& key, const std::string& builtIn) const {
    return QString::fromStdString(ConfigMessages(config_).Optional(key, builtIn));
}

PageTabCtrl* MainDialog::Tabs() const {
    return ui_->tabCtrl;
}

void MainDialog::CreatePages() {
    // One PageServices value goes to every page. It carries config_, which must already have been
    // read.
    PageServices pageServices{services_.prompter, services_.clock, services_.backend, config_};
    PageTabCtrl* tabs = ui_->tabCtrl;
    upgradePage_ = new UpgradePage(pageServices);
    // Pages are added in this order, so tab 0 is the upgrade page. The dialog id recorded with
    // each page later selects its texts.
    tabs->AddPage(QString::fromUtf8("Обновление ПО"), upgradePage_, UpgradePage::kDialogId);
    tabs->AddPage(QStringLiteral("Generate Firmware"), new FirmwareBuildPage(pageServices),
                  FirmwareBuildPage::kDialogId);
    tabs->AddPage(QString::fromUtf8("Память"), new FlashToolsPage(pageServices),
                  FlashToolsPage::kDialogId);
    tabs->AddPage(QStringLiteral("UI Replace"), new ImageReplacePage(pageServices),
                  ImageReplacePage::kDialogId);
    tabs->AddPage(QStringLiteral("System Parameter"), new SystemParamPage(pageServices),
                  SystemParamPage::kDialogId);
}

void MainDialog::reject() {
    // Only a running upgrade prompts; otherwise the dialog closes at once.
    if (upgradeRunning.load()) {
        // Messages are built from the configuration on each prompt, and the built-in question and
        // caption stand in for missing keys.
        const Messages messages = ConfigMessages(config_);
        bool yes = services_.prompter.AskYesNo(
            messages.Optional("IDD102_EXIT_QUESTION", kExitQuestion),
            messages.Optional("IDD102_EXIT_CAPTION", kExitCaption), MessageIcon::Warning);
        if (!yes) return;
    }
    QDialog::reject();
}

void MainDialog::ShowAbout() {
    // Shown modally, with the configured language file passed to the About box.
    AboutDialog about(config_.languageFile, this);
    about.exec();
}

}  // namespace qirvo
