// The system parameter page (dialog 144): open an old image, choose the default parameters a
// player starts with on the lists and the volume slider (or load the ones the image holds), name
// a new image and submit; the new image is written on a worker thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "editors/system_params.h"
#include "kit/page_services.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace Ui {
class SystemParamPage;
}

namespace qirvo {

class PageRunner;

class SystemParamPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 144;
    // Our own button: fills every control from the parameters stored in the old image.
    static constexpr int kLoadValuesId = 1174;

    // The choosers of the two image buttons (their titles and filters can be replaced by the
    // language file's IDD144_1102_DIALOG / _FILTER and IDD144_1104_DIALOG / _FILTER).
    static constexpr const char* kOpenTitle = "Open Old FirmWare";
    static constexpr const char* kOpenFilter = "BIN文件(*.bin)|*.bin||";
    static constexpr const char* kSaveTitle = "Save New FirmWare";
    static constexpr const char* kSaveFilter = "(*.bin)|*.bin||";
    static constexpr const char* kOldPathEmpty = "The old firmware path is empty!";

    explicit SystemParamPage(const PageServices& services, QWidget* parent = nullptr);
    ~SystemParamPage() override;

    // True from Submit's start of the write until the page has shown its outcome.
    bool Busy() const;

    QLineEdit* OldPathEdit() const;
    QLineEdit* NewPathEdit() const;
    QSlider* VolumeSlider() const;
    QLabel* VolumeLabel() const;
    // The drop-down list of a field (nullptr for the volume).
    QComboBox* ListOf(const ParamField& field) const;

public Q_SLOTS:
    void OpenOldImage();
    void ChooseNewImage();
    void LoadCurrentValues();
    void Submit();
    void Reset();

Q_SIGNALS:
    // A Submit that reached the write has ended; `written` when the new image is complete.
    void SubmitFinished(bool written);

private:
    // The path fields take the texts of the buttons beside them as their accessible names.
    void NamePathFields();
    // Initialisation and Reset: every list refilled at its default, the slider at 15.
    void FillControls();
    // List 1127: "1" to "U" for an image with U UI resources, the first selected.
    void FillUiSetList(uint32_t uiCount);
    static void FillList(QComboBox* list, const std::vector<std::string>& items, int selected);
    // The block the controls show; a list without a selection gives a value no list holds.
    SystemParamBlock BlockFromControls() const;
    void ShowVolume(int value);
    void WriteEnded(bool written);
    // The old image at `path` as Submit reads it, with list 1127 filled for its UI resources;
    // nullopt, after its message, for an empty path or an image that cannot be changed.
    std::optional<ParamImageInfo> ReadOldImage(const std::filesystem::path& path);
    void ShowError(const std::string& text);

    std::unique_ptr<Ui::SystemParamPage> ui_;
    PageServices services_;
    PageRunner* runner_;               // a child of the page
    std::map<int, QComboBox*> lists_;  // by list id
};

}  // namespace qirvo
