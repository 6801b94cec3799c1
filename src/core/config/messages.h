// Messages by key from the selected language file. A message is used as a printf format only
// when its conversions are exactly those its key expects; otherwise it is shown as it stands,
// so a language file can never crash the program or read memory through a placeholder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qirvo {

// LoadMessage: String/key of the language file with the five escapes expanded, cut to fit a
// 512-byte buffer with its terminating zero (at most 511 bytes, never inside a UTF-8 sequence).
// Empty when the file or key is missing. Reads the file each time; Messages reads it once.
std::string LoadMessage(std::string_view key, const std::filesystem::path& languageFile);

// The five escapes of a message value replaced in this order: \r, \n, \t, \", \'.
// There is no escape for the backslash itself.
std::string ExpandEscapes(std::string_view text);

// At most maxBytes of text, never cut inside a UTF-8 multi-byte sequence.
std::string CutUtf8(std::string_view text, size_t maxBytes);

// Every non-overlapping occurrence of pattern, scanned from the left, replaced.
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement);

// One argument of a formatted message: an integer or a string.
struct MessageArg {
    MessageArg(int v) : isString(false), number(v) {}
    MessageArg(unsigned v) : isString(false), number(v) {}
    MessageArg(long v) : isString(false), number(v) {}
    MessageArg(unsigned long v) : isString(false), number(static_cast<long long>(v)) {}
    MessageArg(long long v) : isString(false), number(v) {}
    MessageArg(const char* v) : isString(true), number(0), text(v ? v : "") {}
    MessageArg(std::string v) : isString(true), number(0), text(std::move(v)) {}
    bool isString;
    long long number;
    std::string text;
};

// message formatted with args when its conversions are exactly those key IDS_<id> expects
// and args are of those kinds; otherwise message as it stands. At most 511 bytes.
std::string FormatMessage(int id, std::string_view message, std::initializer_list<MessageArg> args);

// The [String] section of one language file, read and parsed once: the keys (compared ignoring
// ASCII case, the first of two equal keys kept) and their values as the file holds them.
class MessageTable {
public:
    // An empty table when the file is missing or unreadable.
    explicit MessageTable(const std::filesystem::path& languageFile);
    // The value of key, or nullptr.
    const std::string* Find(std::string_view key) const;

private:
    std::unordered_map<std::string, std::string> values_;  // lower-cased key -> value
};

// The messages of one language file. The file is read when the object is made and shared by its
// copies, so an operation that shows many messages (progress lines) parses it once; a language
// change is a new Messages for the new file.
class Messages {
public:
    Messages() = default;
    explicit Messages(std::filesystem::path languageFile);

    const std::filesystem::path& LanguageFile() const { return file_; }

    // LoadMessage(key) from the table read at construction.
    std::string Load(std::string_view key) const;
    // A text the program otherwise fixes (tab titles, the exit question, file dialog filters
    // and titles), made localisable by an optional key: Load(key) when the language file has a
    // non-empty value, otherwise builtIn. A file without these keys keeps the built-in texts.
    std::string Optional(std::string_view key, std::string_view builtIn) const;
    // Load("IDS_<id>") when the language file has a non-empty text for it, otherwise the
    // message's built-in text (msg::BuiltInText), which is empty for most messages.
    std::string Text(int id) const;
    // Text(id) formatted with args when its conversions match what that key expects (IDS_25,
    // IDS_28, IDS_30: two integers; IDS_48: one string; IDS_50: one integer); otherwise the
    // text as it stands.
    std::string Format(int id, std::initializer_list<MessageArg> args) const;

private:
    std::filesystem::path file_;
    std::shared_ptr<const MessageTable> table_;  // null without a language file
};

}  // namespace qirvo
