/*
 * Runs the firmware generation page. The choosers fill line edits and store each pick in the
 * configuration file. Generate turns the edits, the stored UI list and the version fields into a
 * GenerationRequest, which the page's PageRunner runs on a worker. During the run,
 * GenerateFirmware sends its input checks back through the channel to ApplyChecks, which empties
 * and forgets missing inputs; afterwards ShowResult reports the status. The runner's busyChanged
 * drives SetBusy, which disables the page for the whole run.
 */
#include "pages/firmware_build/firmware_build_page.h"

#include <QLineEdit>
#include <QPushButton>
#include <system_error>
#include <utility>

#include "config/message_ids.h"
#include "config/messages.h"
#include "firmware/firmware_generation.h"
#include "firmware/generation_settings.h"
#include "kit/digit_fields.h"
#include "kit/gui_channel.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_firmware_build_page.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// With at most four digits the value stays within 9999, which fits uint16_t; for example "0120"
// reads 120.
uint16_t VersionOf(const QLineEdit* edit) {
    // Digits only and at most four of them (the form's limits); an empty edit reads 0.
    return static_cast<uint16_t>(edit->text().toUInt());
}

}  // namespace

// The runner has the page as its Qt parent, so it is deleted with the page. Its busyChanged is
// connected below, before any job can start.
FirmwareBuildPage::FirmwareBuildPage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::FirmwareBuildPage>()),
      services_(services),
      runner_(new PageRunner(this, services.prompter, services.Msgs())) {
    ui_->setupUi(this);
    // This must follow setupUi so that the form's edits exist when the page's children are
    // restricted.
    RestrictDigitFields(this);
    connect(runner_, &PageRunner::busyChanged, this, &FirmwareBuildPage::SetBusy);
    connect(ui_->sysCodeButton, &QPushButton::clicked, this, &FirmwareBuildPage::ChooseSysCode);
    connect(ui_->menuButton, &QPushButton::clicked, this, &FirmwareBuildPage::ChooseMenu);
    connect(ui_->uiButton, &QPushButton::clicked, this, &FirmwareBuildPage::AddUiFile);
    connect(ui_->outputButton, &QPushButton::clicked, this, &FirmwareBuildPage::ChooseOutputFolder);
    connect(ui_->generateButton, &QPushButton::clicked, this, &FirmwareBuildPage::Generate);

    // Defaults come first. The remembered inputs below overwrite only the file and folder edits,
    // so version, vendor and model always start from these constants.
    for (QLineEdit* edit : {ui_->majorEdit, ui_->minorEdit, ui_->subEdit}) {
        edit->setText(QString::fromLatin1(kDefaultVersion));
    }
    ui_->vendorEdit->setText(QString::fromUtf8(kDefaultVendor));
    ui_->modelEdit->setText(QString::fromUtf8(kDefaultModel));

    // The remembered inputs, when there is a configuration file. The selection list itself
    // starts empty: the first UI file chosen starts a new one.
    const fs::path& configFile = services_.config.configFile;
    // The error_code overload keeps an unreadable configuration path from throwing. Such a path
    // counts as absent, and the edits keep their defaults.
    std::error_code ec;
    if (!configFile.empty() && fs::exists(configFile, ec)) {
        GenerationSettings saved = ReadGenerationSettings(configFile);
        ui_->sysCodeEdit->setText(QStringFromPath(saved.sysCode));
        ui_->menuEdit->setText(QStringFromPath(saved.menu));
        ui_->outputEdit->setText(QStringFromPath(saved.output));
        QString list;
        // Each remembered UI path gets a trailing ';', so two files give "a.uis;b.uis;". Only the
        // edit is filled; uiList_ and uiCount_ keep their empty start, so the first AddUiFile
        // clears this text.
        for (const std::string& ui : saved.uis) list += QStringFromPath(ui) + QLatin1Char(';');
        ui_->uiEdit->setText(list);
    }
}

// The program may end during a generation: the runner (a child) waits for it, so the image is
// finished (or its temporary file removed) before anything the worker uses is torn down.
FirmwareBuildPage::~FirmwareBuildPage() = default;

// Delegates to the runner, which owns the job and its lifetime.
bool FirmwareBuildPage::Busy() const {
    return runner_->Busy();
}

std::string FirmwareBuildPage::ChooserText(int controlId, const char* what,
                                           const char* builtIn) const {
    // The language-file key comes from the dialog and control ids: control 1017 with "FILTER"
    // gives "IDD130_1017_FILTER". builtIn is passed as the text to use without such an entry.
    return services_.Msgs().Optional(
        "IDD" + std::to_string(kDialogId) + "_" + std::to_string(controlId) + "_" + what, builtIn);
}

void FirmwareBuildPage::ChooseFile(QLineEdit* edit, int controlId, const char* filter,
                                   bool (*remember)(const fs::path&, const std::string&)) {
    edit->clear();
    std::vector<fs::path> chosen =
        services_.prompter.PickFiles(ChooserText(controlId, "DIALOG", kOpenTitle),
                                     ChooserText(controlId, "FILTER", filter), false, false);
    if (chosen.empty()) return;
    edit->setText(QStringFromPath(chosen.front()));
    // Only the first path is used, since the chooser allows one file. It is stored through the
    // given remember function, so each chooser keeps its own entry in the configuration file.
    remember(services_.config.configFile, chosen.front().string());
}

