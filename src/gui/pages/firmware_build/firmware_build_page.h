// The firmware generation page (dialog 130): the user picks the system code, the menu resource,
// the UI resources and an output folder, types the version, vendor and model, and generates an
// image. The page remembers its inputs in the configuration file; the generation itself (checks,
// build list, write) is the core's and runs on the page's worker.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>

#include "kit/page_services.h"

class QLineEdit;

namespace Ui {
class FirmwareBuildPage;
}

namespace qirvo {

class PageRunner;
struct GenerationChecks;
struct GenerationResult;

class FirmwareBuildPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 130;
    static constexpr const char* kDefaultVersion = "0";
    static constexpr const char* kDefaultVendor = "Kestrane";
    static constexpr const char* kDefaultModel = "Velora SDK 1.0";
    // The choosers (their texts can be replaced from the language file).
    static constexpr const char* kOpenTitle = "Open";
    static constexpr const char* kSysCodeFilter = "All Files(*.*)|*.*||";
    static constexpr const char* kMenuFilter = "菜单文件 (*.res)|*.res|All Files(*.*)|*.*||";
    static constexpr const char* kUiFilter = "UI文件 (*.uis)|*.uis|All Files(*.*)|*.*||";
    static constexpr const char* kFolderTitle = "Selected Directory:";
    // Captions of the boxes that report a missing input, and of the closing failure box.
    static constexpr const char* kErrorCaption = "Error";
    static constexpr const char* kFailedCaption = "Error!";

    explicit FirmwareBuildPage(const PageServices& services, QWidget* parent = nullptr);
    ~FirmwareBuildPage() override;

    // True from Generate until the result has been shown.
    bool Busy() const;

public Q_SLOTS:
    void ChooseSysCode();
    void ChooseMenu();
    void AddUiFile();
    void ChooseOutputFolder();
    void Generate();

Q_SIGNALS:
    // The generation has ended and its outcome has been shown (the status is a
    // GenerationStatus; 0: the image was written).
    void GenerationFinished(int status);

private:
    // The system code and menu choosers: the edit is emptied first and stays empty on cancel.
    void ChooseFile(QLineEdit* edit, int controlId, const char* filter,
                    bool (*remember)(const std::filesystem::path&, const std::string&));
    std::string ChooserText(int controlId, const char* what, const char* builtIn) const;
    // On the user-interface thread once the inputs are checked, before anything is written.
    void ApplyChecks(const GenerationChecks& checks, size_t uiCount);
    void ShowResult(const GenerationResult& result);
    void SetBusy(bool busy);

    std::unique_ptr<Ui::FirmwareBuildPage> ui_;
    PageServices services_;
    PageRunner* runner_;            // a child of the page
    std::filesystem::path output_;  // the output path of the running generation
    // The UI selection list: each chosen path followed by ";", and its count.
    QString uiList_;
    size_t uiCount_ = 0;
    // While set, the next UI file chosen starts a new list.
    bool restart_ = true;
};

}  // namespace qirvo
