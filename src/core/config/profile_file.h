// Profile files (VeloraCfg.ini, the language files): sections in square brackets, then
// key=value lines. Reading and writing follow the classic profile rules:
// - section and key names compare ignoring ASCII case; of two sections with one name the first
//   is used, of two keys in a section the first;
// - names and values are trimmed of blanks; a value in one pair of matching quotes (" or ')
//   loses them; ';' starts a comment line; a line without '=' is no key; bytes pass through
//   unchanged (UTF-8 with or without a BOM, CRLF or LF);
// - writing a key replaces the first matching key line of the first matching section by
//   key=value, puts a new key after the last key of its section and appends a new section at the
//   end; every other line stays byte for byte;
// - saving goes through a temporary file and a rename: a failure leaves the file unchanged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qirvo {

class ProfileFile {
public:
    ProfileFile() = default;

    // The file's content; a missing or unreadable file gives an empty profile.
    static ProfileFile Load(const std::filesystem::path& path);
    static ProfileFile FromText(std::string_view text);

    // False when the file did not exist or could not be read by Load.
    bool WasRead() const { return wasRead_; }

    // The value of key in the first section named `section`; nullopt when there is none.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Get with the empty text for a missing key.
    std::string GetString(std::string_view section, std::string_view key) const;
    // Every key of the first section named `section` with its value, in file order (a key may
    // come twice: Get gives the first).
    std::vector<std::pair<std::string, std::string>> Keys(std::string_view section) const;

    // Writes key=value (see above). False, with nothing changed, when a name is empty or a name
    // or the value would break the line structure (a line break; '=' or a leading '[' or ';' in
    // a key).
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    // Writes the whole content to path through a temporary file in its folder and a rename.
    // False, with the file at path unchanged, on any failure.
    bool Save(const std::filesystem::path& path) const;

    // The content as it would be saved.
    std::string Text() const;

private:
    struct Line {
        std::string text;  // without its line ending
        std::string eol;   // "\n", "\r\n", or for the last line "" or "\r"
    };
    enum class Kind { Other, Section, Key };
    struct Parsed {
        Kind kind = Kind::Other;
        std::string_view name;   // section or key name, trimmed
        std::string_view value;  // key value, trimmed and unquoted
    };

    static Parsed Parse(std::string_view text);
    std::string_view LineText(size_t index) const;  // the BOM of the first line left out
    // Index of the header of the first section named `section`, or npos.
    size_t FindSection(std::string_view section) const;
    std::string LineEnding() const;
    // Gives the line a line end before something is written after it.
    void EndLine(size_t index, const std::string& eol);

    std::vector<Line> lines_;
    bool wasRead_ = false;
};

// One-shot helpers: the value (empty when missing) and the write-and-save of one key.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key);
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

// ASCII case-insensitive equality of two names.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qirvo
