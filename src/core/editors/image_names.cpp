/*
 * Handles new-image names and ".CFG" lists. It pulls two numbers out of a name, builds export
 * names that parse back to the same numbers, and reads lists line by line from a raw byte stream.
 * ReadImageList wraps ReadImageListFrom: it opens the file, turns each failure status into a
 * prompter message and runs the whole step under RunGuarded.
 */
#include "editors/image_names.h"

#include <cstdio>
#include <limits>

#include "common/guarded.h"
#include "common/prompter.h"
#include "common/text.h"
#include "editors/editor_messages.h"

namespace qirvo {
namespace {

// What the list reader takes as blanks around a name.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Holds the same set as kBlanks; DecimalToInt skips these as leading blanks.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The part of `text` that starts at `first` and holds `count` characters, both clamped to the
// text; a negative count gives an empty text.
std::string_view Mid(std::string_view text, long first, long count) {
    // Example: Mid("ab", 1, 5) gives "b", because substr clamps the count to the text.
    if (first < 0) first = 0;
    if (count <= 0 || first >= static_cast<long>(text.size())) return {};
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
}

// Returns -1 when the character is absent; ParseNameParams relies on that value.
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
        // Capping at 2^32 keeps value * 10 within int64 however many digits follow. The checks
        // below then saturate, so "-99999999999" gives INT32_MIN.
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

bool SortsAfterBmpSuffix(std::string_view name) {
    // Compares bytes in order: "a.bmp" passes because 'a' sorts after '.', while " a.bmp" and a
    // bare "\r\n" fail.
    return name > std::string_view(".bmp");
}

bool HasValidFirstCharacter(std::string_view name) {
    if (name.empty()) return false;
    char c = name.front();
    // "/" is accepted as well as ASCII letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/';
}

NameParams ParseNameParams(std::string_view name) {
    long open = Find(name, '(');
    long comma = Find(name, ',');
    long close = Find(name, ')');
    NameParams p;
    // Example: for "logo(12,40).bmp", open=4, comma=7 and close=10, giving Mid(5,2)="12" and
    // Mid(8,2)="40". With no delimiters, every count works out to -1 and yields an empty text,
    // which converts to 0. The 16-bit cut turns -1 into 65535.
    p.param1 = static_cast<uint16_t>(DecimalToInt(Mid(name, open + 1, comma - open - 1)));
    p.param2 = static_cast<uint16_t>(DecimalToInt(Mid(name, comma + 1, close - comma - 1)));
    return p;
}

std::string ExportImageName(uint32_t number, uint16_t param1, uint16_t param2) {
    char text[64];
    // Printing the values as int16 makes 65535 appear as -1, which ParseNameParams turns back into
    // 65535. A number above 999 simply takes more than three digits.
    std::snprintf(text, sizeof text, "img%03u(%d,%d).bmp", static_cast<unsigned>(number),
                  static_cast<int>(static_cast<int16_t>(param1)),
                  static_cast<int>(static_cast<int16_t>(param2)));
    return text;
}

ImageListStatus ReadImageListFrom(std::FILE* in, std::vector<std::string>& names) {
    names.clear();
    uint8_t mark[3] = {};
    // A file shorter than three bytes is handled; only the bytes actually read are tested as a
    // mark.
    size_t got = std::fread(mark, 1, sizeof mark, in);
    // FF FE and FE FF: UTF-16 of either byte order. A UTF-8 byte-order mark is skipped.
    if (got >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)))
        return ImageListStatus::Unicode;
    // When there is no UTF-8 mark, the three bytes are fed as ordinary text by the loop below.
    size_t skip = got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF ? 3 : 0;
    std::string line;  // with its line end
    auto finish = [&] {
        // The test sees the line with its line end, and trimming comes after it, so a line holding
        // only blanks is skipped.
        if (SortsAfterBmpSuffix(line)) names.emplace_back(TrimChars(line, kBlanks));
        line.clear();
    };
    auto take = [&](char c) {
        // A line ends with LF, CR LF or a CR alone.
        if (!line.empty() && line.back() == '\r' && c != '\n') finish();
        line.push_back(c);
        if (c == '\n') finish();
    };
    for (size_t i = skip; i < got; ++i) take(static_cast<char>(mark[i]));
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        for (size_t i = 0; i < n; ++i) take(buffer[i]);
    }
    // On a read error, the names gathered so far stay in `names`, but the status is Unreadable.
    if (std::ferror(in)) return ImageListStatus::Unreadable;
    // Keeps a last line that has no line end.
    if (!line.empty()) finish();
    return ImageListStatus::Ok;
}

std::optional<ImageList> ReadImageList(const std::filesystem::path& path, Prompter& prompter) {
    return RunGuarded(prompter, std::optional<ImageList>(), [&]() -> std::optional<ImageList> {
        ImageList list;
        list.folder = path.parent_path();
        // A file that cannot be opened is reported the same way as one that cannot be read.
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ImageListStatus status =
            in != nullptr ? ReadImageListFrom(in, list.names) : ImageListStatus::Unreadable;
        if (in != nullptr) std::fclose(in);
        if (status == ImageListStatus::Unicode) {
            prompter.Show(msg::kConfigUnicode);
            return std::nullopt;
        }
        if (status == ImageListStatus::Unreadable) {
            prompter.Show(std::string(msg::kConfigOpenErrorPrefix) + path.string() +
                          msg::kConfigOpenErrorSuffix);
            return std::nullopt;
        }
        return list;
    });
}

std::string ImageListText(const std::vector<std::string>& names) {
    std::string text;
    // Each name ends with LF only; reading this text back lists the same names whenever each one
    // sorts after ".bmp" and has no surrounding blanks.
    for (const auto& name : names) text += name + "\n";
    return text;
}

}  // namespace qirvo
