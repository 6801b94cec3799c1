/*
 * Keeps a profile file as a list of lines, each holding its text and its own line ending, so
 * Text() gives back the bytes that were read and Set changes only the one line it rewrites or
 * inserts. Nothing is indexed: every lookup parses lines again through Parse, which sorts a line
 * into section header, key or other, with LineText hiding a UTF-8 BOM on the first line.
 * FindSection gives a header's index, and Get, Keys and Set scan from the line after it up to the
 * next header. Load records whether the file was read, which WriteProfileString needs so it never
 * saves over an existing file it could not read.
 */
#include "config/profile_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "common/output_file.h"
#include "common/text.h"

namespace qirvo {
namespace {

// These bytes stay in lines_[0].text, so Text() writes them back; only LineText leaves them out.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A CR or LF in a section, key or value would split the written line in two.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Sizes are compared first; then each byte is compared after LowerAscii.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Example: "a=1\r\nb=2\r" gives {"a=1", "\r\n"} and {"b=2", "\r"}; "a\n" gives the single line
// {"a", "\n"} and no empty line after it, because the loop stops when start reaches the end; empty
// text gives no lines.
ProfileFile ProfileFile::FromText(std::string_view text) {
    ProfileFile profile;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A CR that ends the file is the line's end (a CR LF cut short), not part of its
            // value: so a line written after it never turns it into a CR LF that changes the
            // value read before.
            std::string_view last = text.substr(start);
            bool cr = last.ends_with('\r');
            if (cr) last.remove_suffix(1);
            profile.lines_.push_back({std::string(last), cr ? "\r" : ""});
            break;
        }
        size_t contentEnd = end;
        std::string eol = "\n";
        // A CR counts only directly before the LF; the contentEnd > start guard keeps the check
        // inside this line, so an empty line never looks at the previous line's LF.
        if (contentEnd > start && text[contentEnd - 1] == '\r') {
            --contentEnd;
            eol = "\r\n";
        }
        profile.lines_.push_back({std::string(text.substr(start, contentEnd - start)), eol});
        start = end + 1;
    }
    return profile;
}

ProfileFile ProfileFile::Load(const std::filesystem::path& path) {
    std::string content;
    // An empty profile with wasRead_ left false.
    if (!ReadWholeFile(path, content)) return ProfileFile();
    ProfileFile profile = FromText(content);
    profile.wasRead_ = true;
    return profile;
}

// The views returned point into text and live only as long as it does. Example: "  Name = 'x y' "
// gives Key "Name" with value "x y"; "[ A ]" gives Section "A"; "[abc" and "=v" give Other.
ProfileFile::Parsed ProfileFile::Parse(std::string_view text) {
    Parsed parsed;
    text = TrimBlanks(text);
    if (text.empty() || text.front() == ';') return parsed;
    if (text.front() == '[') {
        // rfind takes the last ']', so "[a]b]" names the section "a]b"; without any ']' the line
        // is no header.
        size_t close = text.rfind(']');
        if (close == 0 || close == std::string_view::npos) return parsed;
        parsed.kind = Kind::Section;
        parsed.name = TrimBlanks(text.substr(1, close - 1));
        return parsed;
    }
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.name = TrimBlanks(text.substr(0, equals));
    if (parsed.name.empty()) return parsed;
    std::string_view value = TrimBlanks(text.substr(equals + 1));
    // Only one pair of quotes is removed, and a lone quote stays: "''x''" gives 'x', and "\""
    // stays "\"".
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    parsed.kind = Kind::Key;
    parsed.value = value;
    return parsed;
}

