/*
 * Builds the page's form from its generated class and passes the page to RestrictDigitFields. The
 * page holds its own copy of the PageServices.
 */
#include "editors/image_replace_page.h"

#include "gui_kit/digit_fields.h"
#include "ui_image_replace_page.h"

namespace qirvo {

ImageReplacePage::ImageReplacePage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ImageReplacePage>()), services_(services) {
    ui_->setupUi(this);
    RestrictDigitFields(this);
}

ImageReplacePage::~ImageReplacePage() = default;

}  // namespace qirvo
