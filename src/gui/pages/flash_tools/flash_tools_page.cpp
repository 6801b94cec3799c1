#include "pages/flash_tools/flash_tools_page.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <utility>

#include "config/messages.h"
#include "device_ops/flash_tools.h"
#include "kit/channel_prompter.h"
#include "kit/digit_fields.h"
#include "kit/gui_channel.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_flash_tools_page.h"

namespace qirvo {

namespace {

FlashToolsContext ContextFor(UsbBackend& backend, Clock& clock, const ToolConfig& config,
                             const Messages& messages, Prompter& prompter) {
    return {backend,  clock,   config.vendorId, config.productId, config.programFolder,
            messages, prompter};
}

}  // namespace

struct FlashToolsPage::Shared {
    FlashToolsState state;
    // The full-erase box as the user leaves it; the erase reads it before every block.
    std::atomic<bool> fullErase{false};
};

FlashToolsPage::FlashToolsPage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::FlashToolsPage>()),
      services_(services),
      shared_(std::make_shared<Shared>()),
      runner_(new PageRunner(this)) {
    ui_->setupUi(this);
    RestrictDigitFields(this);

    ShowNotAvailable();
    ui_->eraseProgress->setRange(0, 100);
    SetProgress(0);
    UpdateButtons();

    connect(runner_, &PageRunner::busyChanged, this, &FlashToolsPage::UpdateButtons);
    connect(runner_, &PageRunner::finished, this, &FlashToolsPage::JobEnded);
    connect(ui_->readInfoButton, &QPushButton::clicked, this, &FlashToolsPage::ReadInformation);
    connect(ui_->eraseButton, &QPushButton::clicked, this, &FlashToolsPage::Erase);
    connect(ui_->dumpFolderButton, &QPushButton::clicked, this, &FlashToolsPage::ChooseFolder);
    connect(ui_->dumpButton, &QPushButton::clicked, this, &FlashToolsPage::Dump);
    connect(ui_->eraseAllCheck, &QCheckBox::toggled, this, &FlashToolsPage::EraseAllToggled);
    connect(ui_->fullEraseCheck, &QCheckBox::toggled, this,
            [shared = shared_](bool full) { shared->fullErase = full; });
    // 1083 and 1086 stay without a handler: their clicks do nothing.
}

FlashToolsPage::~FlashToolsPage() = default;

bool FlashToolsPage::Busy() const {
    return runner_->Busy();
}

bool FlashToolsPage::StartJob(Job job, Work work) {
    const bool started = runner_->Start([channel = runner_->Channel(), shared = shared_,
                                         &backend = services_.backend, &clock = services_.clock,
                                         &target = services_.prompter, config = services_.config,
                                         work = std::move(work)]() {
        const Messages messages(config.languageFile);
        // Boxes and questions of the operation appear on the user-interface thread.
        ChannelPrompter prompter(channel, target);
        FlashToolsContext ctx = ContextFor(backend, clock, config, messages, prompter);
        return work(ctx, *shared);
    });
    if (started) job_ = job;
    return started;
}

void FlashToolsPage::ReadInformation() {
    if (runner_->Busy()) return;
    StartJob(Job::Read,
             [channel = runner_->Channel(), page = this](FlashToolsContext& ctx, Shared& shared) {
                 auto showNotAvailable = [&channel, page]() {
                     channel->Post([page]() { page->ShowNotAvailable(); });
                 };
                 return static_cast<int>(ReadFlashInformation(ctx, shared.state, showNotAvailable));
             });
}