void FirmwareBuildPage::ChooseSysCode() {
    // 1017 and 1018 are the control ids whose language-file texts ChooserText looks up for these
    // two choosers.
    ChooseFile(ui_->sysCodeEdit, 1017, kSysCodeFilter, &RememberSysCode);
}

void FirmwareBuildPage::ChooseMenu() {
    ChooseFile(ui_->menuEdit, 1018, kMenuFilter, &RememberMenu);
}

void FirmwareBuildPage::AddUiFile() {
    if (restart_) {
        // Before the chooser, so a cancelled one also starts the new list.
        ui_->uiEdit->clear();
        restart_ = false;
    }
    std::vector<fs::path> chosen =
        services_.prompter.PickFiles(ChooserText(1019, "DIALOG", kOpenTitle),
                                     ChooserText(1019, "FILTER", kUiFilter), false, false);
    if (chosen.empty()) return;
    // The limit is checked after the chooser. A file picked beyond kMaxUiResources is dropped with
    // a warning, and neither the list nor the configuration changes.
    if (uiCount_ >= kMaxUiResources) {
        services_.prompter.ShowMessage(services_.Msgs().Text(msg::kTooManyUiFiles), std::string(),
                                       MessageIcon::Warning);
        return;
    }
    // The file is appended to uiList_, not to the edit's text. Anything typed into the edit is
    // replaced by the list on the next pick.
    uiList_ += QStringFromPath(chosen.front()) + QLatin1Char(';');
    ui_->uiEdit->setText(uiList_);
    ++uiCount_;
    // uiCount_ is raised first, so stored entries are numbered from 1: the first pick after a
    // restart calls RememberUiFile(..., 1, path).
    RememberUiFile(services_.config.configFile, uiCount_, chosen.front().string());
}

void FirmwareBuildPage::ChooseOutputFolder() {
    ui_->outputEdit->clear();
    std::optional<fs::path> folder =
        services_.prompter.PickFolder(ChooserText(1021, "DIALOG", kFolderTitle));
    if (!folder) return;
    // The edit and the configuration get the file path that FirmwareOutputPath builds from the
    // folder, not the folder itself.
    fs::path output = FirmwareOutputPath(*folder);
    ui_->outputEdit->setText(QStringFromPath(output));
    RememberOutput(services_.config.configFile, output.string());
}

void FirmwareBuildPage::Generate() {
    // A click during a generation is ignored, so the UI selection below is reset only when a new
    // job is about to start.
    if (runner_->Busy()) return;
    // Every generation starts the next UI selection afresh.
    restart_ = true;
    uiList_.clear();
    uiCount_ = 0;

    const ToolConfig& config = services_.config;
    GenerationRequest request;
    request.programFolder = config.programFolder;
    request.sysCode = PathFromQString(ui_->sysCodeEdit->text());
    request.menu = PathFromQString(ui_->menuEdit->text());
    request.output = PathFromQString(ui_->outputEdit->text());
    // The UI files come from the configuration file, where AddUiFile and ApplyChecks keep them,
    // not from the edit's text.
    for (const std::string& ui : ReadGenerationSettings(config.configFile).uis) {
        request.uis.emplace_back(ui);
    }
    request.info.vendor = ui_->vendorEdit->text().toStdString();
    request.info.model = ui_->modelEdit->text().toStdString();
    request.info.major = VersionOf(ui_->majorEdit);
    request.info.minor = VersionOf(ui_->minorEdit);
    request.info.sub = VersionOf(ui_->subEdit);
    // A malformed SOURCE_DATE_EPOCH: today.
    request.info.date = DefaultBuildDate().value_or(LocalBuildDate());
    request.missingUis = MissingUiRule::DropAndShorten;

    // Kept on the page because request is moved into the job. On success, ShowResult writes it
    // back into the output edit.
    output_ = request.output;
    // Counted before request is moved into the lambda. ApplyChecks needs the count to forget the
    // right configuration entries.
    const size_t uiCount = request.uis.size();
    PageJob<GenerationResult> job;
    // The worker keeps only a raw page pointer and uses it only through ctx.channel, on the
    // user-interface thread.
    job.work = [page = this, request = std::move(request), uiCount](JobContext& ctx) {
        return GenerateFirmware(
            request, ctx.messages, ctx.prompter, [&](const GenerationChecks& checks) {
                // checks is captured by reference, so the call sent here must run before the
                // callback returns to GenerateFirmware.
                ctx.channel.Send(
                    [page, &checks, uiCount]() { page->ApplyChecks(checks, uiCount); });
            });
    };
    // ShowResult comes before the signal, so listeners get GenerationFinished only after the
    // outcome has been reported.
    job.done = [this](const GenerationResult& result) {
        ShowResult(result);
        Q_EMIT GenerationFinished(static_cast<int>(result.status));
    };
    // The work stopped on an exception: the runner has shown it, nothing more to show.
    job.ifThrown.status = GenerationStatus::WriteFailed;
    // This makes the runner wait for this job at shutdown, which the destructor comment relies on.
    job.finishBeforeExit = true;
    runner_->Start(std::move(job));
}

