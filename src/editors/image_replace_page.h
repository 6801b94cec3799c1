// The UI image replacement page (dialog 133): replaces a run of UI images in an image.
// Its form holds every control with its id; the handlers behind them are not written yet.
#pragma once

#include <QWidget>
#include <memory>

#include "gui_kit/page_services.h"

namespace Ui {
class ImageReplacePage;
}

namespace qirvo {

class ImageReplacePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogId = 133;

    explicit ImageReplacePage(const PageServices& services, QWidget* parent = nullptr);
    ~ImageReplacePage() override;

private:
    std::unique_ptr<Ui::ImageReplacePage> ui_;
    PageServices services_;
};

}  // namespace qirvo
