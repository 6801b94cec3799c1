// The UI image replacement page (dialog 133): open an image, pick one of its UI resources, look
// at its images one by one or as an animation, choose a run of them, give as many new 24-bit BMP
// files (picked, or named in a ".CFG" list), preview them, and write a new image in which the run
// is replaced. The unpacking and the replacement are the core's (ui_resource.h, ui_replace.h),
// the same functions `qirvotool-cli ui` calls; the replacement runs on the page runner.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "editors/image_replace_core.h"
#include "kit/page_services.h"

class QLineEdit;
class QShowEvent;
class QTimer;

namespace Ui {
class ImageReplacePage;
}

namespace qirvo {

class PageRunner;

class ImageReplacePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 133;
    static constexpr int kAnimationPeriodMs = 300;
    // The side of the square in which old images are drawn; larger ones are scaled down into it.
    static constexpr int kDrawAreaSide = 220;

    // The choosers' built-in titles and filters (IDD133_<button>_DIALOG / _FILTER replace them).
    static constexpr const char* kOpenOldTitle = "Open Old FirmWare";
    static constexpr const char* kOpenOldFilter = "BIN文件(*.bin)|*.bin||";
    static constexpr const char* kOpenNewTitle = "Select New Image";
    static constexpr const char* kOpenNewFilter = "Bmp 文件 (*.bmp)|*.BMP|CFG 文件 (*.cfg)|*.CFG||";
    static constexpr const char* kSaveNewTitle = "Save New FirmWare";
    static constexpr const char* kSaveNewFilter = "(*.bin)|*.bin||";

    explicit ImageReplacePage(const PageServices& services, QWidget* parent = nullptr);
    ~ImageReplacePage() override;

    // The new image's path for a chosen one: ".bin" is appended only when the path holds no "."
    // at all (so a "." in a folder name means no extension is added).
    static std::filesystem::path NewFirmwarePathFor(const std::filesystem::path& chosen);

    bool Animating() const { return animating_; }
    // True while the replacement runs on the worker.
    bool Replacing() const;
    // True while unpacked image files of this page exist.
    bool ImagesPending() const { return !session_.oldImageNames.empty(); }
    // The 0-based number of the next image the animation shows.
    int CurrentImage() const { return currentImage_; }
    // The old image drawn last, at its own size (null when none is drawn).
    const QImage& DrawnImage() const { return drawnImage_; }
    // Waits until the background deletions of unpacked sets have ended.
    void WaitForDeletions();

public Q_SLOTS:
    void OpenOldFirmware();         // 1077
    void SelectUiResource();        // 1106, and at the end of OpenOldFirmware
    void ShowSelectedOldImage();    // 1036
    void Play();                    // 1098
    void Stop();                    // 1097
    void AnimationStep();           // every tick of the animation timer
    void SelectStart();             // 1084
    void SelectEnd();               // 1083
    void OpenNewImages();           // 1072
    void PreviewNewImage(int row);  // 1074
    void MoveNewImageUp();          // 1091
    void MoveNewImageDown();        // 1092
    void RemoveNewImage();          // 1093
    void SaveNewFirmwareAs();       // 1088
    void Replace();                 // 1085

Q_SIGNALS:
    // The replacement has ended, its message was shown and the page was reset.
    void ReplaceFinished(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Draws unpacked image `index` into 1041 and shows its properties with `colourText`; false
    // (nothing drawn) when its file cannot be opened.
    bool DrawOldImage(int index, const QString& colourText);
    void ClearProperties();
    void HideOldImage();
    // The colour kind shown for a picked or animated image: the language file's text of 1104.
    QString ColourText() const;
    // A double click takes the image as start, the next one as end.
    void OldImageDoubleClicked();

    // Hands the unpacked files to a background deletion; the list and the size table empty.
    void ReleaseUnpackedImages();
    void FillNewImageList(const std::vector<std::string>& names);
    void AddPickedImages(const std::vector<std::filesystem::path>& files);
    void HidePreview();
    void SelectNewImage(int row);
    void ReplaceEnded(int result);
    void ResetPage();
    // Every control but the progress bar.
    void SetControlsEnabled(bool enabled);
    // Shows "Please Stop Animation First!" and is true while the animation runs.
    bool RefusedWhileAnimating();

    static uint32_t NumberOf(const QLineEdit* edit);
    static void SetNumber(QLineEdit* edit, uint32_t value);
    std::string ChooserText(int controlId, const char* kind, const char* builtIn) const;

    std::unique_ptr<Ui::ImageReplacePage> ui_;
    PageServices services_;
    PageRunner* runner_;  // a child of the page
    QTimer* animationTimer_;
    std::unique_ptr<ImageSetDeleter> deleter_;

    // The old image, its resource and its unpacked images (the core's session).
    UiEditSession session_;
    // The worker's copy of the session while the replacement runs.
    std::shared_ptr<UiEditSession> replacing_;
    int currentImage_ = 0;
    bool animating_ = false;
    bool nextDoubleClickIsEnd_ = false;
    QImage drawnImage_;

    // The new images: the list's texts, relative to newImageDir_.
    std::filesystem::path newImageDir_;
    std::filesystem::path configPath_;
    bool configMode_ = false;
};

}  // namespace qirvo
