/*
 * Gives each buddy label a free Alt mnemonic, and gives each unnamed input its group box's title
 * as its accessible name. MakeAccessible first collects the mnemonics already used by every button
 * and every buddy label. Letters chosen afterwards, label by label in child order, therefore never
 * clash with those, nor with each other. Only widgets that are children of the window at call time
 * are seen.
 */
#include "kit/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QWidget>

namespace qirvo {
namespace {

// The letter after a single '&' ("&&" is a literal ampersand); a null character when none.
QChar MnemonicOf(const QString& text) {
    // Stopping one short of the end means a trailing '&' is never read past; "Save && &Quit" skips
    // the "&&" pair and returns 'q'.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

// Letters typed directly on a keyboard: not ideographs, kana or hangul.
bool Typeable(QChar c) {
    return c.isLetterOrNumber() && c.unicode() < 0x2E80;
}

bool IsInput(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
           qobject_cast<QAbstractSlider*>(w);
}

QString Trimmed(QString text) {
    // Every '&' is dropped, so "&Files" becomes "Files".
    return text.remove('&').trimmed();
}

}  // namespace

void MakeAccessible(QWidget* window) {
    if (window == nullptr) return;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    QSet<QWidget*> named;
    QSet<QChar> used;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        const QChar m = MnemonicOf(b->text());
        if (!m.isNull()) used.insert(m);
    }
    for (QLabel* label : labels) {
        if (label->buddy() == nullptr) continue;
        named.insert(label->buddy());
        const QChar m = MnemonicOf(label->text());
        if (!m.isNull()) used.insert(m);
    }
    for (QLabel* label : labels) {
        if (label->buddy() == nullptr || !MnemonicOf(label->text()).isNull()) continue;
        QString text = label->text();
        // Rich text is left alone, as is a text whose only ampersands form "&&" literals, since a
        // mnemonic inserted there would be ambiguous.
        if (label->textFormat() == Qt::RichText || text.contains('&')) continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i].toLower();
            // The typeable test uses the original character and the clash test the lower-case one:
            // for "Port" with 'p' taken, 'o' is chosen and the text becomes "P&ort".
            if (!Typeable(text[i]) || used.contains(c)) continue;
            used.insert(c);
            label->setText(text.insert(i, '&'));
            break;
        }
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!IsInput(w) || named.contains(w) || !w->accessibleName().isEmpty()) continue;
        if (qobject_cast<QComboBox*>(w->parentWidget())) continue;  // a combo box's own edit
        // Climbs to the nearest group box, stopping at the window's own parent so that no group
        // box outside the window is used. An input with no group box stays unnamed.
        for (QWidget* p = w->parentWidget(); p != nullptr && p != window->parentWidget();
             p = p->parentWidget()) {
            if (auto* group = qobject_cast<QGroupBox*>(p)) {
                w->setAccessibleName(Trimmed(group->title()));
                break;
            }
        }
    }
}

}  // namespace qirvo
