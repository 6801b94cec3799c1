// Pictures of the desktop program for scripts/screenshots: the main window exactly as the
// program builds it (real clock, Qt dialogs, the USB backend of QIRVO_VIRTUAL_PLAYER), shown on
// the current display. Saves PREFIX-page2.png to PREFIX-page5.png (the other tabs; on the
// generation page, version 1.2.30 is typed and Generate pressed with the inputs the
// configuration remembers, and the picture shows the page after its success box was closed),
// then presses Update on the upgrade page, which must start with a valid image, and saves
// PREFIX-upgrading.png while the upgrade runs and PREFIX-upgraded.png after it. Then, on the
// flash tools page, it reads the flash information (PREFIX-flashread.png) and erases the whole
// chip (PREFIX-erasing.png while the bar moves; the closing box is dismissed). Every picture is
// the whole screen, so with the window manager's frame.
//
// Usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/main_dialog.h"
#include "config/messages.h"
#include "app/page_tab_ctrl.h"
#include "gui_kit/program_icon.h"
#include "gui_kit/qt_prompter.h"
#include "device_ops/flash_tools.h"
#include "device_ops/flash_tools_page.h"
#include "device_ops/upgrade_page.h"
#include "gui_kit/dialog_texts.h"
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

// The program's backend with a pause before every pipe open while `paceMs` is set: a virtual
// player erases a whole chip in a blink, too fast to be pictured under way.
class PacedBackend final : public qirvo::UsbBackend {
public:
    explicit PacedBackend(std::unique_ptr<qirvo::UsbBackend> inner) : inner_(std::move(inner)) {}
    std::vector<qirvo::UsbDeviceInfo> ListDevices() override { return inner_->ListDevices(); }
    std::unique_ptr<qirvo::UsbPipe> OpenPipe(const std::string& devicePath,
                                             qirvo::PipeKind kind) override {
        if (const uint32_t ms = paceMs.load()) QThread::msleep(ms);
        return inner_->OpenPipe(devicePath, kind);
    }
    std::unique_ptr<qirvo::UsbBootDevice> OpenBootDevice(const std::string& devicePath) override {
        return inner_->OpenBootDevice(devicePath);
    }
    std::atomic<uint32_t> paceMs{0};

private:
    std::unique_ptr<qirvo::UsbBackend> inner_;
};

// The control of type T below root that carries controlId `id`.
template <typename T>
T* Control(QWidget* root, int id) {
    for (T* w : root->findChildren<T*>()) {
        if (w->property(qirvo::kControlIdProperty).toInt() == id) return w;
    }
    return nullptr;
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
    auto backend = std::make_unique<PacedBackend>(qirvo::MakeUsbBackend({}, clock));
    qirvo::MainDialog dialog(
        qirvo::ShellServices{prompter, clock, *backend, std::filesystem::path(argv[1])});
    qirvo::UpgradePage* page = dialog.Upgrade();
    qirvo::PageTabCtrl* tabs = dialog.Tabs();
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
    // The flash tools page: read, then erase the whole chip.
    qirvo::FlashToolsPage* flash = dialog.findChild<qirvo::FlashToolsPage*>();
    auto* eraseBar = Control<QProgressBar>(flash, 1069);
    enum class FlashStep { Idle, Reading, Erasing } flashStep = FlashStep::Idle;
    bool eraseShotTaken = false;
    QObject::connect(eraseBar, &QProgressBar::valueChanged, &dialog, [&](int value) {
        if (flashStep != FlashStep::Erasing || eraseShotTaken || value < 30) return;
        eraseShotTaken = true;
        dialog.repaint();  // the bar as it stands now, while the erase goes on
        if (!Grab(dialog, prefix + QStringLiteral("-erasing.png"))) status = 1;
    });
    // The box that ends the erase is dismissed once the picture is taken.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, &dialog, [&]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    QObject::connect(flash, &qirvo::FlashToolsPage::OperationFinished, &dialog, [&](int result) {
        if (flashStep == FlashStep::Reading) {
            if (result != static_cast<int>(qirvo::FlashReadOutcome::Read)) {
                std::fprintf(stderr, "qirvotool-screenshot: the flash read ended with %d\n", result);
                status = 1;
                app.quit();
                return;
            }
            QTimer::singleShot(500, &dialog, [&]() {
                if (!Grab(dialog, prefix + QStringLiteral("-flashread.png"))) status = 1;
                flashStep = FlashStep::Erasing;
                backend->paceMs = 4;  // a few seconds for the whole chip
                Control<QCheckBox>(flash, 1064)->setChecked(true);
                dismiss.start(200);
                Control<QPushButton>(flash, 1066)->click();
            });
        } else if (flashStep == FlashStep::Erasing) {
            dismiss.stop();
            if (result != 0 || !eraseShotTaken) {
                std::fprintf(stderr, "qirvotool-screenshot: the erase ended with %d\n", result);
                status = 1;
            }
            app.quit();
        }
    });
    QObject::connect(page, &qirvo::UpgradePage::UpgradeFinished, &dialog, [&](int result) {
        if (result != 0) {
            std::fprintf(stderr, "qirvotool-screenshot: the upgrade ended with result %d\n", result);
            status = 1;
        }
        QTimer::singleShot(500, &dialog, [&]() {
            if (!Grab(dialog, prefix + QStringLiteral("-upgraded.png"))) status = 1;
            tabs->setCurrentWidget(flash);
            QTimer::singleShot(400, &dialog, [&]() {
                flashStep = FlashStep::Reading;
                Control<QPushButton>(flash, 1087)->click();
            });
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
        std::fprintf(stderr, "qirvotool-screenshot: the run did not end within 5 minutes\n");
        status = 1;
        app.quit();
    });
    app.exec();
    return status;
}
