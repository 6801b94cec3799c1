#include "config/messages.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/text.h"
#include "config/message_ids.h"
#include "config/profile_file.h"

namespace qirvo {
namespace {

// The message buffer every caller passes holds 512 bytes with the terminating zero.
constexpr size_t kMessageBufferSize = 512;
// The profile reader's buffer for a message value holds 999 characters and its zero.
constexpr size_t kMessageValueLimit = 999;
// Widths and precisions beyond this cannot be meant for a 511-byte message.
constexpr int kMaxFieldNumber = 999;

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// One conversion of a message: flags, width, precision and the conversion character.
struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char type = 0;  // 'd', 'u' or 's'
};

// A message split into literal text and conversions; nullopt when the text holds anything that
// is not a plain integer or string conversion or "%%".
struct ParsedFormat {
    std::vector<std::string> literals;  // literals.size() == conversions.size() + 1
    std::vector<Conversion> conversions;
};

// Digits at pos into out (out unchanged when there are none); false when the number is too big.
bool ReadNumber(std::string_view text, size_t& pos, int& out) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return true;
    out = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        out = out * 10 + (text[pos] - '0');
        if (out > kMaxFieldNumber) return false;
        ++pos;
    }
    return true;
}

std::optional<ParsedFormat> ParseFormat(std::string_view text) {
    ParsedFormat parsed;
    parsed.literals.emplace_back();
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c != '%') {
            parsed.literals.back() += c;
            continue;
        }
        if (pos < text.size() && text[pos] == '%') {
            parsed.literals.back() += '%';
            ++pos;
            continue;
        }
        Conversion conv;
        while (pos < text.size() &&
               std::string_view("-+ #0").find(text[pos]) != std::string_view::npos) {
            conv.flags += text[pos++];
        }
        if (!ReadNumber(text, pos, conv.width)) return std::nullopt;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            conv.precision = 0;  // "." alone is precision 0
            if (!ReadNumber(text, pos, conv.precision)) return std::nullopt;
        }
        if (pos >= text.size()) return std::nullopt;
        char type = text[pos++];
        if (type == 'd' || type == 'i') {
            conv.type = 'd';
        } else if (type == 'u' || type == 's') {
            conv.type = type;
        } else {
            return std::nullopt;
        }
        parsed.conversions.push_back(conv);
        parsed.literals.emplace_back();
    }
    return parsed;
}

// The argument kinds each key expects, as conversion characters: 'i' integer, 's' string.
std::string_view ExpectedArguments(int id) {
    switch (id) {
        case msg::kBusyCounter:
        case msg::kWrittenAmount:
        case msg::kVerifiedAmount:
            return "ii";
        case msg::kResourceNotOpened:
            return "s";
        case msg::kEraseFailedAtBlock:
        case msg::kEraseNotWholeBlocks:
            return "i";
        default:
            return "";
    }
}

// Formats one checked conversion with a format string of our own making. Flags that printf
// leaves undefined for a conversion are dropped.
std::string FormatOne(const Conversion& conv, const MessageArg& arg) {
    std::string ownFormat = "%";
    for (char flag : conv.flags) {
        if (conv.type == 's' && flag != '-') continue;
        if (conv.type != 's' && flag == '#') continue;
        ownFormat += flag;
    }
    if (conv.width >= 0) ownFormat += std::to_string(conv.width);
    if (conv.precision >= 0) ownFormat += "." + std::to_string(conv.precision);
    // Measured first, so that the final cut can keep whole UTF-8 sequences.
    auto print = [&](char* buffer, size_t size) {
        if (conv.type == 's')
            return std::snprintf(buffer, size, ownFormat.c_str(), arg.text.c_str());
        if (conv.type == 'u') {
            return std::snprintf(buffer, size, ownFormat.c_str(),
                                 static_cast<unsigned long long>(arg.number));
        }
        return std::snprintf(buffer, size, ownFormat.c_str(), arg.number);
    };
    ownFormat += conv.type == 's' ? "s" : conv.type == 'u' ? "llu" : "lld";
    int n = print(nullptr, 0);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    print(out.data(), out.size());
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the cut sequence.
    while (n > 0 && IsUtf8Continuation(text[n])) --n;
    return std::string(text.substr(0, n));
}

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement) {
    if (pattern.empty()) return std::string(text);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t found = text.find(pattern, pos);
        if (found == std::string_view::npos) break;
        out.append(text.substr(pos, found - pos));
        out.append(replacement);
        pos = found + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string ExpandEscapes(std::string_view text) {
    std::string out = ReplaceAll(text, "\\r", "\r");
    out = ReplaceAll(out, "\\n", "\n");
    out = ReplaceAll(out, "\\t", "\t");
    out = ReplaceAll(out, "\\\"", "\"");
    return ReplaceAll(out, "\\'", "'");
}

namespace {

// What a message value becomes: cut to the profile reader's buffer, escapes expanded, cut to the
// message buffer.
std::string MessageFromValue(std::string_view value) {
    return CutUtf8(ExpandEscapes(CutUtf8(value, kMessageValueLimit)), kMessageBufferSize - 1);
}

}  // namespace

std::string LoadMessage(std::string_view key, const std::filesystem::path& languageFile) {
    if (languageFile.empty()) return std::string();
    return MessageFromValue(ReadProfileString(languageFile, "String", key));
}

MessageTable::MessageTable(const std::filesystem::path& languageFile) {
    for (auto& [key, value] : ProfileFile::Load(languageFile).Keys("String")) {
        values_.try_emplace(LowerAscii(key), std::move(value));  // the first of two keys stays
    }
}

const std::string* MessageTable::Find(std::string_view key) const {
    auto it = values_.find(LowerAscii(key));
    return it == values_.end() ? nullptr : &it->second;
}

std::string FormatMessage(int id, std::string_view message,
                          std::initializer_list<MessageArg> args) {
    std::string_view expected = ExpectedArguments(id);
    if (args.size() != expected.size()) return std::string(message);
    std::optional<ParsedFormat> parsed = ParseFormat(message);
    if (!parsed || parsed->conversions.size() != expected.size()) return std::string(message);
    size_t index = 0;
    for (const MessageArg& arg : args) {
        bool wantString = expected[index] == 's';
        bool isString = parsed->conversions[index].type == 's';
        if (arg.isString != wantString || isString != wantString) return std::string(message);
        ++index;
    }
    std::string out = parsed->literals[0];
    index = 0;
    for (const MessageArg& arg : args) {
        out += FormatOne(parsed->conversions[index], arg);
        out += parsed->literals[index + 1];
        ++index;
        if (out.size() >= kMessageBufferSize) break;
    }
    return CutUtf8(out, kMessageBufferSize - 1);
}

Messages::Messages(std::filesystem::path languageFile) : file_(std::move(languageFile)) {
    if (!file_.empty()) table_ = std::make_shared<const MessageTable>(file_);
}

std::string Messages::Load(std::string_view key) const {
    const std::string* value = table_ ? table_->Find(key) : nullptr;
    return value ? MessageFromValue(*value) : std::string();
}

std::string Messages::Optional(std::string_view key, std::string_view builtIn) const {
    std::string text = Load(key);
    return text.empty() ? std::string(builtIn) : text;
}

std::string Messages::Text(int id) const {
    std::string text = Load("IDS_" + std::to_string(id));
    return text.empty() ? std::string(msg::BuiltInText(id)) : text;
}

std::string Messages::Format(int id, std::initializer_list<MessageArg> args) const {
    return FormatMessage(id, Text(id), args);
}

}  // namespace qirvo
