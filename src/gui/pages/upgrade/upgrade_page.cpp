#include "pages/upgrade/upgrade_page.h"

#include <QListWidget>
#include <QString>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "config/message_ids.h"
#include "config/profile_file.h"
#include "device_ops/upgrade_results.h"
#include "device_ops/upgrade_run.h"
#include "kit/gui_channel.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_upgrade_page.h"

namespace qirvo {
namespace {

constexpr const char* kSaveSection = "FW_SAVE_PATH";
constexpr const char* kSaveKey = "PATH";

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The message list as the sequence's progress log: every call runs on the user-interface
// thread and completes before the worker goes on.
class PageProgressLog final : public ProgressLog {
public:
    PageProgressLog(GuiChannel& channel, UpgradePage* page) : channel_(channel), page_(page) {}

    void AppendLine(const std::string& text) override {
        channel_.Send([page = page_, line = FromUtf8(text)]() { page->AppendLine(line); });
    }
    void AppendLineAndShow(const std::string& text) override {
        channel_.Send([page = page_, line = FromUtf8(text)]() {
            page->AppendLine(line);
            page->ShowLastLine();
        });
    }
    void ReplaceLastLine(const std::string& text) override {
        channel_.Send([page = page_, line = FromUtf8(text)]() { page->ReplaceLastLine(line); });
    }
    void ReplaceLastLineAndShow(const std::string& text) override {
        channel_.Send([page = page_, line = FromUtf8(text)]() {
            page->ReplaceLastLine(line);
            page->ShowLastLine();
        });
    }

private:
    GuiChannel& channel_;
    UpgradePage* page_;
};

}  // namespace

UpgradePage::UpgradePage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::UpgradePage>()),
      services_(services),
      runner_(new PageRunner(this, services.prompter, services.Msgs())) {
    ui_->setupUi(this);
    connect(ui_->browseButton, &QPushButton::clicked, this, &UpgradePage::Browse);
    connect(ui_->updateButton, &QPushButton::clicked, this, &UpgradePage::Update);
    connect(ui_->clearButton, &QPushButton::clicked, this, &UpgradePage::Clear);

    // The last chosen image, when the configuration file is there. A saved path that no longer
    // names a valid image is dropped without a message. Update stays enabled either way.
    const std::filesystem::path& configFile = services_.config.configFile;
    std::error_code ec;
    if (!configFile.empty() && std::filesystem::exists(configFile, ec)) {
        std::string saved = ReadProfileString(configFile, kSaveSection, kSaveKey);
        ui_->pathEdit->setText(QString::fromStdString(saved));
        if (const auto info = ReadFirmwareHeader(std::filesystem::path(saved)); !info) {
            EmptyFields();
            WriteProfileString(configFile, kSaveSection, kSaveKey, "");
        } else {
            ShowHeader(*info);
        }
    }
}

UpgradePage::~UpgradePage() = default;

bool UpgradePage::Busy() const {
    return runner_->Busy();
}

QLineEdit* UpgradePage::PathEdit() const {
    return ui_->pathEdit;
}
QListWidget* UpgradePage::MessageList() const {
    return ui_->messageList;
}
QPushButton* UpgradePage::UpdateButton() const {
    return ui_->updateButton;
}

void UpgradePage::ShowHeader(const FirmwareHeaderInfo& info) {
    ui_->dateEdit->setText(QStringLiteral("%1-%2-%3").arg(info.year).arg(info.month).arg(info.day));
    ui_->versionEdit->setText(
        QStringLiteral("%1.%2.%3").arg(info.major).arg(info.minor).arg(info.sub));
    ui_->vendorEdit->setText(FromUtf8(info.vendor));
    ui_->modelEdit->setText(FromUtf8(info.model));
}

void UpgradePage::EmptyFields() {
    ui_->pathEdit->clear();
    ui_->dateEdit->clear();
    ui_->versionEdit->clear();
    ui_->vendorEdit->clear();
    ui_->modelEdit->clear();
}

bool UpgradePage::CheckImage(const std::filesystem::path& path) {
    const std::optional<FirmwareHeaderInfo> info = ReadFirmwareHeader(path);
    if (!info) {
        services_.prompter.Show(services_.Msgs().Text(msg::kNotAnImage));
        EmptyFields();
        ui_->updateButton->setEnabled(false);
        return false;
    }
    ShowHeader(*info);
    // While a worker runs, Update comes back only when it has ended.
    ui_->updateButton->setEnabled(!runner_->Busy());
    return true;
}

void UpgradePage::Browse() {
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        services_.Msgs().Optional("IDD129_1002_DIALOG", kBrowseTitle),
        services_.Msgs().Optional("IDD129_1002_FILTER", kBrowseFilter), true, false);
    if (chosen.empty()) return;
    // Several files name their folder, which is no image.
    std::filesystem::path path = chosen.size() == 1 ? chosen.front() : chosen.front().parent_path();
    ui_->pathEdit->setText(QStringFromPath(path));
    CheckImage(path);
    WriteProfileString(services_.config.configFile, kSaveSection, kSaveKey, path.string());
}

void UpgradePage::Update() {
    if (runner_->Busy()) return;  // one upgrade at a time
    std::filesystem::path path = PathFromQString(ui_->pathEdit->text());
    if (!CheckImage(path)) return;
    ui_->messageList->clear();
    auto image = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!image->is_open()) {
        // The header was readable a moment ago; the file went away or became unreadable.
        services_.prompter.Show(services_.Msgs().Text(msg::kNotAnImage));
        return;
    }
    ui_->updateButton->setEnabled(false);
    // The flag is set here, on the user-interface thread, before the worker exists: a close
    // request right after Update already finds an upgrade running.
    auto running = std::make_shared<UpgradeRunningScope>();
    std::shared_ptr<std::istream> stream = std::move(image);
    PageJob<int> job;
    job.work = [page = this, &backend = services_.backend, &clock = services_.clock,
                config = services_.config, stream, running](JobContext& ctx) {
        PageProgressLog log(ctx.channel, page);
        UpgradeLines lines(ctx.messages, log);
        UpgradeContext context{
            backend, clock, config.vendorId, config.productId, config.bootKey, ctx.messages,
            log,     lines};
        std::string devicePath;
        return RunUpgrade(context, *stream, *running, devicePath);
    };
    job.done = [this](int result) { WorkerEnded(result); };
    // The work stopped on an exception (the runner has shown it): the code a station player's
    // run gets when it stops so.
    job.ifThrown = kUpgradeStationFailure;
    runner_->Start(std::move(job));
}

void UpgradePage::Clear() {
    ui_->messageList->clear();
}

void UpgradePage::AppendLine(const QString& text) {
    ui_->messageList->addItem(text);
}

void UpgradePage::ShowLastLine() {
    int count = ui_->messageList->count();
    if (count > 0) ui_->messageList->scrollToItem(ui_->messageList->item(count - 1));
}

void UpgradePage::ReplaceLastLine(const QString& text) {
    int count = ui_->messageList->count();
    if (count > 0) delete ui_->messageList->takeItem(count - 1);
    AppendLine(text);
}

void UpgradePage::WorkerEnded(int result) {
    ui_->updateButton->setEnabled(true);
    Q_EMIT UpgradeFinished(result);
}

}  // namespace qirvo
