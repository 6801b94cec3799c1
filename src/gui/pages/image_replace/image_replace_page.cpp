/*
 * Assembles the image replacement page from two helpers. OldImageBrowser holds the opened firmware
 * session and its animation. NewImageList gathers the replacement images and refuses changes while
 * the browser animates. Most public methods forward to them. Replace checks a ReplaceRequest built
 * from the fields, asks for confirmation, then runs WriteReplacedFirmware on a worker over a copy
 * of the browser's session; ReplaceEnded copies that session back, reports the outcome and resets
 * the page.
 */
#include "pages/image_replace/image_replace_page.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <utility>
#include <vector>

#include "editors/image_replace_core.h"
#include "kit/digit_fields.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "pages/image_replace/new_image_list.h"
#include "pages/image_replace/old_image_browser.h"
#include "pages/image_replace/replace_fields.h"
#include "ui_image_replace_page.h"

namespace qirvo {

using replace_page::ChooserText;
using replace_page::NumberOf;
using replace_page::SetNumber;

ImageReplacePage::ImageReplacePage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::ImageReplacePage>()),
      services_(services),
      runner_(new PageRunner(this, services.prompter, services.Msgs())) {
    ui_->setupUi(this);
    RestrictDigitFields(this);
    for (QLineEdit* edit :
         {ui_->screenWidthEdit, ui_->screenHeightEdit, ui_->startEdit, ui_->endEdit}) {
        edit->setMaxLength(10);
    }
    // browser_ is made first because NewImageList's check calls into it. The lambda holds a raw
    // pointer, which is valid while browser_ lives.
    browser_ = std::make_unique<OldImageBrowser>(*ui_, services_, this);
    newImages_ = std::make_unique<NewImageList>(
        *ui_, services_, [browser = browser_.get()]() { return browser->RefusedWhileAnimating(); });
    ui_->replaceProgress->setRange(0, 100);
    ui_->replaceProgress->setValue(0);
    connect(ui_->saveNewButton, &QPushButton::clicked, this, &ImageReplacePage::SaveNewFirmwareAs);
    connect(ui_->replaceButton, &QPushButton::clicked, this, &ImageReplacePage::Replace);
}

ImageReplacePage::~ImageReplacePage() {
    // The browser learns whether a replacement is still running as the page goes away.
    browser_->Leave(runner_->Busy());
}

bool ImageReplacePage::Busy() const {
    return runner_->Busy();
}
bool ImageReplacePage::Animating() const {
    return browser_->Animating();
}
bool ImageReplacePage::ImagesPending() const {
    return browser_->ImagesPending();
}
int ImageReplacePage::CurrentImage() const {
    return browser_->CurrentImage();
}
const QImage& ImageReplacePage::DrawnImage() const {
    return browser_->DrawnImage();
}
void ImageReplacePage::WaitForDeletions() {
    browser_->WaitForDeletions();
}
void ImageReplacePage::OpenOldFirmware() {
    browser_->OpenOldFirmware();
}
void ImageReplacePage::Play() {
    browser_->Play();
}
void ImageReplacePage::AnimationStep() {
    browser_->AnimationStep();
}
void ImageReplacePage::OpenNewImages() {
    newImages_->OpenNewImages();
}

std::filesystem::path ImageReplacePage::NewFirmwarePathFor(const std::filesystem::path& chosen) {
    // Any dot anywhere in the path keeps it as chosen, so "out/new" becomes "out/new.bin" while
    // "out/new.img" and "dir.v2/new" stay unchanged.
    if (chosen.native().find('.') != std::string::npos) return chosen;
    return std::filesystem::path(chosen.native() + ".bin");
}

void ImageReplacePage::showEvent(QShowEvent* event) {
    // The lists are named after their frames, whose titles the language file may have changed.
    ui_->oldImageList->setAccessibleName(ui_->oldImagesGroup->title());
    ui_->newImageList->setAccessibleName(ui_->newImagesGroup->title());
    // A button's minimum width from the form would let the layout squeeze a longer text of the
    // language file; its text's own width is the floor.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setMinimumWidth(std::max(button->minimumWidth(), button->sizeHint().width()));
    QWidget::showEvent(event);
}

