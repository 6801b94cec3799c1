// Pictures of the desktop program for scripts/screenshots: the main window exactly as the
// program builds it (real clock, Qt dialogs, the USB backend of QIRVO_VIRTUAL_PLAYER), shown on
// the current display. Saves PREFIX-page2.png to PREFIX-page5.png (the other tabs), then
// presses Update on the upgrade page, which must start with a valid image, and saves
// PREFIX-upgrading.png while the upgrade runs and PREFIX-upgraded.png after it. Every picture
// is the whole screen, so with the window manager's frame. With PARAM_IMAGE the system parameter
// page (page 5) is pictured with that image's stored values loaded.
//
// Usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX [PARAM_IMAGE]
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/main_dialog.h"
#include "config/messages.h"
#include "app/page_tab_ctrl.h"
#include "gui_kit/program_icon.h"
#include "device_ops/upgrade_page.h"
#include "editors/system_param_page.h"
#include "gui_kit/qt_prompter.h"
#include "virtual_player/backend_factory.h"

namespace {

bool Grab(QWidget& window, const QString& file) {
    // The whole screen: the window manager's frame is part of the picture (the caller trims
    // the empty background).
    QPixmap pixmap = window.screen()->grabWindow(0);
    if (!pixmap.save(file, "PNG")) {
        std::fprintf(stderr, "qirvotool-screenshot: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX [PARAM_IMAGE]\n");
        return 2;
    }
    app.setApplicationName(QStringLiteral("QirvoTool"));
    app.setWindowIcon(qirvo::ProgramIcon());
    const QString prefix = QString::fromLocal8Bit(argv[2]);

    qirvo::RealClock clock;
    qirvo::QtPrompter prompter;
    std::unique_ptr<qirvo::UsbBackend> backend = qirvo::MakeUsbBackend({}, clock);
    qirvo::MainDialog dialog(
        qirvo::ShellServices{prompter, clock, *backend, std::filesystem::path(argv[1])});
    qirvo::UpgradePage* page = dialog.Upgrade();
    dialog.show();

    int status = 0;
    bool midShotTaken = false;
    // A picture while the upgrade runs: the player restarts after its boot area was written
    // (IDS_22) and stays away for a moment.
    const QString bootAreaWritten =
        QString::fromStdString(qirvo::Messages(dialog.Config().languageFile).Text(22));
    QObject::connect(page->MessageList()->model(), &QAbstractItemModel::rowsInserted, &dialog,
                     [&]() {
                         QListWidget* list = page->MessageList();
                         if (midShotTaken || list->count() == 0 ||
                             list->item(list->count() - 1)->text() != bootAreaWritten) {
                             return;
                         }
                         midShotTaken = true;
                         QTimer::singleShot(300, &dialog, [&]() {
                             if (!Grab(dialog, prefix + QStringLiteral("-upgrading.png"))) status = 1;
                         });
                     });
    QObject::connect(page, &qirvo::UpgradePage::UpgradeFinished, &dialog, [&](int result) {
        if (result != 0) {
            std::fprintf(stderr, "qirvotool-screenshot: the upgrade ended with result %d\n", result);
            status = 1;
        }
        QTimer::singleShot(500, &dialog, [&]() {
            if (!Grab(dialog, prefix + QStringLiteral("-upgraded.png"))) status = 1;
            app.quit();
        });
    });
    // Give the window manager time to frame the window; picture the other four pages, then
    // press Update on the first.
    qirvo::PageTabCtrl* tabs = dialog.Tabs();
    std::function<void(int)> showPage = [&](int index) {
        if (index < tabs->count()) {
            tabs->setCurrentIndex(index);
            auto* params = qobject_cast<qirvo::SystemParamPage*>(tabs->currentWidget());
            if (params != nullptr && argc == 4) {
                // The image's stored values, as "Load current values" shows them.
                const QString image = QString::fromLocal8Bit(argv[3]);
                params->OldPathEdit()->setText(image);
                params->NewPathEdit()->setText(QFileInfo(image).dir().filePath(
                    QStringLiteral("Firmware-new.bin")));
                params->LoadCurrentValues();
            }
            QTimer::singleShot(400, &dialog, [&, index]() {
                if (index > 0 &&
                    !Grab(dialog, prefix + QStringLiteral("-page%1.png").arg(index + 1))) {
                    status = 1;
                }
                showPage(index + 1);
            });
            return;
        }
        tabs->setCurrentIndex(0);
        if (page->PathEdit()->text().isEmpty() || !page->UpdateButton()->isEnabled()) {
            std::fprintf(stderr, "qirvotool-screenshot: the upgrade page has no valid image\n");
            status = 1;
            app.quit();
            return;
        }
        page->UpdateButton()->click();
    };
    QTimer::singleShot(1500, &dialog, [&]() { showPage(0); });
    QTimer::singleShot(300000, &dialog, [&]() {
        std::fprintf(stderr, "qirvotool-screenshot: the upgrade did not end within 5 minutes\n");
        status = 1;
        app.quit();
    });
    app.exec();
    return status;
}
