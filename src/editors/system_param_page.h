// The system parameter page (dialog 144): edits the default parameters stored in an image.
// Its form holds every control with its id; the handlers behind them are not written yet.
#pragma once

#include <QWidget>
#include <memory>

#include "gui_kit/page_services.h"

namespace Ui {
class SystemParamPage;
}

namespace qirvo {

class SystemParamPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 144;

    explicit SystemParamPage(const PageServices& services, QWidget* parent = nullptr);
    ~SystemParamPage() override;

private:
    std::unique_ptr<Ui::SystemParamPage> ui_;
    PageServices services_;
};

}  // namespace qirvo