void FirmwareBuildPage::ApplyChecks(const GenerationChecks& checks, size_t uiCount) {
    // The missing inputs are forgotten in the configuration first. uiCount says how many UI
    // entries this generation read.
    ForgetMissingInputs(services_.config.configFile, checks, uiCount);
    if (checks.sysCodeMissing) ui_->sysCodeEdit->clear();
    if (checks.menuMissing) ui_->menuEdit->clear();
    // missingUis holds 0-based indexes and the message counts from 1, so index 0 names the first
    // UI key.
    for (size_t i : checks.missingUis) {
        ui_->uiEdit->clear();
        services_.prompter.Show(UiKeyInvalidText("Path", i + 1));
    }
    if (checks.outputFolderMissing) ui_->outputEdit->clear();
    // The list that goes into the image skips the emptied keys it still counts.
    if (checks.Passed()) {
        // Only when the checks passed. A failed check ends the generation, and ShowResult shows
        // its own error boxes for it.
        for (size_t i : checks.skippedUis) services_.prompter.Show(UiKeyInvalidText("PATH", i + 1));
    }
}

void FirmwareBuildPage::ShowResult(const GenerationResult& result) {
    const Messages messages = services_.Msgs();
    Prompter& prompter = services_.prompter;
    auto text = [&](int id) { return messages.Text(id); };
    const GenerationChecks& c = result.checks;
    switch (result.status) {
        case GenerationStatus::Generated:
            // Restores the output path of this run, which Generate saved before the request was
            // moved.
            ui_->outputEdit->setText(QStringFromPath(output_));
            ui_->sizeEdit->setText(QString::fromStdString(FormatImageSize(result.imageSize)));
            prompter.Show(text(msg::kGenerated));
            return;
        case GenerationStatus::VendorTooLong:
            prompter.Show(text(msg::kVendorTooLong));
            // Only the offending field is emptied so it can be retyped; the other inputs stay as
            // they are.
            ui_->vendorEdit->clear();
            return;
        case GenerationStatus::ModelTooLong:
            prompter.Show(text(msg::kModelTooLong));
            ui_->modelEdit->clear();
            return;
        case GenerationStatus::TooManyUis:
        case GenerationStatus::InputsMissing:
        case GenerationStatus::OutputIsInput: {
            // Nothing was written: an earlier file at the output path stays as it was.
            const std::string caption = ChooserText(1024, "ERROR", kErrorCaption);
            // Each failed check gets its own Error box, in this fixed order and with one caption,
            // so one run can show several boxes.
            auto error = [&](bool failed, int id) {
                if (failed) prompter.ShowMessage(text(id), caption, MessageIcon::Error);
            };
            error(c.sysCodeMissing, msg::kNoSystemCode);
            error(c.menuMissing, msg::kNoMenu);
            error(c.uiMissing, msg::kNoUiFile);
            error(c.outputFolderMissing, msg::kNoOutputFolder);
            error(c.tooManyUis, msg::kTooManyUiFiles);
            error(c.outputIsInput, msg::kOutputIsInput);
            // The size field shows 0 because no image was made.
            ui_->sizeEdit->setText(QStringLiteral("0"));
            prompter.ShowMessage(text(msg::kNotGenerated),
                                 ChooserText(1024, "FAILED", kFailedCaption), MessageIcon::Error);
            return;
        }
        case GenerationStatus::DataFilesMissing:
            // Each missing data file gets one box, whose text is built with the program folder.
            for (const std::string& name : c.missingDataFiles) {
                prompter.ShowMessage(
                    DataFileMissingText(messages, name, services_.config.programFolder),
                    std::string(), MessageIcon::Error);
            }
            return;
        case GenerationStatus::InputTooLarge:
            for (const fs::path& path : c.tooLarge) {
                prompter.ShowMessage(text(msg::kInputTooLarge) + "\n" + path.string(),
                                     std::string(), MessageIcon::Error);
            }
            return;
        case GenerationStatus::BootProgramsFailed:
            prompter.ShowMessage(text(msg::kUsbBootNotOpened) + "\n" + result.detail, std::string(),
                                 MessageIcon::Error);
            return;
        case GenerationStatus::WriteFailed:
            return;  // the writer has shown why
    }
}

void FirmwareBuildPage::SetBusy(bool busy) {
    // The whole page, choosers included, is disabled while the job runs, so no input can change
    // under it.
    setEnabled(!busy);
    if (busy) {
        setCursor(Qt::BusyCursor);
        return;
    }
    unsetCursor();
    // Focus returns to the generate button only when the page is visible.
    if (isVisible()) ui_->generateButton->setFocus();
}

}  // namespace qirvo
