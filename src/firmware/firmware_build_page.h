// The firmware generation page (dialog 130): assembles an image from its components.
// Its form holds every control with its id; the handlers behind them are not written yet.
#pragma once

#include <QWidget>
#include <memory>

#include "gui_kit/page_services.h"

namespace Ui {
class FirmwareBuildPage;
}

namespace qirvo {

class FirmwareBuildPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 130;

    explicit FirmwareBuildPage(const PageServices& services, QWidget* parent = nullptr);
    ~FirmwareBuildPage() override;

private:
    std::unique_ptr<Ui::FirmwareBuildPage> ui_;
    PageServices services_;
};

}  // namespace qirvo
