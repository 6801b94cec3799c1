#include "pages/image_replace/image_replace_page.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "config/message_ids.h"
#include "config/messages.h"
#include "kit/digit_fields.h"
#include "kit/page_runner.h"
#include "kit/qt_prompter.h"
#include "ui_image_replace_page.h"

namespace qirvo {

namespace {

// The page's own fixed messages (those of the file operations are in editor_messages.h).
constexpr const char* kStopAnimationFirst = "Please Stop Animation First!";
constexpr const char* kOldPathEmpty = "Old Firmware Path is empty, Error!";
constexpr const char* kReadImagesError = "Read Imags From Firmware Error!";
constexpr const char* kReadImagesDone = "Read Images From Firmware Successfully! ";
constexpr const char* kSelectOldFirst = "Please Select OldFirmware First";
constexpr const char* kEndBeforeStart = "不可设定为结束图片比起始图片小。";
constexpr const char* kAlreadyListed = "The file has been in the leist!";
// The colour kind shown right after a resource was unpacked, and the built-in one shown for a
// picked or animated image (the language file's text of 1104 replaces the latter).
constexpr const char* kTrueColorAfterUnpack = "TrueColor";
constexpr const char* kTrueColorBuiltIn = "真彩色";
constexpr const char* kBitCount = "24";

constexpr int kNameRole = Qt::UserRole;  // the entry's own name in the old-image list

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// An unpacked image as a picture: rows of red, green, blue; pixels missing from a file that
// ended early stay in the background colour.
QImage ToImage(const ExtractedImage& image, const QColor& background) {
    if (image.width == 0 || image.height == 0) return QImage();
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    if (out.isNull()) return out;
    out.fill(background);
    const size_t rowBytes = size_t{image.width} * 3;
    for (uint32_t y = 0; y < image.height; ++y) {
        size_t first = y * rowBytes;
        if (first >= image.rgb.size()) break;
        size_t take = std::min(rowBytes, image.rgb.size() - first);
        std::copy_n(image.rgb.data() + first, take, out.scanLine(static_cast<int>(y)));
    }
    return out;
}

}  // namespace

ImageReplacePage::ImageReplacePage(const PageServices& services, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::ImageReplacePage>()),
      services_(services),
      runner_(new PageRunner(this)),
      animationTimer_(new QTimer(this)),
      deleter_(std::make_unique<ImageSetDeleter>()) {
    ui_->setupUi(this);
    RestrictDigitFields(this);
    for (QLineEdit* edit :
         {ui_->screenWidthEdit, ui_->screenHeightEdit, ui_->startEdit, ui_->endEdit}) {
        edit->setMaxLength(10);
    }
    // The page opens images through its button only: the header it read belongs to that path.
    ui_->oldFirmwareEdit->setReadOnly(true);
    ui_->oldImageView->setFixedSize(kDrawAreaSide, kDrawAreaSide);

    // Initialise.
    HidePreview();
    HideOldImage();
    ClearProperties();
    ui_->replaceProgress->setRange(0, 100);
    ui_->replaceProgress->setValue(0);
    ui_->uiCombo->clear();
    ui_->playButton->setEnabled(false);
    ui_->stopButton->setEnabled(false);
    animationTimer_->setInterval(kAnimationPeriodMs);

    connect(animationTimer_, &QTimer::timeout, this, &ImageReplacePage::AnimationStep);
    connect(runner_, &PageRunner::finished, this, &ImageReplacePage::ReplaceEnded);
    connect(ui_->openOldButton, &QPushButton::clicked, this, &ImageReplacePage::OpenOldFirmware);
    connect(ui_->uiCombo, &QComboBox::currentIndexChanged, this,
            &ImageReplacePage::SelectUiResource);
    connect(ui_->oldImageList, &QListWidget::currentRowChanged, this,
            &ImageReplacePage::ShowSelectedOldImage);
    connect(ui_->oldImageList, &QListWidget::itemDoubleClicked, this,
            &ImageReplacePage::OldImageDoubleClicked);
    connect(ui_->playButton, &QPushButton::clicked, this, &ImageReplacePage::Play);
    connect(ui_->stopButton, &QPushButton::clicked, this, &ImageReplacePage::Stop);
    connect(ui_->pickStartButton, &QPushButton::clicked, this, &ImageReplacePage::SelectStart);
    connect(ui_->pickEndButton, &QPushButton::clicked, this, &ImageReplacePage::SelectEnd);
    connect(ui_->openNewButton, &QPushButton::clicked, this, &ImageReplacePage::OpenNewImages);
    connect(ui_->newImageList, &QListWidget::currentRowChanged, this,
            &ImageReplacePage::PreviewNewImage);
    connect(ui_->moveUpButton, &QPushButton::clicked, this, &ImageReplacePage::MoveNewImageUp);
    connect(ui_->moveDownButton, &QPushButton::clicked, this, &ImageReplacePage::MoveNewImageDown);
    connect(ui_->removeButton, &QPushButton::clicked, this, &ImageReplacePage::RemoveNewImage);
    connect(ui_->saveNewButton, &QPushButton::clicked, this, &ImageReplacePage::SaveNewFirmwareAs);
    connect(ui_->replaceButton, &QPushButton::clicked, this, &ImageReplacePage::Replace);
}

ImageReplacePage::~ImageReplacePage() {
    animationTimer_->stop();
    // Closing the program leaves no unpacked file behind. A replacement still running owns its
    // copy of the set (and deletes it when it succeeds); the private folder goes at exit.
    if (!runner_->Busy() && ImagesPending()) {
        DeleteExtractedImages(session_.baseName,
                              static_cast<uint32_t>(session_.oldImageNames.size()));
    }
    deleter_->WaitAll();
}

bool ImageReplacePage::Replacing() const {
    return runner_->Busy();
}

void ImageReplacePage::WaitForDeletions() {
    deleter_->WaitAll();
}

std::filesystem::path ImageReplacePage::NewFirmwarePathFor(const std::filesystem::path& chosen) {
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

// ---- numbers and texts ------------------------------------------------------------------------

uint32_t ImageReplacePage::NumberOf(const QLineEdit* edit) {
    bool ok = false;
    qulonglong value = edit->text().toULongLong(&ok);
    if (!ok) return edit->text().isEmpty() ? 0 : std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::min<qulonglong>(value, std::numeric_limits<uint32_t>::max()));
}

void ImageReplacePage::SetNumber(QLineEdit* edit, uint32_t value) {
    edit->setText(value == 0 ? QString() : QString::number(value));
}

std::string ImageReplacePage::ChooserText(int controlId, const char* kind,
                                          const char* builtIn) const {
    return services_.Msgs().Optional("IDD133_" + std::to_string(controlId) + "_" + kind, builtIn);
}

QString ImageReplacePage::ColourText() const {
    return FromUtf8(services_.Msgs().Optional("IDD133_1104", kTrueColorBuiltIn));
}

bool ImageReplacePage::RefusedWhileAnimating() {
    if (animating_) services_.prompter.Show(kStopAnimationFirst);
    return animating_;
}

// ---- old firmware and its images --------------------------------------------------------------

void ImageReplacePage::OpenOldFirmware() {
    if (RefusedWhileAnimating()) return;
    ReleaseUnpackedImages();
    {
        const QSignalBlocker blockList(ui_->oldImageList);
        const QSignalBlocker blockCombo(ui_->uiCombo);
        ui_->oldImageList->clear();
        ui_->uiCombo->clear();
    }
    HideOldImage();
    std::vector<std::filesystem::path> chosen =
        services_.prompter.PickFiles(ChooserText(1077, "DIALOG", kOpenOldTitle),
                                     ChooserText(1077, "FILTER", kOpenOldFilter), false, false);
    if (chosen.empty()) {
        ClearProperties();
        currentImage_ = 0;
        return;
    }
    const std::filesystem::path path = chosen.front();
    if (path.empty()) {
        services_.prompter.Show(kOldPathEmpty);
        return;
    }
    ui_->oldFirmwareEdit->setText(QStringFromPath(path));
    ChooseBaseName(session_, services_.clock.TickCount());
    currentImage_ = 0;
    if (!qirvo::OpenOldFirmware(session_, path, services_.prompter)) return;
    const uint32_t given = LimitUiCountToSlots(session_);
    if (given > kMaxUiResources) {
        services_.prompter.Show(services_.Msgs().Text(msg::kUiCountLimited));
    }
    {
        const QSignalBlocker block(ui_->uiCombo);
        for (uint32_t r = 1; r <= std::min(given, kMaxUiResources); ++r)
            ui_->uiCombo->addItem(QString::number(r));
        ui_->uiCombo->setCurrentIndex(ui_->uiCombo->count() > 0 ? 0 : -1);
    }
    SelectUiResource();
}

void ImageReplacePage::SelectUiResource() {
    if (animating_) Stop();
    ui_->playButton->setEnabled(false);
    ui_->stopButton->setEnabled(false);
    // The images of the resource shown before go; the next set gets a name of its own, so the
    // deletion never meets it.
    if (ImagesPending()) {
        ReleaseUnpackedImages();
        ChooseBaseName(session_, services_.clock.TickCount());
    }
    {
        const QSignalBlocker block(ui_->oldImageList);
        ui_->oldImageList->clear();
    }
    nextDoubleClickIsEnd_ = false;
    const int r = ui_->uiCombo->currentIndex();
    if (r >= 0) {
        if (ExtractUiImages(session_, static_cast<uint32_t>(r), services_.prompter) != 1) {
            // What was unpacked before the failure goes too.
            ReleaseUnpackedImages();
            services_.prompter.Show(kReadImagesError);
        } else {
            const QSignalBlocker block(ui_->oldImageList);
            for (size_t i = 0; i < session_.oldImageNames.size(); ++i) {
                const ImageSize& size = session_.imageSizeTable[i];
                auto* item = new QListWidgetItem(
                    QStringLiteral("%1: %2×%3").arg(i + 1).arg(size.width).arg(size.height));
                item->setData(kNameRole, FromUtf8(session_.oldImageNames[i]));
                ui_->oldImageList->addItem(item);
            }
            if (ui_->oldImageList->count() > 0) ui_->oldImageList->setCurrentRow(0);
            services_.prompter.ShowMessage(kReadImagesDone, std::string(),
                                           MessageIcon::Information);
            ui_->playButton->setEnabled(true);
            ui_->stopButton->setEnabled(true);
        }
    }
    if (ui_->oldImageList->count() > 0) {
        currentImage_ = 0;
        DrawOldImage(0, QString::fromLatin1(kTrueColorAfterUnpack));
    }
}

bool ImageReplacePage::DrawOldImage(int index, const QString& colourText) {
    if (index < 0 || static_cast<size_t>(index) >= session_.oldImageNames.size()) return false;
    const ImageSize size = session_.imageSizeTable[static_cast<size_t>(index)];
    std::optional<ExtractedImage> image =
        ReadExtractedImage(ExtractedImagePath(session_.oldImageNames[static_cast<size_t>(index)]),
                           size.width, size.height, false, services_.prompter);
    if (!image) return false;
    ui_->drawArea->setVisible(true);
    drawnImage_ = ToImage(*image, palette().color(QPalette::Window));
    QPixmap pixmap = QPixmap::fromImage(drawnImage_);
    if (pixmap.width() > kDrawAreaSide || pixmap.height() > kDrawAreaSide) {
        pixmap = pixmap.scaled(kDrawAreaSide, kDrawAreaSide, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    }
    ui_->oldImageView->setPixmap(pixmap);
    ui_->widthValue->setText(QString::number(size.width));
    ui_->heightValue->setText(QString::number(size.height));
    ui_->bitCountValue->setText(QString::fromLatin1(kBitCount));
    ui_->colourValue->setText(colourText);
    return true;
}

void ImageReplacePage::ClearProperties() {
    for (QLabel* label : {ui_->widthValue, ui_->heightValue, ui_->bitCountValue, ui_->colourValue})
        label->clear();
}

void ImageReplacePage::HideOldImage() {
    ui_->drawArea->setVisible(false);
    ui_->oldImageView->clear();
    drawnImage_ = QImage();
}

void ImageReplacePage::ShowSelectedOldImage() {
    currentImage_ = ui_->oldImageList->currentRow();
    if (currentImage_ < 0) return;
    DrawOldImage(currentImage_, ColourText());
}

void ImageReplacePage::OldImageDoubleClicked() {
    if (nextDoubleClickIsEnd_) {
        SelectEnd();
    } else {
        SelectStart();
    }
    nextDoubleClickIsEnd_ = !nextDoubleClickIsEnd_;
}

void ImageReplacePage::Play() {
    if (ui_->oldImageList->count() == 0) {
        services_.prompter.Show(kSelectOldFirst);
        return;
    }
    animating_ = true;
    animationTimer_->start();
}

void ImageReplacePage::Stop() {
    // Without an animation there is nothing to stop: the selection stays where the user put it.
    if (!animating_) return;
    animationTimer_->stop();
    animating_ = false;
    // The image shown last (the one before the next) becomes the selection, without drawing.
    const QSignalBlocker block(ui_->oldImageList);
    ui_->oldImageList->setCurrentRow(currentImage_ - 1);
}

void ImageReplacePage::AnimationStep() {
    if (!animating_) return;
    const int count = static_cast<int>(session_.oldImageNames.size());
    if (count == 0) {
        Stop();
        return;
    }
    if (currentImage_ < 0 || currentImage_ >= count) currentImage_ = 0;
    if (!DrawOldImage(currentImage_, ColourText())) {
        // One box, not one every 300 ms while it is open.
        Stop();
        services_.prompter.Show(msg::kOpenBmpFileError);
        return;
    }
    ++currentImage_;
}

void ImageReplacePage::SelectStart() {
    QListWidgetItem* item = ui_->oldImageList->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    SetNumber(ui_->startEdit, static_cast<uint32_t>(ui_->oldImageList->row(item)) + 1);
}

void ImageReplacePage::SelectEnd() {
    QListWidgetItem* item = ui_->oldImageList->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    const uint32_t end = static_cast<uint32_t>(ui_->oldImageList->row(item)) + 1;
    if (end < NumberOf(ui_->startEdit)) {
        services_.prompter.Show(kEndBeforeStart);
        SetNumber(ui_->startEdit, 0);
        SetNumber(ui_->endEdit, 0);
        return;
    }
    SetNumber(ui_->endEdit, end);
}

void ImageReplacePage::ReleaseUnpackedImages() {
    if (ImagesPending()) {
        deleter_->Start(session_.baseName, static_cast<uint32_t>(session_.oldImageNames.size()));
    }
    session_.oldImageNames.clear();
    session_.imageSizeTable.clear();
    session_.imageCount = 0;
}

// ---- new images -------------------------------------------------------------------------------

void ImageReplacePage::OpenNewImages() {
    if (RefusedWhileAnimating()) return;
    {
        const QSignalBlocker block(ui_->newImageList);
        ui_->newImageList->clear();
    }
    std::vector<std::filesystem::path> chosen =
        services_.prompter.PickFiles(ChooserText(1072, "DIALOG", kOpenNewTitle),
                                     ChooserText(1072, "FILTER", kOpenNewFilter), true, false);
    if (chosen.empty()) {
        HidePreview();
        return;
    }
    // One ".cfg" file (in either case, as the tool's own exports name it ".CFG") is a list.
    const std::string extension = chosen.front().extension().string();
    if (chosen.size() == 1 && QString::fromStdString(extension).compare(QStringLiteral(".cfg"),
                                                                        Qt::CaseInsensitive) == 0) {
        configMode_ = true;
        configPath_ = chosen.front();
        if (std::optional<ImageList> list = ReadImageList(configPath_, services_.prompter)) {
            newImageDir_ = list->folder;
            FillNewImageList(list->names);
        }
    } else {
        configMode_ = false;
        AddPickedImages(chosen);
    }
    if (ui_->newImageList->count() > 0) {
        SelectNewImage(0);
    } else {
        HidePreview();
    }
}

void ImageReplacePage::FillNewImageList(const std::vector<std::string>& names) {
    const QSignalBlocker block(ui_->newImageList);
    for (const std::string& name : names) ui_->newImageList->addItem(FromUtf8(name));
}

void ImageReplacePage::AddPickedImages(const std::vector<std::filesystem::path>& files) {
    const QSignalBlocker block(ui_->newImageList);
    for (const std::filesystem::path& file : files) {
        const QString name = QStringFromPath(file.filename());
        bool listed = false;
        for (int i = 0; i < ui_->newImageList->count() && !listed; ++i)
            listed = ui_->newImageList->item(i)->text().startsWith(name, Qt::CaseInsensitive);
        if (listed) {
            services_.prompter.Show(kAlreadyListed);
        } else {
            ui_->newImageList->addItem(name);
        }
    }
    newImageDir_ = files.back().parent_path();
}

void ImageReplacePage::HidePreview() {
    ui_->previewBitmap->clear();
    ui_->previewBitmap->setVisible(false);
    ui_->previewName->clear();
    ui_->previewName->setVisible(false);
}

void ImageReplacePage::SelectNewImage(int row) {
    {
        const QSignalBlocker block(ui_->newImageList);
        ui_->newImageList->setCurrentRow(row);
    }
    PreviewNewImage(row);
}

void ImageReplacePage::PreviewNewImage(int row) {
    QListWidgetItem* item = ui_->newImageList->item(row);
    if (item == nullptr) {
        HidePreview();
        return;
    }
    ui_->previewBitmap->setVisible(true);
    ui_->previewName->setVisible(true);
    const std::filesystem::path file = newImageDir_ / PathFromQString(item->text());
    QImage image(QStringFromPath(file));
    if (image.isNull()) {
        ui_->previewBitmap->clear();
    } else {
        ui_->previewBitmap->setPixmap(QPixmap::fromImage(image));  // at its natural size
    }
    ui_->previewName->setText(item->text());
}

void ImageReplacePage::MoveNewImageUp() {
    const int row = ui_->newImageList->currentRow();
    if (row <= 0) return;
    QListWidgetItem* item;
    {
        const QSignalBlocker block(ui_->newImageList);
        item = ui_->newImageList->takeItem(row);
        ui_->newImageList->insertItem(row - 1, item);
    }
    SelectNewImage(row - 1);
}

void ImageReplacePage::MoveNewImageDown() {
    const int row = ui_->newImageList->currentRow();
    if (row < 0 || row + 1 >= ui_->newImageList->count()) return;
    {
        const QSignalBlocker block(ui_->newImageList);
        QListWidgetItem* item = ui_->newImageList->takeItem(row);
        ui_->newImageList->insertItem(row + 1, item);
    }
    SelectNewImage(row + 1);
}

void ImageReplacePage::RemoveNewImage() {
    const int row = ui_->newImageList->currentRow();
    if (row < 0) return;
    {
        const QSignalBlocker block(ui_->newImageList);
        delete ui_->newImageList->takeItem(row);
    }
    SelectNewImage(std::min(row, ui_->newImageList->count() - 1));
}

// ---- the new firmware and the replacement -----------------------------------------------------

void ImageReplacePage::SaveNewFirmwareAs() {
    if (RefusedWhileAnimating()) return;
    std::vector<std::filesystem::path> chosen =
        services_.prompter.PickFiles(ChooserText(1088, "DIALOG", kSaveNewTitle),
                                     ChooserText(1088, "FILTER", kSaveNewFilter), false, true);
    if (chosen.empty()) return;
    ui_->newFirmwareEdit->setText(QStringFromPath(NewFirmwarePathFor(chosen.front())));
    SetNumber(ui_->startEdit, 0);
    SetNumber(ui_->endEdit, 0);
}

void ImageReplacePage::Replace() {
    if (runner_->Busy()) return;
    if (RefusedWhileAnimating()) return;
    ReplaceRequest request;
    request.resource = static_cast<uint32_t>(std::max(ui_->uiCombo->currentIndex(), 0));
    request.start = NumberOf(ui_->startEdit);
    request.end = NumberOf(ui_->endEdit);
    request.screenWidth = NumberOf(ui_->screenWidthEdit);
    request.screenHeight = NumberOf(ui_->screenHeightEdit);
    request.newFirmwarePath = PathFromQString(ui_->newFirmwareEdit->text());
    for (int i = 0; i < ui_->newImageList->count(); ++i) {
        const std::string name = ui_->newImageList->item(i)->text().toStdString();
        request.newImages.push_back({name, newImageDir_ / PathFromQString(FromUtf8(name))});
    }
    const bool checked = CheckReplaceRequest(request, session_, configMode_, services_.prompter);
    // A list without a chosen range takes every image; the fields show it.
    SetNumber(ui_->startEdit, request.start);
    SetNumber(ui_->endEdit, request.end);
    if (!checked) return;
    if (!services_.prompter.AskOkCancel(msg::kAskUpdate, std::string(), MessageIcon::Question))
        return;

    SetControlsEnabled(false);
    ui_->replaceProgress->setValue(0);
    replacing_ = std::make_shared<UiEditSession>(session_);
    ProgressCallback progress =
        runner_->Progress([bar = ui_->replaceProgress](int percent) { bar->setValue(percent); });
    runner_->Start([session = replacing_, request = std::move(request),
                    &prompter = services_.prompter, progress]() {
        return WriteReplacedFirmware(*session, request, prompter, progress) ? 1 : 0;
    });
}

void ImageReplacePage::ReplaceEnded(int result) {
    // The worker is done with its copy: what it deleted is gone, what is left is still ours.
    if (replacing_) session_ = *replacing_;
    replacing_.reset();
    const bool succeeded = result == 1;
    if (succeeded) {
        ui_->replaceProgress->setValue(100);
        services_.prompter.ShowMessage(msg::kImageUpdateSuccess, std::string(),
                                       MessageIcon::Information);
    } else {
        services_.prompter.Show(msg::kUpdateFailed);
    }
    ResetPage();
    SetControlsEnabled(true);
    Q_EMIT ReplaceFinished(succeeded);
}

void ImageReplacePage::ResetPage() {
    // Unpacked files left by a failure go as well, so the next image opens as the first did.
    ReleaseUnpackedImages();
    {
        const QSignalBlocker blockOld(ui_->oldImageList);
        const QSignalBlocker blockNew(ui_->newImageList);
        const QSignalBlocker blockCombo(ui_->uiCombo);
        ui_->oldImageList->clear();
        ui_->newImageList->clear();
        ui_->uiCombo->clear();
    }
    currentImage_ = 0;
    HidePreview();
    HideOldImage();
    ClearProperties();
    ui_->replaceProgress->setValue(0);
    for (QLineEdit* edit : {ui_->startEdit, ui_->endEdit, ui_->screenWidthEdit,
                            ui_->screenHeightEdit, ui_->oldFirmwareEdit, ui_->newFirmwareEdit}) {
        edit->clear();
    }
    session_.oldFirmwarePath.clear();
    session_.header.fill(0);
    ui_->playButton->setEnabled(false);
    ui_->stopButton->setEnabled(false);
}

void ImageReplacePage::SetControlsEnabled(bool enabled) {
    for (QWidget* child : ui_->scrollContent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != ui_->replaceProgress) child->setEnabled(enabled);
    }
}

}  // namespace qirvo