std::string_view ProfileFile::LineText(size_t index) const {
    std::string_view text = lines_[index].text;
    if (index == 0 && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return text;
}

size_t ProfileFile::FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        Parsed parsed = Parse(LineText(i));
        if (parsed.kind == Kind::Section && EqualsIgnoringCase(parsed.name, section)) return i;
    }
    return std::string::npos;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
    size_t header = FindSection(section);
    if (header == std::string::npos) return std::nullopt;
    // The scan stops at the next header, so keys in a later section with the same name are never
    // seen.
    for (size_t i = header + 1; i < lines_.size(); ++i) {
        Parsed parsed = Parse(LineText(i));
        if (parsed.kind == Kind::Section) break;
        if (parsed.kind == Kind::Key && EqualsIgnoringCase(parsed.name, key)) {
            return std::string(parsed.value);
        }
    }
    return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key) const {
    return Get(section, key).value_or(std::string());
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Keys(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> keys;
    size_t header = FindSection(section);
    if (header == std::string::npos) return keys;
    for (size_t i = header + 1; i < lines_.size(); ++i) {
        Parsed parsed = Parse(LineText(i));
        if (parsed.kind == Kind::Section) break;
        if (parsed.kind == Kind::Key) keys.emplace_back(parsed.name, parsed.value);
    }
    return keys;
}

// The first line ending in LF decides between "\r\n" and "\n"; an empty file, or one with a single
// unterminated line, gets "\n".
std::string ProfileFile::LineEnding() const {
    for (const Line& line : lines_) {
        if (line.eol.ends_with('\n')) return line.eol;
    }
    return "\n";
}

// An empty ending gets eol, a lone "\r" becomes "\r\n" whatever eol is, and every other ending is
// left as it is.
void ProfileFile::EndLine(size_t index, const std::string& eol) {
    std::string& end = lines_[index].eol;
    if (end.empty()) end = eol;
    if (end == "\r") end = "\r\n";  // the CR that ended the file, completed
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A name or value that would change the line structure could add or hide other keys.
    if (TrimBlanks(section).empty() || HasLineBreak(section)) return false;
    if (TrimBlanks(key).empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos) {
        return false;
    }
    // A key beginning with '[' would read back as a header and one beginning with ';' as a
    // comment; the check uses the trimmed key, as Parse does.
    if (TrimBlanks(key).front() == '[' || TrimBlanks(key).front() == ';' || HasLineBreak(value))
        return false;

    // Key and value are written untrimmed and unquoted; Get returns the value trimmed and
    // unquoted, as Parse gives it.
    std::string newLine = std::string(key) + "=" + std::string(value);
    const std::string eol = LineEnding();
    size_t header = FindSection(section);
    // Example: "[A]\nk=1" becomes "[A]\nk=1\n\n[B]\nn=v\n"; the blank separator line is left out
    // when the last line is already blank.
    if (header == std::string::npos) {
        if (!lines_.empty()) {
            EndLine(lines_.size() - 1, eol);
            if (!TrimBlanks(LineText(lines_.size() - 1)).empty()) lines_.push_back({"", eol});
        }
        lines_.push_back({"[" + std::string(section) + "]", eol});
        lines_.push_back({std::move(newLine), eol});
        return true;
    }
    // Starting at the header puts the first key of a keyless section right after its header;
    // comments and blank lines that follow the last key end up after the new key.
    size_t lastKey = header;
    for (size_t i = header + 1; i < lines_.size(); ++i) {
        Parsed parsed = Parse(LineText(i));
        if (parsed.kind == Kind::Section) break;
        if (parsed.kind != Kind::Key) continue;
        if (EqualsIgnoringCase(parsed.name, key)) {
            // Only the text is replaced, so the line keeps its original ending.
            lines_[i].text = std::move(newLine);
            return true;
        }
        lastKey = i;
    }
    // Without this, a new key after an unterminated last line would be joined to that line.
    EndLine(lastKey, eol);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastKey + 1),
                  Line{std::move(newLine), eol});
    return true;
}

std::string ProfileFile::Text() const {
    std::string text;
    for (const Line& line : lines_) {
        text += line.text;
        text += line.eol;
    }
    return text;
}

bool ProfileFile::Save(const std::filesystem::path& path) const {
    // A link to the file stays a link: the file it names is replaced.
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        // weakly_canonical follows the whole chain of links; if that fails, nothing is written.
        std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec) return false;
        target = resolved;
    }
    OutputFile out;
    if (!out.Open(target)) return false;
    // The replaced file keeps its permissions.
    struct stat existing {};
    // When stat fails (a new file), OutputFile's own permissions stay; the mask keeps the
    // permission bits together with setuid, setgid and sticky; a failed fchmod returns before
    // anything is written.
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(::fileno(out.Handle()), existing.st_mode & 07777) != 0) {
        return false;
    }
    std::string text = Text();
    if (!out.Write(text.data(), text.size())) return false;
    return out.Commit();
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key) {
    // Each call reads and parses the whole file again.
    return ProfileFile::Load(file).GetString(section, key);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    // A file that exists but cannot be read is not overwritten with a nearly empty one.
    std::error_code ec;
    // An error while checking counts as the file not existing.
    bool exists = std::filesystem::exists(file, ec);
    ProfileFile profile = ProfileFile::Load(file);
    if (exists && !profile.WasRead()) return false;
    // When Set refuses, Save is never called and the file is left untouched.
    return profile.Set(section, key, value) && profile.Save(file);
}

}  // namespace qirvo
