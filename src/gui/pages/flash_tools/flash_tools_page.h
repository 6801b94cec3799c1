// The flash tools page (dialog 136): reads the flash chip information (bringing the player into
// loader mode first), erases a block range or the whole chip, and dumps raw flash pages into
// "Data.bin". Erase and dump need a successful read first. The three operations are the flash
// tools of the core (the CLI's `flash info|erase|dump` run the same functions); each runs on the
// page runner, one at a time, while the window keeps painting. The page gathers the input, starts
// the operation and shows its outcome; messages and questions come from the operation.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "kit/page_services.h"

namespace Ui {
class FlashToolsPage;
}

namespace qirvo {

class PageRunner;
struct FlashInfo;
struct FlashToolsContext;

class FlashToolsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 136;
    // What the four information fields show whenever no valid information is shown.
    static constexpr const char* kNotAvailable = "N/A";
    // The title of the folder browser of 1080, and the optional language-file key replacing it.
    static constexpr const char* kFolderDialogTitle = "Selected Directory:";
    static constexpr const char* kFolderDialogKey = "IDD136_1080_DIALOG";

    explicit FlashToolsPage(const PageServices& services, QWidget* parent = nullptr);
    ~FlashToolsPage() override;

    // True while a read, an erase or a dump runs.
    bool Busy() const;

public Q_SLOTS:
    void ReadInformation();  // 1087
    void Erase();            // 1066
    void ChooseFolder();     // 1080
    void Dump();             // 1082

Q_SIGNALS:
    // A read, erase or dump has ended and the buttons are back. A read gives its
    // FlashReadOutcome as an int; an erase RunErase's result; a dump 0 or -1 (refused, failed).
    void OperationFinished(int result);

private:
    // What a worker shares with the page; it outlives the page while a worker still runs.
    struct Shared;

    // A read, erase or dump has ended: the buttons come back and OperationFinished(result).
    void Ended(int result);
    void UpdateButtons();
    void ShowNotAvailable();
    void ShowInformation(const FlashInfo& info);
    void ShowDumpSize(int64_t size);
    void SetProgress(int percent);
    void EraseAllToggled(bool all);

    std::unique_ptr<Ui::FlashToolsPage> ui_;
    PageServices services_;
    std::shared_ptr<Shared> shared_;
    PageRunner* runner_;            // a child of the page
    bool haveInformation_ = false;  // a read has succeeded once: erase and dump are available
};

}  // namespace qirvo
