// Pictures of the desktop program for scripts/screenshots: the main window exactly as the
// program builds it (real clock, Qt dialogs, the USB backend of QIRVO_VIRTUAL_PLAYER), shown on
// the current display. Saves PREFIX-page2.png to PREFIX-page5.png (the other tabs; on the
// generation page, version 1.2.30 is typed and Generate pressed with the inputs the
// configuration remembers, and the picture shows the page after its success box was closed; the
// UI replacement page with the upgrade page's image open, its second UI resource chosen and a
// new image previewed, and PREFIX-page4-new.png with the page scrolled to that preview), then
// presses Update on the upgrade page, which must start with a valid image, and saves
// PREFIX-upgrading.png while the upgrade runs and PREFIX-upgraded.png after it. Then, on the
// flash tools page, it reads the flash information (PREFIX-flashread.png) and erases the whole
// chip (PREFIX-erasing.png while the bar moves; the closing box is dismissed). Every picture is
// the whole screen, so with the window manager's frame. With PARAM_IMAGE the system parameter
// page (page 5) is pictured with that image's stored values loaded.
//
// Usage: qirvotool-screenshot PROGRAM_FOLDER PREFIX [PARAM_IMAGE]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

#include "app/main_dialog.h"
#include "app/page_tab_ctrl.h"
#include "config/messages.h"
#include "device_ops/flash_tools.h"
#include "kit/dialog_texts.h"
#include "kit/program_icon.h"
#include "kit/qt_prompter.h"
#include "pages/firmware_build/firmware_build_page.h"
#include "pages/flash_tools/flash_tools_page.h"
#include "pages/image_replace/image_replace_page.h"
#include "pages/system_param/system_param_page.h"
#include "pages/upgrade/upgrade_page.h"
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

// The Qt dialogs, except that file choosers queued in `files` are answered from the queue and
// messages are only printed while `quiet` is set (a page is being filled for its picture).
class DriverPrompter final : public qirvo::Prompter {
public:
    void ShowMessage(const std::string& text, const std::string& caption,
                     qirvo::MessageIcon icon) override {
        if (quiet) {
            std::printf("message: %s\n", text.c_str());
            return;
        }
        real_.ShowMessage(text, caption, icon);
    }
    bool AskOkCancel(const std::string& text, const std::string& caption,
                     qirvo::MessageIcon icon) override {
        return real_.AskOkCancel(text, caption, icon);
    }
    bool AskYesNo(const std::string& text, const std::string& caption,
                  qirvo::MessageIcon icon) override {
        return real_.AskYesNo(text, caption, icon);
    }
    std::vector<std::filesystem::path> PickFiles(const std::string& title,
                                                 const std::string& filter, bool allowMultiple,
                                                 bool forSaving) override {
        if (files.empty()) return real_.PickFiles(title, filter, allowMultiple, forSaving);
        std::vector<std::filesystem::path> answer = files.front();
        files.pop_front();
        return answer;
    }
    std::optional<std::filesystem::path> PickFolder(const std::string& title) override {
        return real_.PickFolder(title);
    }

    std::deque<std::vector<std::filesystem::path>> files;
    bool quiet = false;

private:
    qirvo::QtPrompter real_;
};

// The control of type T below root that carries controlId `id`.
template <typename T>
T* Control(QWidget* root, int id) {
    for (T* w : root->findChildren<T*>()) {
        if (w->property(qirvo::kControlIdProperty).toInt() == id) return w;
    }
    return nullptr;
}

