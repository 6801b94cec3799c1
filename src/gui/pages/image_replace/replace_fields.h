// What the three parts of the UI image replacement page share: its numeric fields and the texts
// of its choosers.
#pragma once

#include <QLineEdit>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "kit/page_services.h"

namespace qirvo::replace_page {

inline constexpr int kDialogId = 133;

// The number a field holds: 0 when empty, the largest when it is no number (so a check refuses
// it), at most the largest 32-bit number.
inline uint32_t NumberOf(const QLineEdit* edit) {
    bool ok = false;
    qulonglong value = edit->text().toULongLong(&ok);
    if (!ok) return edit->text().isEmpty() ? 0 : std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(std::min<qulonglong>(value, std::numeric_limits<uint32_t>::max()));
}

// 0 shows as an empty field.
inline void SetNumber(QLineEdit* edit, uint32_t value) {
    edit->setText(value == 0 ? QString() : QString::number(value));
}

// The title or filter of the chooser of button `controlId`: IDD133_<id>_<kind> of the language
// file, else the built-in text.
inline std::string ChooserText(const PageServices& services, int controlId, const char* kind,
                               const char* builtIn) {
    return services.Msgs().Optional(
        "IDD" + std::to_string(kDialogId) + "_" + std::to_string(controlId) + "_" + kind, builtIn);
}

}  // namespace qirvo::replace_page
