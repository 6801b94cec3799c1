// The old image's side of the UI image replacement page: open an image, pick one of its UI
// resources, look at its images one by one or as an animation, and choose the run to replace
// (start and end). It owns the core's session (the image, its resource and the unpacked image
// files) and hands unpacked sets to a background deletion when they are no longer shown.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <memory>

#include "editors/image_replace_core.h"
#include "kit/page_services.h"

class QTimer;
class QWidget;

namespace Ui {
class ImageReplacePage;
}

namespace qirvo {

class OldImageBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnimationPeriodMs = 300;
    // The side of the square in which old images are drawn; larger ones are scaled down into it.
    static constexpr int kDrawAreaSide = 220;
    static constexpr const char* kOpenOldTitle = "Open Old FirmWare";
    static constexpr const char* kOpenOldFilter = "BIN文件(*.bin)|*.bin||";

    // `ui` is the page's form; `page` the widget whose palette the drawn images take.
    OldImageBrowser(Ui::ImageReplacePage& ui, const PageServices& services, QWidget* page);
    ~OldImageBrowser() override;

    // The page closes: the animation stops, unpacked files go (unless a replacement still
    // running uses them: it deletes them itself), and the deletions are waited for.
    void Leave(bool replacementRunning);

    UiEditSession& Session() { return session_; }
    bool Animating() const { return animating_; }
    bool ImagesPending() const { return !session_.oldImageNames.empty(); }
    int CurrentImage() const { return currentImage_; }
    const QImage& DrawnImage() const { return drawnImage_; }
    void WaitForDeletions();

    // Shows "Please Stop Animation First!" and is true while the animation runs.
    bool RefusedWhileAnimating();
    // Back to the state of a page just opened: nothing open, nothing unpacked or drawn.
    void Reset();

    void OpenOldFirmware();       // 1077
    void SelectUiResource();      // 1106, and at the end of OpenOldFirmware
    void ShowSelectedOldImage();  // 1036
    void Play();                  // 1098
    void Stop();                  // 1097
    void AnimationStep();         // every tick of the animation timer
    void SelectStart();           // 1084
    void SelectEnd();             // 1083
    // A double click takes the image as start, the next one as end.
    void OldImageDoubleClicked();

private:
    // Draws unpacked image `index` into 1041 and shows its properties with `colourText`; false
    // (nothing drawn) when its file cannot be opened.
    bool DrawOldImage(int index, const QString& colourText);
    void ClearProperties();
    void HideOldImage();
    // The colour kind shown for a picked or animated image: the language file's text of 1104.
    QString ColourText() const;
    // Hands the unpacked files to a background deletion; the list and the size table empty.
    void ReleaseUnpackedImages();

    Ui::ImageReplacePage& ui_;
    PageServices services_;
    QWidget* page_;
    QTimer* animationTimer_;  // a child of this object
    std::unique_ptr<ImageSetDeleter> deleter_;
    UiEditSession session_;
    int currentImage_ = 0;
    bool animating_ = false;
    bool nextDoubleClickIsEnd_ = false;
    QImage drawnImage_;
};

}  // namespace qirvo
