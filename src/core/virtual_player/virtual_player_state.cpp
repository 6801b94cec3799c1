/*
 * Translates between player.ini and PlayerState. LoadPlayerState starts from a default PlayerState
 * and reads each key through a Reader that keeps the current value for absent or empty keys and
 * records only the first unusable one; the geometry is then checked as a whole. SavePlayerState
 * and NewPlayerIniText both write every key through SetAll, so a saved file and a fresh file carry
 * the same keys. SavePlayerState keeps the other lines of the existing file and replaces it
 * through a temporary file and a rename. The single AWAY key carries both the away target and the
 * for-good flag.
 */
#include "virtual_player/virtual_player_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "config/profile_file.h"

namespace qirvo {

namespace {

// forGood outranks away, so a for-good state is written as "for-good" whatever away holds, and
// LoadPlayerState reads that back as FromFlash with awayForGood set. None, and any value not
// listed, fall through to "no".
const char* AwayName(ReturnBoot away, bool forGood) {
    if (forGood) return "for-good";
    switch (away) {
        case ReturnBoot::BootRom:
            return "boot-rom";
        case ReturnBoot::Loader:
            return "loader";
        case ReturnBoot::FromFlash:
            return "flash";
        case ReturnBoot::None:
            break;
    }
    return "no";
}

// Reads one key after another and remembers the first that is unusable.
class Reader {
public:
    // Only a reference is kept, so the profile must outlive the Reader.
    explicit Reader(const ProfileFile& profile) : profile_(profile) {}

    // An absent or empty key leaves value as it was, which is the PlayerState default. The text is
    // parsed into int64_t and checked against the inclusive range before the narrowing cast, so
    // the cast never sees a value outside [min, max]. For example, VID=0x10000 parses to 65536,
    // which is above 0xFFFF, so it is reported and vendorId keeps its default.
    template <typename T>
    void Number(std::string_view section, std::string_view key, T& value, int64_t min,
                int64_t max) {
        const auto text = profile_.Get(section, key);
        if (!text || text->empty()) return;
        int64_t parsed = 0;
        if (!ParseNumber(*text, parsed) || parsed < min || parsed > max) {
            Fail(section, key, *text);
            return;
        }
        value = static_cast<T>(parsed);
    }

    // The number is seeded with the current value so that an absent key keeps it. Only 0 and 1
    // pass the range check, so any other number is reported.
    void Flag(std::string_view section, std::string_view key, bool& value) {
        int64_t number = value ? 1 : 0;
        Number(section, key, number, 0, 1);
        value = number != 0;
    }

    // The callback reports whether the text is usable. Whatever it stored into value before
    // returning false stays there.
    template <typename T, typename Parse>
    void Named(std::string_view section, std::string_view key, T& value, Parse parse) {
        const auto text = profile_.Get(section, key);
        if (!text || text->empty()) return;
        if (!parse(*text, value)) Fail(section, key, *text);
    }

    // Only the first failure is kept. Later keys are still read, so the message names the earliest
    // bad key in reading order.
    void Fail(std::string_view section, std::string_view key, std::string_view text) {
        if (!error_.empty()) return;
        error_ = "[" + std::string(section) + "] " + std::string(key) + "=" + std::string(text) +
                 " is not a usable value";
    }

