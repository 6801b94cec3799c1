/*
 * Browses the images of one UI resource of an old image and picks the run to replace.
 * OpenOldFirmware opens the image into session_ through the core, lists its resource numbers and
 * calls SelectUiResource. SelectUiResource unpacks the chosen resource into files named from
 * session_.baseName, lists them and draws the first. Drawing always reads an unpacked file back
 * through DrawOldImage. The timer's AnimationStep walks currentImage_ over the same files. A set
 * that is no longer shown goes to deleter_, which deletes it in the background; Leave and
 * WaitForDeletions wait for those deletions to end.
 */
#include "pages/image_replace/old_image_browser.h"

#include <QPixmap>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>

#include "config/message_ids.h"
#include "config/messages.h"
#include "kit/qt_prompter.h"
#include "pages/image_replace/replace_fields.h"
#include "ui_image_replace_page.h"

namespace qirvo {

namespace {

using replace_page::ChooserText;
using replace_page::NumberOf;
using replace_page::SetNumber;

// The browser's own fixed messages (those of the file operations are in editor_messages.h).
constexpr const char* kStopAnimationFirst = "Please Stop Animation First!";
constexpr const char* kOldPathEmpty = "Old Firmware Path is empty, Error!";
constexpr const char* kReadImagesError = "Read Imags From Firmware Error!";
constexpr const char* kReadImagesDone = "Read Images From Firmware Successfully! ";
constexpr const char* kSelectOldFirst = "Please Select OldFirmware First";
constexpr const char* kEndBeforeStart = "不可设定为结束图片比起始图片小。";
// The colour kind shown right after a resource was unpacked, and the built-in one shown for a
// picked or animated image (the language file's text of 1104 replaces the latter).
constexpr const char* kTrueColorAfterUnpack = "TrueColor";
constexpr const char* kTrueColorBuiltIn = "真彩色";
constexpr const char* kBitCount = "24";

constexpr int kNameRole = Qt::UserRole;  // the entry's own name in the old-image list

// An unpacked image as a picture: rows of red, green, blue; pixels missing from a file that
// ended early stay in the background colour.
QImage ToImage(const ExtractedImage& image, const QColor& background) {
    // A zero width or height gives a null image, which draws as nothing.
    if (image.width == 0 || image.height == 0) return QImage();
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    // A null result means the picture could not be allocated, and it is returned as it is.
    if (out.isNull()) return out;
    out.fill(background);
    // Rows are packed three bytes a pixel with no padding. A 10-pixel row takes 30 bytes, and row
    // y starts at y*30.
    const size_t rowBytes = size_t{image.width} * 3;
    for (uint32_t y = 0; y < image.height; ++y) {
        size_t first = y * rowBytes;
        // A short buffer ends the copy early. For 10×4 with 100 bytes, rows 0–2 are copied whole,
        // row 3 gets its first 10 bytes (about 3 pixels), and the rest keeps the background.
        if (first >= image.rgb.size()) break;
        size_t take = std::min(rowBytes, image.rgb.size() - first);
        std::copy_n(image.rgb.data() + first, take, out.scanLine(static_cast<int>(y)));
    }
    return out;
}

}  // namespace

OldImageBrowser::OldImageBrowser(Ui::ImageReplacePage& ui, const PageServices& services,
                                 QWidget* page)
    : ui_(ui),
      services_(services),
      page_(page),
      animationTimer_(new QTimer(this)),
      deleter_(std::make_unique<ImageSetDeleter>()) {
    // The page opens images through its button only: the header it read belongs to that path.
    ui_.oldFirmwareEdit->setReadOnly(true);
    // A fixed square keeps the layout steady whatever the image size. DrawOldImage scales larger
    // images down to fit it.
    ui_.oldImageView->setFixedSize(kDrawAreaSide, kDrawAreaSide);
    HideOldImage();
    ClearProperties();
    ui_.uiCombo->clear();
    // Play and Stop stay off until a resource has been unpacked.
    ui_.playButton->setEnabled(false);
    ui_.stopButton->setEnabled(false);
    animationTimer_->setInterval(kAnimationPeriodMs);

    connect(animationTimer_, &QTimer::timeout, this, &OldImageBrowser::AnimationStep);
    connect(ui_.openOldButton, &QPushButton::clicked, this, &OldImageBrowser::OpenOldFirmware);
    connect(ui_.uiCombo, &QComboBox::currentIndexChanged, this, &OldImageBrowser::SelectUiResource);
    connect(ui_.oldImageList, &QListWidget::currentRowChanged, this,
            &OldImageBrowser::ShowSelectedOldImage);
    connect(ui_.oldImageList, &QListWidget::itemDoubleClicked, this,
            &OldImageBrowser::OldImageDoubleClicked);
    connect(ui_.playButton, &QPushButton::clicked, this, &OldImageBrowser::Play);
    connect(ui_.stopButton, &QPushButton::clicked, this, &OldImageBrowser::Stop);
    connect(ui_.pickStartButton, &QPushButton::clicked, this, &OldImageBrowser::SelectStart);
    connect(ui_.pickEndButton, &QPushButton::clicked, this, &OldImageBrowser::SelectEnd);
}

OldImageBrowser::~OldImageBrowser() = default;

void OldImageBrowser::Leave(bool replacementRunning) {
    animationTimer_->stop();
    // Closing the program leaves no unpacked file behind. A replacement still running owns its
    // copy of the set (and deletes it when it succeeds); the private folder goes at exit.
    if (!replacementRunning && ImagesPending()) {
        DeleteExtractedImages(session_.baseName,
                              static_cast<uint32_t>(session_.oldImageNames.size()));
    }
    deleter_->WaitAll();
}

void OldImageBrowser::WaitForDeletions() {
    deleter_->WaitAll();
}

QString OldImageBrowser::ColourText() const {
    return QString::fromStdString(services_.Msgs().Optional("IDD133_1104", kTrueColorBuiltIn));
}

bool OldImageBrowser::RefusedWhileAnimating() {
    if (animating_) services_.prompter.Show(kStopAnimationFirst);
    return animating_;
}

void OldImageBrowser::OpenOldFirmware() {
    if (RefusedWhileAnimating()) return;
    // The previous set goes to the deleter before the lists are cleared, because
    // ReleaseUnpackedImages needs the names count.
    ReleaseUnpackedImages();
    {
        // Blocking both widgets keeps clearing them from starting SelectUiResource or
        // ShowSelectedOldImage on an empty session.
        const QSignalBlocker blockList(ui_.oldImageList);
        const QSignalBlocker blockCombo(ui_.uiCombo);
        ui_.oldImageList->clear();
        ui_.uiCombo->clear();
    }
    HideOldImage();
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        ChooserText(services_, 1077, "DIALOG", kOpenOldTitle),
        ChooserText(services_, 1077, "FILTER", kOpenOldFilter), false, false);
    // On cancel the path field keeps its text, but the properties and the animation position are
    // reset.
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
    ui_.oldFirmwareEdit->setText(QStringFromPath(path));
    // A new base name from the tick count keeps the coming set's files apart from any set still
    // being deleted.
    ChooseBaseName(session_, services_.clock.TickCount());
    currentImage_ = 0;
    // When the core cannot open the file, the combo stays empty and nothing is unpacked.
    if (!qirvo::OpenOldFirmware(session_, path, services_.prompter)) return;
    const uint32_t given = LimitUiCountToSlots(session_);
    // A resource count above kMaxUiResources is reported, and only the first kMaxUiResources are
    // listed.
    if (given > kMaxUiResources) {
        services_.prompter.Show(services_.Msgs().Text(msg::kUiCountLimited));
    }
    {
        const QSignalBlocker block(ui_.uiCombo);
        // The combo shows resource numbers from 1. SelectUiResource passes its 0-based index to
        // the core.
        for (uint32_t r = 1; r <= std::min(given, kMaxUiResources); ++r)
            ui_.uiCombo->addItem(QString::number(r));
        ui_.uiCombo->setCurrentIndex(ui_.uiCombo->count() > 0 ? 0 : -1);
    }
    // This is called directly because the combo's signal was blocked while it was filled.
    SelectUiResource();
}

