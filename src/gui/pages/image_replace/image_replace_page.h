// The UI image replacement page (dialog 133): open an image, pick one of its UI resources, look
// at its images one by one or as an animation, choose a run of them, give as many new 24-bit BMP
// files (picked, or named in a ".CFG" list), preview them, and write a new image in which the run
// is replaced. The page is three parts on one form: the old-image browser, the new-image list,
// and the page itself (the new image's name, the replacement and its progress). The unpacking
// and the replacement are the core's (ui_resource.h, ui_replace.h), the same functions
// `qirvotool-cli ui` calls; the replacement runs on the page runner.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "kit/page_services.h"

class QShowEvent;

namespace Ui {
class ImageReplacePage;
}

namespace qirvo {

class NewImageList;
class OldImageBrowser;
class PageRunner;
struct UiEditSession;

class ImageReplacePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 133;
    // The chooser's built-in title and filter (IDD133_1088_DIALOG / _FILTER replace them).
    static constexpr const char* kSaveNewTitle = "Save New FirmWare";
    static constexpr const char* kSaveNewFilter = "(*.bin)|*.bin||";

    explicit ImageReplacePage(const PageServices& services, QWidget* parent = nullptr);
    ~ImageReplacePage() override;

    // The new image's path for a chosen one: ".bin" is appended only when the path holds no "."
    // at all (so a "." in a folder name means no extension is added).
    static std::filesystem::path NewFirmwarePathFor(const std::filesystem::path& chosen);

    // True while the replacement runs on the worker.
    bool Busy() const;
    bool Animating() const;
    // True while unpacked image files of this page exist.
    bool ImagesPending() const;
    // The 0-based number of the next image the animation shows.
    int CurrentImage() const;
    // The old image drawn last, at its own size (null when none is drawn).
    const QImage& DrawnImage() const;
    // Waits until the background deletions of unpacked sets have ended.
    void WaitForDeletions();

public Q_SLOTS:
    void OpenOldFirmware();    // 1077
    void Play();               // 1098
    void AnimationStep();      // every tick of the animation timer
    void OpenNewImages();      // 1072
    void SaveNewFirmwareAs();  // 1088
    void Replace();            // 1085

Q_SIGNALS:
    // The replacement has ended, its message was shown and the page was reset.
    void ReplaceFinished(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ReplaceEnded(bool succeeded);
    void ResetPage();
    // Every control but the progress bar.
    void SetControlsEnabled(bool enabled);

    std::unique_ptr<Ui::ImageReplacePage> ui_;
    PageServices services_;
    PageRunner* runner_;  // a child of the page
    // The two other parts of the page; they go before the form's widgets.
    std::unique_ptr<OldImageBrowser> browser_;
    std::unique_ptr<NewImageList> newImages_;
    // The worker's copy of the session while the replacement runs.
    std::shared_ptr<UiEditSession> replacing_;
};

}  // namespace qirvo
