// The upgrade page (dialog 129): pick a firmware image, see its date, version, vendor and model,
// and press Update; the upgrade runs on a worker thread and reports in the message list.
#pragma once

#include <QWidget>
#include <filesystem>
#include <memory>

#include "firmware/firmware_image.h"
#include "kit/page_services.h"

class QListWidget;
class QPushButton;
class QLineEdit;

namespace Ui {
class UpgradePage;
}

namespace qirvo {

class PageRunner;

class UpgradePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 129;
    static constexpr const char* kBrowseTitle = "Open";
    static constexpr const char* kBrowseFilter = "Файл bin (*.bin)|*.BIN|Все файлы(*.*)|*.*||";

    explicit UpgradePage(const PageServices& services, QWidget* parent = nullptr);
    ~UpgradePage() override;

    // True from Update until the worker has shown its closing line and ended.
    bool Busy() const;

    QLineEdit* PathEdit() const;
    QListWidget* MessageList() const;
    QPushButton* UpdateButton() const;

    // The message list as the upgrade's progress log (on the user-interface thread).
    void AppendLine(const QString& text);
    void ShowLastLine();
    void ReplaceLastLine(const QString& text);

public Q_SLOTS:
    void Browse();
    void Update();
    void Clear();

Q_SIGNALS:
    // The worker has ended and Update is enabled again.
    void UpgradeFinished(int result);

private:
    // ReadFirmwareHeader on path; shows the header on success. On failure shows IDS_18, empties
    // the fields and disables Update.
    bool CheckImage(const std::filesystem::path& path);
    void ShowHeader(const FirmwareHeaderInfo& info);
    void EmptyFields();
    // On the user-interface thread after the worker has written its closing line.
    void WorkerEnded(int result);

    std::unique_ptr<Ui::UpgradePage> ui_;
    PageServices services_;
    PageRunner* runner_;  // a child of the page
};

}  // namespace qirvo
