// The About box (dialog 100): the program icon, a line naming the program, its version and its
// maker, the licence line (control 1001), the home page when the build was given one, and OK.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

namespace Ui {
class AboutDialog;
}

namespace qirvo {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 100;

    // The texts of the language file replace the built-in ones, as on every dialog.
    explicit AboutDialog(const std::filesystem::path& languageFile, QWidget* parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
};

}  // namespace qirvo
