/*
 * Each marked edit gets a validator owned by the edit itself. Edits created after this call are
 * not restricted, and an empty field stays acceptable because the pattern allows zero digits.
 */
#include "kit/digit_fields.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace qirvo {

void RestrictDigitFields(QWidget* root) {
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (!edit->property(kDigitsOnlyProperty).toBool()) continue;
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
}

}  // namespace qirvo
