// The flash tools page (dialog 136): flash information, erase and raw dump.
// Its form holds every control with its id; the handlers behind them are not written yet.
#pragma once

#include <QWidget>
#include <memory>

#include "gui_kit/page_services.h"

namespace Ui {
class FlashToolsPage;
}

namespace qirvo {

class FlashToolsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 136;

    explicit FlashToolsPage(const PageServices& services, QWidget* parent = nullptr);
    ~FlashToolsPage() override;

private:
    std::unique_ptr<Ui::FlashToolsPage> ui_;
    PageServices services_;
};

}  // namespace qirvo
