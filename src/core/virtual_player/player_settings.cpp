/*
 * Converts the virtual player's settings to and from the text of player.ini and checks its flash
 * geometry. Each parser writes its output only after the whole text is accepted, so a rejected
 * line leaves the caller's value unchanged. The fault-list parser reuses ParseNumber and the
 * fault-kind names, and FormatFaultList writes text that ParseFaultList reads back, with "any"
 * standing for -1.
 */
#include "virtual_player/player_settings.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <utility>

#include "common/text.h"

namespace qirvo {

// Width counts only the digits after "0x", because the prefix is written before width is set and
// width applies to the next output only. FormatHex(6, 2) gives "0x06", FormatHex(0xab, 2) gives
// "0xAB" and FormatHex(0x1234, 2) gives "0x1234".
std::string FormatHex(uint32_t value, int digits) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase;
    out.width(digits);
    out.fill('0');
    out << value;
    return out.str();
}

const char* VirtualModeName(VirtualMode mode) {
    return mode == VirtualMode::Loader ? "loader" : "boot-rom";
}

std::optional<VirtualMode> ParseVirtualMode(std::string_view text) {
    if (text == "boot-rom") return VirtualMode::BootRom;
    if (text == "loader") return VirtualMode::Loader;
    return std::nullopt;
}

// One chip's sectors times the number of chips set in the mask: 262144 sectors with mask 0x03
// gives 524288.
uint64_t VirtualGeometry::TotalSectors() const {
    return uint64_t{chipSectors} * static_cast<uint64_t>(std::popcount(chipSelectMask));
}

// Counts whole blocks only, and a zero block size yields 0 instead of dividing by zero. For
// example, 524288 sectors at 256 per block gives 2048.
uint64_t VirtualGeometry::TotalBlocks() const {
    return sectorsPerBlock == 0 ? 0 : TotalSectors() / sectorsPerBlock;
}

// The order keeps each modulo safe. The page size is known to be nonzero before it divides the
// block size, and the block size is at least the page size, hence nonzero, before it divides the
// chip size. The defaults pass: 256 = 64 × 4 and 262144 = 1024 × 256.
std::optional<Problem> CheckGeometry(const VirtualGeometry& g) {
    if (g.sectorsPerPage == 0 || g.sectorsPerPage > 0xFF) {
        return Problem{"sectors per page must be 1 to 255"};
    }
    if (g.sectorsPerBlock < g.sectorsPerPage || g.sectorsPerBlock % g.sectorsPerPage != 0) {
        return Problem{"sectors per block must be a multiple of the sectors per page"};
    }
    if (g.chipSectors < g.sectorsPerBlock || g.chipSectors % g.sectorsPerBlock != 0) {
        return Problem{"sectors per chip must be a multiple of the sectors per block"};
    }
    return std::nullopt;
}

// Kept in FaultKind order: a name's position is the enum value it parses to and prints for.
static const char* const kFaultNames[] = {"data-timeout", "status-timeout", "wrong-signature",
                                          "wrong-tag",    "status-fail",    "corrupt-read"};

const char* FaultKindName(FaultKind kind) {
    return kFaultNames[static_cast<int>(kind)];
}

std::optional<FaultKind> ParseFaultKind(std::string_view text) {
    for (size_t i = 0; i < std::size(kFaultNames); ++i) {
        if (text == kFaultNames[i]) return static_cast<FaultKind>(i);
    }
    return std::nullopt;
}

// Reads a sign, then an optional 0x, then digits that must fill the rest. "-0x10" gives -16. "0x"
// alone stays decimal and fails on the x. "+5" fails because from_chars takes no plus sign. value
// is untouched on failure.
bool ParseNumber(std::string_view text, int64_t& value) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string FormatBlockList(const std::vector<uint32_t>& blocks) {
    std::string text;
    for (uint32_t block : blocks) {
        if (!text.empty()) text += ',';
        text += std::to_string(block);
    }
    return text;
}

// Blank text is a valid empty list. A single entry outside 0 to UINT32_MAX rejects the whole list.
bool ParseBlockList(std::string_view text, std::vector<uint32_t>& blocks) {
    std::vector<uint32_t> parsed;
    if (!TrimBlanks(text).empty()) {
        for (std::string_view part : Split(text, ',')) {
            int64_t value = 0;
            if (!ParseNumber(part, value) || value < 0 || value > UINT32_MAX) return false;
            parsed.push_back(static_cast<uint32_t>(value));
        }
    }
    blocks = std::move(parsed);
    return true;
}

// Writes every field, so a default fault prints as "status-fail opcode=any block=any skip=0
// times=-1 attempts=0".
std::string FormatFaultList(const std::vector<VirtualFault>& faults) {
    std::string text;
    for (const VirtualFault& f : faults) {
        if (!text.empty()) text += "; ";
        text += FaultKindName(f.kind);
        text += " opcode=" +
                (f.opcode < 0 ? std::string("any") : FormatHex(static_cast<uint32_t>(f.opcode), 2));
        text += " block=" + (f.block < 0 ? std::string("any") : std::to_string(f.block));
        text += " skip=" + std::to_string(f.skip);
        text += " times=" + std::to_string(f.times);
        text += " attempts=" + std::to_string(f.attempts);
    }
    return text;
}

// An entry is a kind name followed by key=value words in any order. A repeated key keeps its last
// value, omitted keys keep the VirtualFault defaults, and empty entries between semicolons are
// skipped.
bool ParseFaultList(std::string_view text, std::vector<VirtualFault>& faults) {
    std::vector<VirtualFault> parsed;
    for (std::string_view entry : Split(text, ';')) {
        entry = TrimBlanks(entry);
        if (entry.empty()) continue;
        VirtualFault fault;
        bool first = true;
        for (std::string_view word : Split(entry, ' ')) {
            word = TrimBlanks(word);
            if (word.empty()) continue;
            if (first) {
                const auto kind = ParseFaultKind(word);
                if (!kind) return false;
                fault.kind = *kind;
                first = false;
                continue;
            }
            const size_t eq = word.find('=');
            if (eq == std::string_view::npos) return false;
            const std::string_view key = word.substr(0, eq);
            const std::string_view value = word.substr(eq + 1);
            // "any" leaves the number at -1, so it passes only for keys whose range allows -1
            // (opcode, block, times); "skip=any" is rejected.
            int64_t number = -1;
            if (value != "any" && !ParseNumber(value, number)) return false;
            if (key == "opcode" && number >= -1 && number <= 0xFF) {
                fault.opcode = static_cast<int>(number);
            } else if (key == "block" && number >= -1) {
                fault.block = number;
            } else if (key == "skip" && number >= 0 && number <= UINT32_MAX) {
                fault.skip = static_cast<uint32_t>(number);
            } else if (key == "times" && number >= -1 && number <= INT32_MAX) {
                fault.times = static_cast<int32_t>(number);
            } else if (key == "attempts" && number >= 0 && number <= UINT32_MAX) {
                fault.attempts = static_cast<uint32_t>(number);
            } else {
                return false;
            }
        }
        // An entry that yielded no kind word is rejected rather than added as a default fault.
        if (first) return false;
        parsed.push_back(fault);
    }
    faults = std::move(parsed);
    return true;
}

}  // namespace qirvo
