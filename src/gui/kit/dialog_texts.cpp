#include "kit/dialog_texts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>

#include "config/profile_file.h"

namespace qirvo {
namespace {

// Only the first 999 bytes of a value are taken, as the fixed buffer of the lookup holds.
constexpr size_t kMaxDialogText = 999;

QString TextOf(const ProfileFile& file, const std::string& key) {
    std::string value = file.GetString("String", key);
    if (value.size() > kMaxDialogText) {
        size_t cut = kMaxDialogText;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
        value.resize(cut);
    }
    return QString::fromStdString(value);
}

void ApplyToControl(QWidget* control, const QString& text) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    }
}

void VisitControls(QWidget* parent, int dialogId, const ProfileFile& file) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (widget->property(kDialogIdProperty).isValid()) continue;  // a nested dialog
        bool ok = false;
        int id = widget->property(kControlIdProperty).toInt(&ok);
        if (ok && id != -1) {
            QString text =
                TextOf(file, "IDD" + std::to_string(dialogId) + "_" + std::to_string(id));
            if (!text.isEmpty()) ApplyToControl(widget, text);
        }
        // Controls sit inside group boxes and layout frames; all of them belong to this dialog.
        VisitControls(widget, dialogId, file);
    }
}

}  // namespace

void ApplyDialogTexts(QWidget* window, int dialogId, const std::filesystem::path& languageFile) {
    if (window == nullptr || languageFile.empty()) return;
    ProfileFile file = ProfileFile::Load(languageFile);
    if (!file.WasRead()) return;
    QString title = TextOf(file, "IDD" + std::to_string(dialogId) + "_TITLE");
    if (!title.isEmpty()) window->setWindowTitle(title);
    VisitControls(window, dialogId, file);
}

}  // namespace qirvo
