/*
 * Builds the About box: a fixed-size window with no minimise or maximise box, the program icon,
 * and the version filled into the text label's placeholder. It shows the home page link, or hides
 * that line when there is no home page, and OK closes it with accept. The language file's texts
 * are applied last.
 */
#include "app/about_dialog.h"

#include "kit/dialog_texts.h"
#include "kit/program_icon.h"
#include "qirvo_version.h"
#include "ui_about_dialog.h"

namespace qirvo {

AboutDialog::AboutDialog(const std::filesystem::path& languageFile, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui_->iconLabel->setPixmap(DrawProgramIcon(32));
    ui_->textLabel->setText(ui_->textLabel->text().arg(QString::fromUtf8(kProjectVersion)));
    const QString homepage = QString::fromUtf8(kProjectHomepage);
    if (homepage.isEmpty()) {
        ui_->homepageLabel->hide();
    } else {
        // Escaped so that the characters of the address appear as text inside the link markup.
        const QString escaped = homepage.toHtmlEscaped();
        ui_->homepageLabel->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
    }
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    ApplyDialogTexts(this, kDialogId, languageFile);
}

AboutDialog::~AboutDialog() = default;

}  // namespace qirvo