void FlashToolsPage::Erase() {
    // The button is disabled while a read or a dump runs; a second erase gets IDS_52.
    if (runner_->Busy() && !shared_->state.eraseRunning.load()) return;
    const Messages messages = services_.Msgs();
    FlashToolsContext ctx = ContextFor(services_.backend, services_.clock, services_.config,
                                       messages, services_.prompter);
    if (!BeginErase(ctx, shared_->state)) return;

    EraseRequest request;
    request.all = ui_->eraseAllCheck->isChecked();
    request.startMb = ui_->eraseStartEdit->text().toStdString();
    request.sizeMb = ui_->eraseSizeEdit->text().toStdString();
    request.forced = [shared = shared_]() { return shared->fullErase.load(); };
    ProgressCallback bar = runner_->Progress([this](int percent) { SetProgress(percent); });
    const bool started = StartJob(Job::Erase, [request = std::move(request), bar = std::move(bar)](
                                                  FlashToolsContext& workCtx, Shared& shared) {
        return RunErase(workCtx, shared.state, request,
                        [&]() { bar(shared.state.progress.load()); });
    });
    if (!started) shared_->state.eraseRunning = false;
}

void FlashToolsPage::ChooseFolder() {
    const std::string title = services_.Msgs().Optional(kFolderDialogKey, kFolderDialogTitle);
    std::optional<std::filesystem::path> folder = services_.prompter.PickFolder(title);
    if (folder) ui_->dumpFolderEdit->setText(QStringFromPath(*folder));
}

void FlashToolsPage::Dump() {
    if (runner_->Busy()) return;
    DumpRequest request{
        ui_->firstSectorEdit->text().toStdString(), ui_->lastSectorEdit->text().toStdString(),
        ui_->fromIdBlockCheck->isChecked(), PathFromQString(ui_->dumpFolderEdit->text())};
    SetProgress(0);
    ProgressCallback bar = runner_->Progress([this](int percent) { SetProgress(percent); });
    StartJob(Job::Dump, [request = std::move(request), bar = std::move(bar),
                         channel = runner_->Channel(),
                         page = this](FlashToolsContext& ctx, Shared& shared) {
        // The size is on the page before the closing message appears.
        auto pages = [&bar](const DumpProgress& p) {
            if (p.pagesTotal > 0) bar(static_cast<int>(p.pagesDone * 100 / p.pagesTotal));
        };
        const DumpResult result = DumpFlash(ctx, shared.state, request, pages, [&](int64_t size) {
            channel->Send([page, size]() { page->ShowDumpSize(size); });
        });
        return result.size < 0 ? -1 : 0;
    });
}

void FlashToolsPage::JobEnded(int result) {
    const Job job = std::exchange(job_, Job::None);
    if (job == Job::Read) {
        // The worker has ended: the state is the page's alone again.
        if (result == static_cast<int>(FlashReadOutcome::Read)) {
            haveInformation_ = true;
            ShowInformation(shared_->state.info);
        }
    } else {
        SetProgress(0);
    }
    UpdateButtons();
    Q_EMIT OperationFinished(result);
}

void FlashToolsPage::UpdateButtons() {
    const bool idle = !runner_->Busy();
    ui_->readInfoButton->setEnabled(idle);
    ui_->eraseButton->setEnabled(idle && haveInformation_);
    ui_->dumpButton->setEnabled(idle && haveInformation_);
    ui_->hiddenReadButton->setEnabled(idle && haveInformation_);
}

void FlashToolsPage::ShowNotAvailable() {
    const QString na = QString::fromLatin1(kNotAvailable);
    for (QLineEdit* field :
         {ui_->makerEdit, ui_->pageSizeEdit, ui_->blockSizeEdit, ui_->capacityEdit}) {
        field->setText(na);
    }
}

void FlashToolsPage::ShowInformation(const FlashInfo& info) {
    ui_->makerEdit->setText(QString::fromStdString(info.makerName));
    ui_->capacityEdit->setText(QString::number(info.capacityMb));
    ui_->pageSizeEdit->setText(QString::number(info.pageSize));
    ui_->blockSizeEdit->setText(QString::number(info.blockSizeKb));
}

void FlashToolsPage::ShowDumpSize(int64_t size) {
    ui_->dumpSizeEdit->setText(QString::number(static_cast<qlonglong>(size)));
}

void FlashToolsPage::SetProgress(int percent) {
    ui_->eraseProgress->setValue(percent);
}

void FlashToolsPage::EraseAllToggled(bool all) {
    ui_->eraseStartEdit->setReadOnly(all);
    ui_->eraseSizeEdit->setReadOnly(all);
}

}  // namespace qirvo