// The UI replacement page with `image` open, its second UI resource chosen and a picture of our
// own (written beside PREFIX) chosen as the new image.
bool FillReplacePage(qirvo::ImageReplacePage* page, DriverPrompter& prompter,
                     const std::filesystem::path& image, const QString& prefix) {
    QImage logo(96, 64, QImage::Format_RGB888);
    QPainter painter(&logo);
    QLinearGradient gradient(0, 0, 96, 64);
    gradient.setColorAt(0, QColor(0x1e, 0x5a, 0xa8));
    gradient.setColorAt(1, QColor(0xf0, 0xa0, 0x30));
    painter.fillRect(logo.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("Velora"));
    painter.end();
    const QString folder = prefix + QStringLiteral("-new-images");
    QDir().mkpath(folder);
    const QString bmp = folder + QStringLiteral("/logo(1,2).bmp");
    if (!logo.save(bmp, "BMP")) return false;

    prompter.quiet = true;
    prompter.files.push_back({image});
    page->OpenOldFirmware();
    Control<QComboBox>(page, 1106)->setCurrentIndex(1);
    Control<QListWidget>(page, 1036)->setCurrentRow(0);
    Control<QLineEdit>(page, 1087)->setText(QStringLiteral("128"));
    Control<QLineEdit>(page, 1094)->setText(QStringLiteral("96"));
    Control<QLineEdit>(page, 1081)->setText(QStringLiteral("1"));
    Control<QLineEdit>(page, 1082)->setText(QStringLiteral("1"));
    prompter.files.push_back({std::filesystem::path(bmp.toStdString())});
    page->OpenNewImages();
    prompter.quiet = false;
    return Control<QListWidget>(page, 1036)->count() > 0 &&
           Control<QListWidget>(page, 1074)->count() == 1;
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
    DriverPrompter prompter;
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
                             if (!Grab(dialog, prefix + QStringLiteral("-upgrading.png")))
                                 status = 1;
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
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    QObject::connect(flash, &qirvo::FlashToolsPage::OperationFinished, &dialog, [&](int result) {
        if (flashStep == FlashStep::Reading) {
            if (result != static_cast<int>(qirvo::FlashReadOutcome::Read)) {
                std::fprintf(stderr, "qirvotool-screenshot: the flash read ended with %d\n",
                             result);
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
    QTimer playerBack;
    int playerBackPolls = 0;
    QObject::connect(&playerBack, &QTimer::timeout, &dialog, [&]() {
        if (backend->ListDevices().empty() && ++playerBackPolls < 100) return;
        playerBack.stop();
        flashStep = FlashStep::Reading;
        Control<QPushButton>(flash, 1087)->click();
    });
    QObject::connect(page, &qirvo::UpgradePage::UpgradeFinished, &dialog, [&](int result) {
        if (result != 0) {
            std::fprintf(stderr, "qirvotool-screenshot: the upgrade ended with result %d\n",
                         result);
            status = 1;
        }
        QTimer::singleShot(500, &dialog, [&]() {
            if (!Grab(dialog, prefix + QStringLiteral("-upgraded.png"))) status = 1;
            tabs->setCurrentWidget(flash);
            // The player restarts at the end of the upgrade; Read is pressed once it is back on
            // the bus (a read before that finds no player, as it would on the bench).
            playerBack.start(100);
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
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });

    // Give the window manager time to frame the window; picture the other four pages, then
    // press Update on the first.
    auto* replacePage = qobject_cast<qirvo::ImageReplacePage*>(tabs->PageAt(3));
    if (replacePage == nullptr ||
        !FillReplacePage(replacePage, prompter, page->PathEdit()->text().toStdString(), prefix)) {
        std::fprintf(stderr, "qirvotool-screenshot: the UI replacement page could not be filled\n");
        status = 1;
    }
    std::function<void(int)> showPage = [&](int index) {
        if (index < tabs->count()) {
            tabs->setCurrentIndex(index);
            auto* params = qobject_cast<qirvo::SystemParamPage*>(tabs->currentWidget());
            if (params != nullptr && argc == 4) {
                // The image's stored values, as "Load current values" shows them.
                const QString image = QString::fromLocal8Bit(argv[3]);
                params->OldPathEdit()->setText(image);
                params->NewPathEdit()->setText(
                    QFileInfo(image).dir().filePath(QStringLiteral("Firmware-new.bin")));
                params->LoadCurrentValues();
            }
            auto picture = [&, index]() {
                if (index > 0 &&
                    !Grab(dialog, prefix + QStringLiteral("-page%1.png").arg(index + 1))) {
                    status = 1;
                }
                if (tabs->PageAt(index) == replacePage && replacePage != nullptr) {
                    // The same page scrolled down to the new image's preview.
                    QScrollBar* bar = replacePage->findChild<QScrollArea*>()->verticalScrollBar();
                    bar->setValue(bar->maximum());
                    QTimer::singleShot(400, &dialog, [&, index]() {
                        if (!Grab(dialog, prefix + QStringLiteral("-page4-new.png"))) status = 1;
                        showPage(index + 1);
                    });
                    return;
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
                                     std::fprintf(stderr,
                                                  "qirvotool-screenshot: the generation "
                                                  "ended with status %d\n",
                                                  result);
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
