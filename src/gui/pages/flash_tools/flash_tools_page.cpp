/*
 * Runs the page side of the flash tools. Each button gathers its inputs and starts one PageRunner
 * job; the job builds a FlashToolsContext from the page's services and calls the matching core
 * function. The worker and the page share a Shared block through a shared_ptr, holding the core's
 * flash state and the full-erase choice. Progress goes through ctx.progress to the single bar.
 * Each done handler ends in Ended, which restores the buttons and emits OperationFinished.
 */
#include "pages/flash_tools/flash_tools_page.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <utility>

#include "config/messages.h"
#include "device_ops/flash_tools.h"
#include "kit/digit_fields.h"
#include "kit/gui_channel.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_flash_tools_page.h"

namespace qirvo {

namespace {

// Joins the page's services with the messages and prompter of the caller. A worker passes its
// job's own, so boxes go through the job's prompter.
FlashToolsContext ContextFor(UsbBackend& backend, Clock& clock, const ToolConfig& config,
                             const Messages& messages, Prompter& prompter) {
    return {backend,  clock,   config.vendorId, config.productId, config.programFolder,
            messages, prompter};
}

}  // namespace

// Held by the page, by each worker lambda and by the full-erase connection, so it lives as long as
// the longest of them.
struct FlashToolsPage::Shared {
    FlashToolsState state;
    // The full-erase box as the user leaves it; the erase reads it before every block.
    std::atomic<bool> fullErase{false};
};

// shared_ is made before the runner and before the connections that capture it.
FlashToolsPage::FlashToolsPage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::FlashToolsPage>()),
      services_(services),
      shared_(std::make_shared<Shared>()),
      runner_(new PageRunner(this, services.prompter, services.Msgs())) {
    ui_->setupUi(this);
    RestrictDigitFields(this);

    // The page starts with N/A in the fields and an empty bar. Because haveInformation_ is still
    // false, only the read button is enabled.
    ShowNotAvailable();
    ui_->eraseProgress->setRange(0, 100);
    SetProgress(0);
    UpdateButtons();

    connect(runner_, &PageRunner::busyChanged, this, &FlashToolsPage::UpdateButtons);
    connect(ui_->readInfoButton, &QPushButton::clicked, this, &FlashToolsPage::ReadInformation);
    connect(ui_->eraseButton, &QPushButton::clicked, this, &FlashToolsPage::Erase);
    connect(ui_->dumpFolderButton, &QPushButton::clicked, this, &FlashToolsPage::ChooseFolder);
    connect(ui_->dumpButton, &QPushButton::clicked, this, &FlashToolsPage::Dump);
    connect(ui_->eraseAllCheck, &QCheckBox::toggled, this, &FlashToolsPage::EraseAllToggled);
    // The lambda holds its own reference to shared_, not to this. Each toggle writes the atomic at
    // once.
    connect(ui_->fullEraseCheck, &QCheckBox::toggled, this,
            [shared = shared_](bool full) { shared->fullErase = full; });
    // 1083 and 1086 stay without a handler: their clicks do nothing.
}

FlashToolsPage::~FlashToolsPage() = default;

bool FlashToolsPage::Busy() const {
    return runner_->Busy();
}

void FlashToolsPage::ReadInformation() {
    if (runner_->Busy()) return;
    PageJob<FlashReadOutcome> job;
    // config is copied into the job, while backend and clock are taken by reference. The page
    // pointer is used only through the channel.
    job.work = [shared = shared_, &backend = services_.backend, &clock = services_.clock,
                config = services_.config, page = this](JobContext& ctx) {
        // The job's prompter shows the operation's boxes on the page's thread.
        FlashToolsContext flash = ContextFor(backend, clock, config, ctx.messages, ctx.prompter);
        auto showNotAvailable = [&ctx, page]() {
            // The core decides when to call this; the fields are then reset on the page's thread.
            ctx.channel.Post([page]() { page->ShowNotAvailable(); });
        };
        return ReadFlashInformation(flash, shared->state, showNotAvailable);
    };
    job.done = [this](FlashReadOutcome outcome) {
        // The worker has ended: the state is the page's alone again.
        if (outcome == FlashReadOutcome::Read) {
            // Set only on a successful read. A later failed read leaves erase and dump enabled and
            // the earlier information shown.
            haveInformation_ = true;
            ShowInformation(shared_->state.info);
        }
        Ended(static_cast<int>(outcome));
    };
    // An exception ends the job as a failed read, so haveInformation_ keeps its value.
    job.ifThrown = FlashReadOutcome::Failed;
    runner_->Start(std::move(job));
}

