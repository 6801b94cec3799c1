// Small text helpers shared by the readers of our text formats.
#pragma once

#include <string_view>
#include <vector>

namespace qirvo {

// text without the characters of `chars` at either end.
std::string_view TrimChars(std::string_view text, std::string_view chars);
// text without spaces and tabs at either end.
inline std::string_view TrimBlanks(std::string_view text) { return TrimChars(text, " \t"); }

// The parts between the separators, empty parts included ("a,,b" gives "a", "", "b"; "" one
// empty part).
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace qirvo