    const std::string& Error() const { return error_; }

private:
    const ProfileFile& profile_;
    std::string error_;
};

// IDs and masks are written as fixed-width hex and counts as decimal, which Number reads back
// through ParseNumber.
void SetAll(ProfileFile& profile, const PlayerState& state) {
    const VirtualPlayerSettings& s = state.settings;
    const VirtualGeometry& g = s.geometry;
    profile.Set("DEVICE", "VID", FormatHex(s.vendorId, 4));
    profile.Set("DEVICE", "PID", FormatHex(s.productId, 4));
    profile.Set("FLASH", "SECTORS_PER_PAGE", std::to_string(g.sectorsPerPage));
    profile.Set("FLASH", "SECTORS_PER_BLOCK", std::to_string(g.sectorsPerBlock));
    profile.Set("FLASH", "CHIP_SECTORS", std::to_string(g.chipSectors));
    profile.Set("FLASH", "CHIP_SELECT", FormatHex(g.chipSelectMask, 2));
    profile.Set("FLASH", "MAKER", std::to_string(g.makerIndex));
    profile.Set("FLASH", "INFO_BYTE7", FormatHex(g.infoByte7, 2));
    profile.Set("FLASH", "INFO_BYTE8", FormatHex(g.infoByte8, 2));
    profile.Set("FLASH", "BAD_BLOCKS", FormatBlockList(s.badBlocks));
    // The built-in key is never written out; only a player with a key of its own carries one.
    if (s.bootKey != DefaultBootKey()) profile.Set("BOOT", "KEY", BootKeyToHex(s.bootKey));
    profile.Set("TIMING", "REENUMERATE_MS", std::to_string(s.reenumerateMs));
    profile.Set("TIMING", "BOOT_NOT_READY_POLLS", std::to_string(s.bootNotReadyPolls));
    profile.Set("TIMING", "BOOT_NOT_READY_FIRST", std::to_string(s.notReadyFirst));
    profile.Set("TIMING", "BOOT_NOT_READY_SECOND", std::to_string(s.notReadySecond));
    profile.Set("FAULTS", "LIST", FormatFaultList(state.faults));
    profile.Set("FAULTS", "UNPLUG_AFTER", std::to_string(state.unplugAfter));
    // Any point other than AfterCommandBlock is written as "after-status".
    profile.Set(
        "FAULTS", "UNPLUG_POINT",
        state.unplugPoint == UnplugPoint::AfterCommandBlock ? "after-block" : "after-status");
    profile.Set("FAULTS", "REFUSE_BOOT_DOWNLOAD", state.refuseBoot ? "1" : "0");
    profile.Set("FAULTS", "NO_RETURN_AFTER_RESET", state.noReturnAfterReset ? "1" : "0");
    profile.Set("STATE", "MODE", VirtualModeName(state.mode));
    profile.Set("STATE", "PLUGGED", state.plugged ? "1" : "0");
    profile.Set("STATE", "AWAY", AwayName(state.away, state.awayForGood));
    profile.Set("STATE", "AWAY_UNTIL", std::to_string(state.awayUntil));
    profile.Set("STATE", "NOT_READY_LEFT", std::to_string(state.notReadyLeft));
    profile.Set("STATE", "NOT_READY_FIRST", std::to_string(state.notReadyFirst));
    profile.Set("STATE", "NOT_READY_SECOND", std::to_string(state.notReadySecond));
}

}  // namespace

// An unreadable file yields a Problem naming the folder rather than the file. Keys missing from a
// readable file keep their defaults.
Checked<PlayerState> LoadPlayerState(const std::filesystem::path& iniFile) {
    const ProfileFile profile = ProfileFile::Load(iniFile);
    if (!profile.WasRead())
        return Problem{"no " + std::string(kPlayerIniName) + " in " +
                       iniFile.parent_path().string()};
    PlayerState s;
    VirtualGeometry& g = s.settings.geometry;
    Reader r(profile);
    r.Number("DEVICE", "VID", s.settings.vendorId, 0, 0xFFFF);
    r.Number("DEVICE", "PID", s.settings.productId, 0, 0xFFFF);
    r.Number("FLASH", "SECTORS_PER_PAGE", g.sectorsPerPage, 1, 0xFF);
    r.Number("FLASH", "SECTORS_PER_BLOCK", g.sectorsPerBlock, 1, 0xFFFF);
    r.Number("FLASH", "CHIP_SECTORS", g.chipSectors, 1, UINT32_MAX);
    r.Number("FLASH", "CHIP_SELECT", g.chipSelectMask, 0, 0xFF);
    r.Number("FLASH", "MAKER", g.makerIndex, 0, 0xFF);
    r.Number("FLASH", "INFO_BYTE7", g.infoByte7, 0, 0xFF);
    r.Number("FLASH", "INFO_BYTE8", g.infoByte8, 0, 0xFF);
    r.Named("FLASH", "BAD_BLOCKS", s.settings.badBlocks,
            [](std::string_view t, std::vector<uint32_t>& v) { return ParseBlockList(t, v); });
    // The key is replaced only when the text parses, so a bad value leaves the default key in
    // place and is reported.
    r.Named("BOOT", "KEY", s.settings.bootKey, [](std::string_view t, BootKey& key) {
        const auto parsed = ParseBootKey(t);
        if (parsed) key = *parsed;
        return parsed.has_value();
    });
    // The upper bound is one hour in milliseconds.
    r.Number("TIMING", "REENUMERATE_MS", s.settings.reenumerateMs, 0, 3600000);
    r.Number("TIMING", "BOOT_NOT_READY_POLLS", s.settings.bootNotReadyPolls, 0, INT32_MAX);
    r.Number("TIMING", "BOOT_NOT_READY_FIRST", s.settings.notReadyFirst, 0, 0xFFFF);
    r.Number("TIMING", "BOOT_NOT_READY_SECOND", s.settings.notReadySecond, 0, 0xFFFF);
    r.Named("FAULTS", "LIST", s.faults,
            [](std::string_view t, std::vector<VirtualFault>& v) { return ParseFaultList(t, v); });
    r.Number("FAULTS", "UNPLUG_AFTER", s.unplugAfter, 0, UINT32_MAX);
    r.Named("FAULTS", "UNPLUG_POINT", s.unplugPoint, [](std::string_view t, UnplugPoint& p) {
        if (t == "after-block")
            p = UnplugPoint::AfterCommandBlock;
        else if (t == "after-status")
            p = UnplugPoint::AfterStatus;
        else
            return false;
        return true;
    });
    r.Flag("FAULTS", "REFUSE_BOOT_DOWNLOAD", s.refuseBoot);
    r.Flag("FAULTS", "NO_RETURN_AFTER_RESET", s.noReturnAfterReset);
    r.Named("STATE", "MODE", s.mode, [](std::string_view t, VirtualMode& m) {
        const auto mode = ParseVirtualMode(t);
        if (mode) m = *mode;
        return mode.has_value();
    });
    r.Flag("STATE", "PLUGGED", s.plugged);
    // The lambda captures s because one key sets two fields. "for-good" becomes FromFlash with
    // awayForGood set; every other name clears awayForGood. Without a usable AWAY key, awayForGood
    // keeps its default of false.
    r.Named("STATE", "AWAY", s.away, [&s](std::string_view t, ReturnBoot& a) {
        static constexpr std::pair<std::string_view, ReturnBoot> kNames[] = {
            {"no", ReturnBoot::None},
            {"boot-rom", ReturnBoot::BootRom},
            {"loader", ReturnBoot::Loader},
            {"flash", ReturnBoot::FromFlash},
            {"for-good", ReturnBoot::FromFlash}};
        for (const auto& [name, value] : kNames) {
            if (t != name) continue;
            a = value;
            s.awayForGood = t == "for-good";
            return true;
        }
        return false;
    });
    r.Number("STATE", "AWAY_UNTIL", s.awayUntil, 0, UINT32_MAX);
    // -1 is allowed here and means "not ready for ever".
    r.Number("STATE", "NOT_READY_LEFT", s.notReadyLeft, -1, INT32_MAX);
    r.Number("STATE", "NOT_READY_FIRST", s.notReadyFirst, 0, 0xFFFF);
    r.Number("STATE", "NOT_READY_SECOND", s.notReadySecond, 0, 0xFFFF);
    // The combined geometry check runs only when every single key was usable, so the reported
    // problem is always the first one found.
    std::string problem = r.Error();
    if (problem.empty()) {
        // Each value alone is in range, but together they make no flash.
        if (const std::optional<Problem> geometry = CheckGeometry(g)) {
            // For example: "[FLASH] SECTORS_PER_PAGE=4, SECTORS_PER_BLOCK=6, CHIP_SECTORS=100: "
            // followed by the reason CheckGeometry gives.
            problem = "[FLASH] SECTORS_PER_PAGE=" + std::to_string(g.sectorsPerPage) +
                      ", SECTORS_PER_BLOCK=" + std::to_string(g.sectorsPerBlock) +
                      ", CHIP_SECTORS=" + std::to_string(g.chipSectors) + ": " + geometry->reason;
        }
    }
    // The path prefix tells the reader which player.ini is meant when several folders are in use.
    if (!problem.empty()) return Problem{iniFile.string() + ": " + problem};
    return s;
}

bool SavePlayerState(const std::filesystem::path& iniFile, const PlayerState& state) {
    // Loading the existing file first keeps its comments and any keys SetAll does not touch.
    ProfileFile profile = ProfileFile::Load(iniFile);
    SetAll(profile, state);
    // The player's bookkeeping changes with many commands; it is replaced through a temporary
    // file and a rename like any profile file, but not flushed to the disk each time: a crash
    // loses no more than a real player would forget when its power is cut.
    const std::string text = profile.Text();
    // The temporary file sits next to player.ini, so the rename stays on one filesystem and
    // replaces the file in a single step. A reader sees either the old text or the new text, never
    // a partial one.
    std::string temp = iniFile.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    // Partial writes continue from where they stopped, and EINTR is retried. A return of 0 counts
    // as failure so the loop cannot spin.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600; it is widened to 0644 here. Both fchmod and close
    // run even after a failed write, so the descriptor is always closed.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // On any failure the temporary file is removed and player.ini is left as it was.
    if (ok && ::rename(temp.c_str(), iniFile.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// The explanatory header is parsed as profile text, so SetAll appends the keys after it in the
// same form as a later save.
std::string NewPlayerIniText(const PlayerState& state) {
    ProfileFile profile = ProfileFile::FromText(
        "; A virtual player of QirvoTool (made by `qirvotool-cli virtual create`).\n"
        "; flash.bin holds the raw NAND (528 bytes per sector: 512 data, 16 spare), data.bin the\n"
        "; loader's 512-byte logical sectors. Numbers are decimal or 0x-hexadecimal.\n"
        ";\n"
        "; [BOOT] KEY=<32 hex digits> gives the player a boot key of its own; without it the\n"
        "; player uses the tool's built-in key.\n"
        "; [FAULTS] LIST holds faults separated by ';', each\n"
        ";   <kind> opcode=<0xNN|any> block=<n|any> skip=<n> times=<n|-1> attempts=<n>\n"
        "; with kind data-timeout, status-timeout, wrong-signature, wrong-tag, status-fail or\n"
        "; corrupt-read. UNPLUG_AFTER=<n> removes the player after n more commands.\n"
        "; [STATE] is the player's own bookkeeping.\n");
    SetAll(profile, state);
    std::string text = profile.Text();
    // A trailing newline is added so that the file ends with a complete line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace qirvo
