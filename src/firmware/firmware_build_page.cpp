/*
 * Builds the page's form from its generated class and passes the page to RestrictDigitFields. The
 * page holds its own copy of the PageServices.
 */
#include "firmware/firmware_build_page.h"

#include "gui_kit/digit_fields.h"
#include "ui_firmware_build_page.h"

namespace qirvo {

FirmwareBuildPage::FirmwareBuildPage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FirmwareBuildPage>()), services_(services) {
    ui_->setupUi(this);
    RestrictDigitFields(this);
}

FirmwareBuildPage::~FirmwareBuildPage() = default;

}  // namespace qirvo
