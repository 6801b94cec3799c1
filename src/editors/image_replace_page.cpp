#include "editors/image_replace_page.h"

#include "ui_image_replace_page.h"

namespace qirvo {

ImageReplacePage::ImageReplacePage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ImageReplacePage>()), services_(services) {
    ui_->setupUi(this);
}

ImageReplacePage::~ImageReplacePage() = default;

}  // namespace qirvo
