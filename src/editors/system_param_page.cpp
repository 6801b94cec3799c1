/*
 * Builds the page's form from its generated class. The page holds its own copy of the
 * PageServices.
 */
#include "editors/system_param_page.h"

#include "ui_system_param_page.h"

namespace qirvo {

SystemParamPage::SystemParamPage(const PageServices& services, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::SystemParamPage>()), services_(services) {
    ui_->setupUi(this);
}

SystemParamPage::~SystemParamPage() = default;

}  // namespace qirvo
