#include "app/about_dialog.h"

#include "kit/dialog_texts.h"
#include "kit/program_icon.h"
#include "ui_about_dialog.h"

namespace qirvo {

AboutDialog::AboutDialog(const std::filesystem::path& languageFile, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui_->iconLabel->setPixmap(DrawProgramIcon(32));
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    ApplyDialogTexts(this, kDialogId, languageFile);
}

AboutDialog::~AboutDialog() = default;

}  // namespace qirvo