void OldImageBrowser::SelectUiResource() {
    // Stop runs first, so the timer never draws from a set that is being replaced.
    if (animating_) Stop();
    ui_.playButton->setEnabled(false);
    ui_.stopButton->setEnabled(false);
    // The images of the resource shown before go; the next set gets a name of its own, so the
    // deletion never meets it.
    if (ImagesPending()) {
        ReleaseUnpackedImages();
        ChooseBaseName(session_, services_.clock.TickCount());
    }
    {
        const QSignalBlocker block(ui_.oldImageList);
        ui_.oldImageList->clear();
    }
    nextDoubleClickIsEnd_ = false;
    const int r = ui_.uiCombo->currentIndex();
    if (r >= 0) {
        // The core reports success as exactly 1. Any other value counts as failure.
        if (ExtractUiImages(session_, static_cast<uint32_t>(r), services_.prompter) != 1) {
            // What was unpacked before the failure goes too.
            ReleaseUnpackedImages();
            services_.prompter.Show(kReadImagesError);
        } else {
            const QSignalBlocker block(ui_.oldImageList);
            for (size_t i = 0; i < session_.oldImageNames.size(); ++i) {
                const ImageSize& size = session_.imageSizeTable[i];
                auto* item = new QListWidgetItem(
                    QStringLiteral("%1: %2×%3").arg(i + 1).arg(size.width).arg(size.height));
                item->setData(kNameRole, QString::fromStdString(session_.oldImageNames[i]));
                ui_.oldImageList->addItem(item);
            }
            // The row is set with signals blocked, so the first image is drawn only once, below,
            // with the after-unpack colour text.
            if (ui_.oldImageList->count() > 0) ui_.oldImageList->setCurrentRow(0);
            services_.prompter.ShowMessage(kReadImagesDone, std::string(),
                                           MessageIcon::Information);
            ui_.playButton->setEnabled(true);
            ui_.stopButton->setEnabled(true);
        }
    }
    // The list only has rows after a successful unpack. After a failure nothing is drawn, and any
    // earlier drawing was already hidden.
    if (ui_.oldImageList->count() > 0) {
        currentImage_ = 0;
        DrawOldImage(0, QString::fromLatin1(kTrueColorAfterUnpack));
    }
}

