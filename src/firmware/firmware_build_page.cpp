#include "firmware/firmware_build_page.h"

#include "ui_firmware_build_page.h"

namespace qirvo {

FirmwareBuildPage::FirmwareBuildPage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FirmwareBuildPage>()), services_(services) {
    ui_->setupUi(this);
}

FirmwareBuildPage::~FirmwareBuildPage() = default;

}  // namespace qirvo
