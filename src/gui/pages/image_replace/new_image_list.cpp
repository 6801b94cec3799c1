/*
 * Keeps the replacement-order list of new images. OpenNewImages empties the list and then either
 * reads a ".CFG" list through the core or adds the picked files. Each entry's text is a path
 * relative to newImageDir_, and Images() joins the two for the replacement. Every change to the
 * list blocks its signals and then calls SelectNewImage, so the preview is redrawn exactly once,
 * and only for the row that ends up current.
 */
#include "pages/image_replace/new_image_list.h"

#include <QImage>
#include <QPixmap>
#include <QSignalBlocker>
#include <utility>

#include "editors/image_replace_core.h"
#include "kit/qt_prompter.h"
#include "pages/image_replace/replace_fields.h"
#include "ui_image_replace_page.h"

namespace qirvo {

namespace {

using replace_page::ChooserText;

constexpr const char* kAlreadyListed = "The file has been in the leist!";

}  // namespace

NewImageList::NewImageList(Ui::ImageReplacePage& ui, const PageServices& services,
                           std::function<bool()> refusedWhileAnimating)
    : ui_(ui), services_(services), refusedWhileAnimating_(std::move(refusedWhileAnimating)) {
    HidePreview();
    connect(ui_.openNewButton, &QPushButton::clicked, this, &NewImageList::OpenNewImages);
    connect(ui_.newImageList, &QListWidget::currentRowChanged, this,
            &NewImageList::PreviewNewImage);
    connect(ui_.moveUpButton, &QPushButton::clicked, this, &NewImageList::MoveNewImageUp);
    connect(ui_.moveDownButton, &QPushButton::clicked, this, &NewImageList::MoveNewImageDown);
    connect(ui_.removeButton, &QPushButton::clicked, this, &NewImageList::RemoveNewImage);
}

std::vector<NewImage> NewImageList::Images() const {
    std::vector<NewImage> images;
    for (int i = 0; i < ui_.newImageList->count(); ++i) {
        const std::string name = ui_.newImageList->item(i)->text().toStdString();
        // Each entry becomes its shown text plus newImageDir_/text. A ".CFG" list's names may
        // therefore hold subfolders of the list's folder.
        images.push_back({name, newImageDir_ / PathFromQString(QString::fromStdString(name))});
    }
    return images;
}

void NewImageList::Reset() {
    {
        const QSignalBlocker block(ui_.newImageList);
        ui_.newImageList->clear();
    }
    HidePreview();
}

void NewImageList::OpenNewImages() {
    // The callback has already shown its own message when it refuses, so this returns silently.
    // The current list is kept.
    if (refusedWhileAnimating_()) return;
    {
        // The old list goes before the chooser opens, so cancelling leaves an empty list rather
        // than the previous one.
        const QSignalBlocker block(ui_.newImageList);
        ui_.newImageList->clear();
    }
    std::vector<std::filesystem::path> chosen = services_.prompter.PickFiles(
        ChooserText(services_, 1072, "DIALOG", kOpenNewTitle),
        ChooserText(services_, 1072, "FILTER", kOpenNewFilter), true, false);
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
        // When the list file cannot be read, the list stays empty and the preview is hidden below.
        // configMode_ stays true even then.
        if (std::optional<ImageList> list = ReadImageList(configPath_, services_.prompter)) {
            newImageDir_ = list->folder;
            FillNewImageList(list->names);
        }
    } else {
        configMode_ = false;
        AddPickedImages(chosen);
    }
    // Row 0 is selected through SelectNewImage because currentRowChanged was blocked while the
    // list was filled.
    if (ui_.newImageList->count() > 0) {
        SelectNewImage(0);
    } else {
        HidePreview();
    }
}

void NewImageList::FillNewImageList(const std::vector<std::string>& names) {
    const QSignalBlocker block(ui_.newImageList);
    for (const std::string& name : names) ui_.newImageList->addItem(QString::fromStdString(name));
}

void NewImageList::AddPickedImages(const std::vector<std::filesystem::path>& files) {
    const QSignalBlocker block(ui_.newImageList);
    for (const std::filesystem::path& file : files) {
        const QString name = QStringFromPath(file.filename());
        bool listed = false;
        for (int i = 0; i < ui_.newImageList->count() && !listed; ++i)
            listed = ui_.newImageList->item(i)->text().startsWith(name, Qt::CaseInsensitive);
        if (listed) {
            services_.prompter.Show(kAlreadyListed);
        } else {
            ui_.newImageList->addItem(name);
        }
    }
    // Every entry is resolved against the folder of the last picked file. The caller only gets
    // here with at least one file.
    newImageDir_ = files.back().parent_path();
}

void NewImageList::HidePreview() {
    ui_.previewBitmap->clear();
    ui_.previewBitmap->setVisible(false);
    ui_.previewName->clear();
    ui_.previewName->setVisible(false);
}

// Setting the row with signals blocked and then previewing by hand draws the preview once, even
// when the current row number does not change, as after a move.
void NewImageList::SelectNewImage(int row) {
    {
        const QSignalBlocker block(ui_.newImageList);
        ui_.newImageList->setCurrentRow(row);
    }
    PreviewNewImage(row);
}

void NewImageList::PreviewNewImage(int row) {
    QListWidgetItem* item = ui_.newImageList->item(row);
    if (item == nullptr) {
        HidePreview();
        return;
    }
    ui_.previewBitmap->setVisible(true);
    ui_.previewName->setVisible(true);
    const std::filesystem::path file = newImageDir_ / PathFromQString(item->text());
    QImage image(QStringFromPath(file));
    // An unreadable or missing file gives a blank bitmap, but its name is still shown.
    if (image.isNull()) {
        ui_.previewBitmap->clear();
    } else {
        ui_.previewBitmap->setPixmap(QPixmap::fromImage(image));  // at its natural size
    }
    ui_.previewName->setText(item->text());
}

void NewImageList::MoveNewImageUp() {
    const int row = ui_.newImageList->currentRow();
    // A row of 0 is already the top; -1 means nothing is selected.
    if (row <= 0) return;
    QListWidgetItem* item;
    {
        const QSignalBlocker block(ui_.newImageList);
        item = ui_.newImageList->takeItem(row);
        ui_.newImageList->insertItem(row - 1, item);
    }
    SelectNewImage(row - 1);
}

void NewImageList::MoveNewImageDown() {
    const int row = ui_.newImageList->currentRow();
    // The check covers both no selection and the last row, which cannot go down.
    if (row < 0 || row + 1 >= ui_.newImageList->count()) return;
    {
        const QSignalBlocker block(ui_.newImageList);
        QListWidgetItem* item = ui_.newImageList->takeItem(row);
        ui_.newImageList->insertItem(row + 1, item);
    }
    SelectNewImage(row + 1);
}

void NewImageList::RemoveNewImage() {
    const int row = ui_.newImageList->currentRow();
    if (row < 0) return;
    {
        const QSignalBlocker block(ui_.newImageList);
        delete ui_.newImageList->takeItem(row);
    }
    // The selection stays at the same row, or moves to the new last row. For example, removing row
    // 2 of 3 selects row 1. Removing the only entry gives -1, which hides the preview.
    SelectNewImage(std::min(row, ui_.newImageList->count() - 1));
}

}  // namespace qirvo
