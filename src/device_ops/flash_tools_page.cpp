/*
 * Builds the flash tools page from its form and restricts its digit fields.
 */
#include "device_ops/flash_tools_page.h"

#include "gui_kit/digit_fields.h"
#include "ui_flash_tools_page.h"

namespace qirvo {

FlashToolsPage::FlashToolsPage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FlashToolsPage>()), services_(services) {
    ui_->setupUi(this);
    RestrictDigitFields(this);
}

// The destructor is defaulted here because std::unique_ptr needs the complete Ui::FlashToolsPage
// type.
FlashToolsPage::~FlashToolsPage() = default;

}  // namespace qirvo
