// Small text helpers shared by the readers of our text formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

// text without the characters of `chars` at either end.
std::string_view TrimChars(std::string_view text, std::string_view chars);
// text without spaces and tabs at either end.
inline std::string_view TrimBlanks(std::string_view text) {
    return TrimChars(text, " \t");
}

// c with A-Z made a-z; every other byte (UTF-8 included) unchanged.
inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// text with LowerAscii applied to every byte.
std::string LowerAscii(std::string_view text);

// The parts between the separators, empty parts included ("a,,b" gives "a", "", "b"; "" one
// empty part).
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace qirvo
