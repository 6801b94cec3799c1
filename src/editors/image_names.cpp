/*
 * Handles the names and the list file of an exported UI image set. ReadImageList loads a list
 * file, keeps the lines that pass SortsAfterBmpSuffix and trims them. ExportImageName builds the
 * names that ImageListText writes, and ParseNameParams recovers the two numbers between the
 * parentheses, so an exported name round-trips.
 */
#include "editors/image_names.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "common/prompter.h"
#include "editors/editor_messages.h"

namespace qirvo {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The part of `text` that starts at `first` and holds `count` characters, both clamped to the
// text; a negative count gives an empty text.
std::string_view Mid(std::string_view text, long first, long count) {
    if (first < 0) first = 0;
    if (count <= 0 || first >= static_cast<long>(text.size())) return {};
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
}

long Find(std::string_view text, char c) {
    size_t pos = text.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<long>(pos);
}

// Decimal text to integer the way the C library converts it; out-of-range values saturate.
int32_t DecimalToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping the running value at 2 to the 32nd keeps the 64-bit accumulator from overflowing
        // on long digit runs. The final clamp still saturates, so "99999999999" gives 2147483647.
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool SortsAfterBmpSuffix(std::string_view name) {
    // Keeps a line when it compares greater than ".bmp" byte by byte. A line starting with a
    // letter is kept because letters sort after '.', while a bare line end sorts before it and is
    // dropped.
    return name > std::string_view(".bmp");
}

bool HasValidFirstCharacter(std::string_view name) {
    if (name.empty()) return false;
    char c = name.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/';
}

NameParams ParseNameParams(std::string_view name) {
    long open = Find(name, '(');
    long comma = Find(name, ',');
    long close = Find(name, ')');
    NameParams p;
    // For "img001(12,-3).bmp", open = 6, comma = 9 and close = 12, so the texts are "12" and "-3".
    // The second keeps only its low 16 bits, 65533.
    p.param1 = static_cast<uint16_t>(DecimalToInt(Mid(name, open + 1, comma - open - 1)));
    p.param2 = static_cast<uint16_t>(DecimalToInt(Mid(name, comma + 1, close - comma - 1)));
    return p;
}

std::string ExportImageName(uint32_t number, uint16_t param1, uint16_t param2) {
    char text[64];
    // Each parameter is printed as a signed 16-bit value, so 65533 appears as -3 and
    // ParseNameParams reads it back to the same bits. The number is padded to three digits, as in
    // img001.
    std::snprintf(text, sizeof text, "img%03u(%d,%d).bmp", static_cast<unsigned>(number),
                  static_cast<int>(static_cast<int16_t>(param1)),
                  static_cast<int>(static_cast<int16_t>(param2)));
    return text;
}

std::optional<ImageList> ReadImageList(const std::filesystem::path& path, Prompter& prompter) {
    std::string content;
    std::ifstream in(path, std::ios::binary);
    bool readable = static_cast<bool>(in);
    if (readable) {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        readable = !in.bad();
    }
    // The UTF-16 mark is tested before readability, so a file starting with bytes FF FE is
    // reported as Unicode even when reading it then failed.
    if (content.size() >= 2 && static_cast<uint8_t>(content[0]) == 0xFF &&
        static_cast<uint8_t>(content[1]) == 0xFE) {
        prompter.Show(msg::kConfigUnicode);
        return std::nullopt;
    }
    if (!readable) {
        prompter.Show(std::string(msg::kConfigOpenErrorPrefix) + path.string() +
                      msg::kConfigOpenErrorSuffix);
        return std::nullopt;
    }
    ImageList list;
    list.folder = path.parent_path();
    std::string_view rest(content);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        size_t take = end == std::string_view::npos ? rest.size() : end + 1;
        std::string_view line = rest.substr(0, take);  // with its line end
        rest.remove_prefix(take);
        // Trim removes the line end and any surrounding blanks, so the stored names carry none of
        // them.
        if (SortsAfterBmpSuffix(line)) list.names.emplace_back(Trim(line));
    }
    return list;
}

std::string ImageListText(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

}  // namespace qirvo