bool OldImageBrowser::DrawOldImage(int index, const QString& colourText) {
    // Out-of-range indexes, including -1, return false without touching the view.
    if (index < 0 || static_cast<size_t>(index) >= session_.oldImageNames.size()) return false;
    const ImageSize size = session_.imageSizeTable[static_cast<size_t>(index)];
    std::optional<ExtractedImage> image =
        ReadExtractedImage(ExtractedImagePath(session_.oldImageNames[static_cast<size_t>(index)]),
                           size.width, size.height, false, services_.prompter);
    if (!image) return false;
    ui_.drawArea->setVisible(true);
    // Pixels a short file lacks take the page's window colour, so they blend into the form.
    drawnImage_ = ToImage(*image, page_->palette().color(QPalette::Window));
    QPixmap pixmap = QPixmap::fromImage(drawnImage_);
    // Only larger images are scaled, keeping their aspect ratio: 440×110 becomes 220×55. Smaller
    // ones are drawn at their own size.
    if (pixmap.width() > kDrawAreaSide || pixmap.height() > kDrawAreaSide) {
        pixmap = pixmap.scaled(kDrawAreaSide, kDrawAreaSide, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    }
    ui_.oldImageView->setPixmap(pixmap);
    ui_.widthValue->setText(QString::number(size.width));
    ui_.heightValue->setText(QString::number(size.height));
    ui_.bitCountValue->setText(QString::fromLatin1(kBitCount));
    ui_.colourValue->setText(colourText);
    return true;
}

void OldImageBrowser::ClearProperties() {
    for (QLabel* label : {ui_.widthValue, ui_.heightValue, ui_.bitCountValue, ui_.colourValue})
        label->clear();
}

void OldImageBrowser::HideOldImage() {
    ui_.drawArea->setVisible(false);
    ui_.oldImageView->clear();
    drawnImage_ = QImage();
}

void OldImageBrowser::ShowSelectedOldImage() {
    // currentImage_ follows the selection, even to -1, so Play continues from the picked image.
    currentImage_ = ui_.oldImageList->currentRow();
    if (currentImage_ < 0) return;
    DrawOldImage(currentImage_, ColourText());
}

void OldImageBrowser::OldImageDoubleClicked() {
    if (nextDoubleClickIsEnd_) {
        SelectEnd();
    } else {
        SelectStart();
    }
    // The flag flips on every double click, even when SelectStart or SelectEnd did nothing because
    // no item was selected.
    nextDoubleClickIsEnd_ = !nextDoubleClickIsEnd_;
}

void OldImageBrowser::Play() {
    if (ui_.oldImageList->count() == 0) {
        services_.prompter.Show(kSelectOldFirst);
        return;
    }
    animating_ = true;
    // The first tick comes after kAnimationPeriodMs. It draws currentImage_, so the animation
    // starts at the selected image.
    animationTimer_->start();
}

void OldImageBrowser::Stop() {
    // Without an animation there is nothing to stop: the selection stays where the user put it.
    if (!animating_) return;
    animationTimer_->stop();
    animating_ = false;
    // The image shown last (the one before the next) becomes the selection, without drawing.
    const QSignalBlocker block(ui_.oldImageList);
    // currentImage_ already points past the last image drawn. After showing index 4 it is 5, and
    // row 4 becomes selected. Stopping before any tick gives -1, which leaves no current row.
    ui_.oldImageList->setCurrentRow(currentImage_ - 1);
}

void OldImageBrowser::AnimationStep() {
    if (!animating_) return;
    const int count = static_cast<int>(session_.oldImageNames.size());
    if (count == 0) {
        Stop();
        return;
    }
    // Past the last image the animation wraps. With 5 images, the tick after index 4 draws index
    // 0.
    if (currentImage_ < 0 || currentImage_ >= count) currentImage_ = 0;
    if (!DrawOldImage(currentImage_, ColourText())) {
        // One box, not one every 300 ms while it is open.
        Stop();
        services_.prompter.Show(msg::kOpenBmpFileError);
        return;
    }
    ++currentImage_;
}

void OldImageBrowser::SelectStart() {
    QListWidgetItem* item = ui_.oldImageList->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    // The start field holds the 1-based number of the selected row.
    SetNumber(ui_.startEdit, static_cast<uint32_t>(ui_.oldImageList->row(item)) + 1);
}

void OldImageBrowser::SelectEnd() {
    QListWidgetItem* item = ui_.oldImageList->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    const uint32_t end = static_cast<uint32_t>(ui_.oldImageList->row(item)) + 1;
    // An unset start of 0 accepts any end. An end below the start (start 5, end row 2 giving 3)
    // clears both fields instead.
    if (end < NumberOf(ui_.startEdit)) {
        services_.prompter.Show(kEndBeforeStart);
        SetNumber(ui_.startEdit, 0);
        SetNumber(ui_.endEdit, 0);
        return;
    }
    SetNumber(ui_.endEdit, end);
}

void OldImageBrowser::ReleaseUnpackedImages() {
    if (ImagesPending()) {
        // The deleter gets the base name and the count, and works from those alone. The session
        // can therefore forget the names at once, and ImagesPending becomes false.
        deleter_->Start(session_.baseName, static_cast<uint32_t>(session_.oldImageNames.size()));
    }
    session_.oldImageNames.clear();
    session_.imageSizeTable.clear();
    session_.imageCount = 0;
}

void OldImageBrowser::Reset() {
    // Unpacked files left by a failure go as well, so the next image opens as the first did.
    ReleaseUnpackedImages();
    {
        const QSignalBlocker blockOld(ui_.oldImageList);
        const QSignalBlocker blockCombo(ui_.uiCombo);
        ui_.oldImageList->clear();
        ui_.uiCombo->clear();
    }
    currentImage_ = 0;
    HideOldImage();
    ClearProperties();
    ui_.oldFirmwareEdit->clear();
    session_.oldFirmwarePath.clear();
    // The header read from the closed image is zeroed along with its path.
    session_.header.fill(0);
    ui_.playButton->setEnabled(false);
    ui_.stopButton->setEnabled(false);
}

}  // namespace qirvo
