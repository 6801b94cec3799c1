// Pictures of the desktop program for scripts/screenshots: the main window exactly as the
// program builds it (real clock, Qt dialogs, the USB backend of QIRVO_VIRTUAL_PLAYER), shown on
// the current display. Saves PREFIX-page2.png to PREFIX-page5.png (the other tabs; on the
// generation page, version 1.2.30 is typed and Generate pressed with the inputs the
// configuration remembers, and the picture shows the page after its success box was closed),
// then presses Update on the upgrade page, which must start with a valid image, and saves
// PREFIX-upgrading.png while the upgrade runs and PREFIX-upgraded.png after it. Every picture
// is the whole screen, so with the window manager's frame.
//
// Usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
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
#include "gui_kit/qt_prompter.h"
#include "device_ops/upgrade_page.h"
#include "firmware/firmware_build_page.h"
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX\n");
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
    // The generation page: its success box is closed a moment after it appears, then the page
    // is pictured with the size of the image it wrote.
    auto* buildPage = dialog.findChild<qirvo::FirmwareBuildPage*>();
    auto setField = [&](int controlId, const QString& text) {
        for (QLineEdit* edit : buildPage->findChildren<QLineEdit*>()) {
            if (edit->property("controlId").toInt() == controlId) edit->setText(text);
        }
    };
    QTimer boxCloser;
    boxCloser.setInterval(500);
    QObject::connect(&boxCloser, &QTimer::timeout, &dialog, [&]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });

    // Give the window manager time to frame the window; picture the other four pages, then
    // press Update on the first.
    qirvo::PageTabCtrl* tabs = dialog.Tabs();
    std::function<void(int)> showPage = [&](int index) {
        if (index < tabs->count()) {
            tabs->setCurrentIndex(index);
            auto picture = [&, index]() {
                if (index > 0 &&
                    !Grab(dialog, prefix + QStringLiteral("-page%1.png").arg(index + 1))) {
                    status = 1;
                }
                showPage(index + 1);
            };
            if (tabs->PageAt(index) != buildPage) {
                QTimer::singleShot(400, &dialog, picture);
                return;
            }
            QObject::connect(buildPage, &qirvo::FirmwareBuildPage::GenerationFinished, &dialog,
                             [&, picture](int result) {
                                 boxCloser.stop();
                                 if (result != 0) {
                                     std::fprintf(stderr, "qirvotool-screenshot: the generation "
                                                          "ended with status %d\n", result);
                                     status = 1;
                                 }
                                 QTimer::singleShot(400, &dialog, picture);
                             });
            setField(1025, QStringLiteral("1"));
            setField(1011, QStringLiteral("2"));
            setField(1012, QStringLiteral("30"));
            boxCloser.start();
            QTimer::singleShot(400, &dialog, [&]() { buildPage->Generate(); });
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