void FlashToolsPage::Erase() {
    // The button is disabled while a read or a dump runs; a second erase gets IDS_52.
    if (runner_->Busy() && !shared_->state.eraseRunning.load()) return;
    const Messages messages = services_.Msgs();
    FlashToolsContext here = ContextFor(services_.backend, services_.clock, services_.config,
                                        messages, services_.prompter);
    // BeginErase runs here, on the user-interface thread with the page's own prompter. When it
    // returns false, no job starts.
    if (!BeginErase(here, shared_->state)) return;

    EraseRequest request;
    // The range fields go to the erase as text, not as numbers.
    request.all = ui_->eraseAllCheck->isChecked();
    request.startMb = ui_->eraseStartEdit->text().toStdString();
    request.sizeMb = ui_->eraseSizeEdit->text().toStdString();
    // The erase calls this while it runs, so it reads the atomic rather than the check box, which
    // belongs to the user-interface thread.
    request.forced = [shared = shared_]() { return shared->fullErase.load(); };
    PageJob<int> job;
    job.work = [shared = shared_, &backend = services_.backend, &clock = services_.clock,
                config = services_.config, request = std::move(request)](JobContext& ctx) {
        // The job's prompter shows the operation's boxes on the page's thread.
        FlashToolsContext flash = ContextFor(backend, clock, config, ctx.messages, ctx.prompter);
        // After each step, the erase's callback passes the shared progress value to the bar
        // through ctx.progress.
        return RunErase(flash, shared->state, request,
                        [&]() { ctx.progress(shared->state.progress.load()); });
    };
    job.done = [this](int result) {
        SetProgress(0);
        Ended(result);
    };
    // An erase that stops on an exception reports -1.
    job.ifThrown = -1;
    job.progress = [this](int percent) { SetProgress(percent); };
    // If the runner refuses the job, the erase-running flag is cleared so the state does not show
    // an erase that never started.
    if (!runner_->Start(std::move(job))) shared_->state.eraseRunning = false;
}

void FlashToolsPage::ChooseFolder() {
    const std::string title = services_.Msgs().Optional(kFolderDialogKey, kFolderDialogTitle);
    std::optional<std::filesystem::path> folder = services_.prompter.PickFolder(title);
    // A cancelled browser leaves the previous folder in the edit.
    if (folder) ui_->dumpFolderEdit->setText(QStringFromPath(*folder));
}

void FlashToolsPage::Dump() {
    if (runner_->Busy()) return;
    DumpRequest request{
        ui_->firstSectorEdit->text().toStdString(), ui_->lastSectorEdit->text().toStdString(),
        ui_->fromIdBlockCheck->isChecked(), PathFromQString(ui_->dumpFolderEdit->text())};
    SetProgress(0);
    PageJob<DumpResult> job;
    job.work = [shared = shared_, &backend = services_.backend, &clock = services_.clock,
                config = services_.config, request = std::move(request),
                page = this](JobContext& ctx) {
        // The job's prompter shows the operation's boxes on the page's thread.
        FlashToolsContext flash = ContextFor(backend, clock, config, ctx.messages, ctx.prompter);
        auto pages = [&ctx](const DumpProgress& p) {
            // Percent done: 250 of 1000 pages gives 25. With a zero total nothing is reported,
            // which avoids dividing by zero.
            if (p.pagesTotal > 0) ctx.progress(static_cast<int>(p.pagesDone * 100 / p.pagesTotal));
        };
        // The size is on the page before the closing message appears.
        auto saved = [&ctx, page](int64_t size) {
            ctx.channel.Send([page, size]() { page->ShowDumpSize(size); });
        };
        return DumpFlash(flash, shared->state, request, pages, saved);
    };
    job.done = [this](const DumpResult& result) {
        SetProgress(0);
        // A negative size marks a refused or failed dump and becomes -1; any other size becomes 0.
        Ended(result.size < 0 ? -1 : 0);
    };
    job.progress = [this](int percent) { SetProgress(percent); };
    runner_->Start(std::move(job));
}

void FlashToolsPage::Ended(int result) {
    UpdateButtons();
    Q_EMIT OperationFinished(result);
}

void FlashToolsPage::UpdateButtons() {
    const bool idle = !runner_->Busy();
    ui_->readInfoButton->setEnabled(idle);
    // Every button but the read needs haveInformation_, and all of them are disabled while a job
    // runs.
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
    // The one bar shows both erase and dump progress, and each job's done handler resets it to 0.
    ui_->eraseProgress->setValue(percent);
}

void FlashToolsPage::EraseAllToggled(bool all) {
    // With "all" set, the range fields become read-only but keep their text.
    ui_->eraseStartEdit->setReadOnly(all);
    ui_->eraseSizeEdit->setReadOnly(all);
}

}  // namespace qirvo