void ImageReplacePage::SaveNewFirmwareAs() {
    if (browser_->RefusedWhileAnimating()) return;
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        ChooserText(services_, 1088, "DIALOG", kSaveNewTitle),
        ChooserText(services_, 1088, "FILTER", kSaveNewFilter), false, true);
    if (chosen.empty()) return;
    ui_->newFirmwareEdit->setText(QStringFromPath(NewFirmwarePathFor(chosen.front())));
    SetNumber(ui_->startEdit, 0);
    SetNumber(ui_->endEdit, 0);
}

void ImageReplacePage::Replace() {
    if (runner_->Busy()) return;
    if (browser_->RefusedWhileAnimating()) return;
    ReplaceRequest request;
    // A currentIndex of -1, meaning no entry is selected, becomes resource 0.
    request.resource = static_cast<uint32_t>(std::max(ui_->uiCombo->currentIndex(), 0));
    request.start = NumberOf(ui_->startEdit);
    request.end = NumberOf(ui_->endEdit);
    request.screenWidth = NumberOf(ui_->screenWidthEdit);
    request.screenHeight = NumberOf(ui_->screenHeightEdit);
    request.newFirmwarePath = PathFromQString(ui_->newFirmwareEdit->text());
    request.newImages = newImages_->Images();
    // CheckReplaceRequest may change start and end. The fields are written back even when the
    // check fails, so they show the range it settled on.
    const bool checked = CheckReplaceRequest(request, browser_->Session(),
                                             newImages_->FromListFile(), services_.prompter);
    // A list without a chosen range takes every image; the fields show it.
    SetNumber(ui_->startEdit, request.start);
    SetNumber(ui_->endEdit, request.end);
    if (!checked) return;
    // Cancel leaves the page as it is, with the range fields already updated.
    if (!services_.prompter.AskOkCancel(msg::kAskUpdate, std::string(), MessageIcon::Question))
        return;

    // The controls stay disabled until ReplaceEnded, and the bar is reset for this run.
    SetControlsEnabled(false);
    ui_->replaceProgress->setValue(0);
    // The worker edits a copy held by a shared_ptr, so the browser's session is never used from
    // two threads at once.
    replacing_ = std::make_shared<UiEditSession>(browser_->Session());
    PageJob<bool> job;
    job.work = [session = replacing_, request = std::move(request)](JobContext& ctx) {
        // The replacement's boxes are shown by the page's prompter on the user-interface thread.
        return WriteReplacedFirmware(*session, request, ctx.prompter, ctx.progress);
    };
    job.done = [this](bool succeeded) { ReplaceEnded(succeeded); };
    job.ifThrown = false;
    // Captures the bar itself, not the page.
    job.progress = [bar = ui_->replaceProgress](int percent) { bar->setValue(percent); };
    runner_->Start(std::move(job));
}

void ImageReplacePage::ReplaceEnded(bool succeeded) {
    // The worker is done with its copy: what it deleted is gone, what is left is still ours.
    if (replacing_) browser_->Session() = *replacing_;
    replacing_.reset();
    if (succeeded) {
        ui_->replaceProgress->setValue(100);
        services_.prompter.ShowMessage(msg::kImageUpdateSuccess, std::string(),
                                       MessageIcon::Information);
    } else {
        services_.prompter.Show(msg::kUpdateFailed);
    }
    // The page is reset after either outcome, before the controls come back and before the signal.
    ResetPage();
    SetControlsEnabled(true);
    Q_EMIT ReplaceFinished(succeeded);
}

void ImageReplacePage::ResetPage() {
    browser_->Reset();
    newImages_->Reset();
    ui_->replaceProgress->setValue(0);
    for (QLineEdit* edit : {ui_->startEdit, ui_->endEdit, ui_->screenWidthEdit,
                            ui_->screenHeightEdit, ui_->newFirmwareEdit}) {
        edit->clear();
    }
}

void ImageReplacePage::SetControlsEnabled(bool enabled) {
    // Only direct children of the scroll content are switched, and their own children follow them
    // through Qt's enabled state. The progress bar is skipped so it stays active during the run.
    for (QWidget* child : ui_->scrollContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != ui_->replaceProgress) child->setEnabled(enabled);
    }
}

}  // namespace qirvo
