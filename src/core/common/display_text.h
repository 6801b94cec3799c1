// Texts from files (the vendor and model of an image header) shown on a terminal or in a list:
// bytes that are no valid UTF-8, and control characters that a terminal would take as commands,
// are shown as '?'.
#pragma once

#include <string>
#include <string_view>

namespace qirvo {

// Valid UTF-8 sequences stay as they are, except the control characters (U+0000 to U+001F,
// U+007F to U+009F); every byte of an invalid sequence and every control character becomes '?'.
std::string PrintableText(std::string_view bytes);

}  // namespace qirvo
