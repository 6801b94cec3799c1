// Edit fields that take digits only carry the dynamic property "digitsOnly" in their form.
#pragma once

class QWidget;

namespace qirvo {

inline constexpr const char* kDigitsOnlyProperty = "digitsOnly";

// Every line edit below root marked "digitsOnly" accepts nothing but the digits 0 to 9.
void RestrictDigitFields(QWidget* root);

}  // namespace qirvo
