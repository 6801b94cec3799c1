// What a virtual player is made of and how its settings read as text: geometry, mode, faults,
// the settings `virtual create` decides, and the lists and numbers of player.ini. Used by the
// virtual player, its state file and the CLI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/boot_encoding.h"
#include "common/result.h"
#include "config/tool_config.h"

namespace qirvo {

// The files of a player folder.
inline constexpr const char* kPlayerIniName = "player.ini";
inline constexpr const char* kFlashFileName = "flash.bin";
inline constexpr const char* kDataFileName = "data.bin";

enum class VirtualMode { BootRom, Loader };
const char* VirtualModeName(VirtualMode mode);  // "boot-rom", "loader"
std::optional<VirtualMode> ParseVirtualMode(std::string_view text);

struct VirtualGeometry {
    uint16_t sectorsPerPage = 4;  // 2048-byte pages
    uint16_t sectorsPerBlock = 256;
    uint32_t chipSectors = 262144;  // 128 MiB per chip
    uint8_t chipSelectMask = 0x01;
    uint8_t makerIndex = 0;
    uint8_t infoByte7 = 0;  // the two flash information bytes the tool copies unchanged
    uint8_t infoByte8 = 0;

    uint64_t TotalSectors() const;  // chip sectors × populated chips
    uint64_t TotalBlocks() const;
};

// nullopt when the geometry is usable, else why not.
std::optional<Problem> CheckGeometry(const VirtualGeometry& geometry);

// What goes wrong, and for which commands.
enum class FaultKind {
    DataTimeout,     // the data phase never completes (the transfer times out)
    StatusTimeout,   // the status block never comes
    WrongSignature,  // the status block starts with "USBX"
    WrongTag,        // the status block carries another tag
    StatusFail,      // status byte 1 (the command itself is carried out)
    CorruptRead,     // the first byte of the read data is inverted
};
const char* FaultKindName(FaultKind kind);  // "data-timeout", "status-timeout", ...
std::optional<FaultKind> ParseFaultKind(std::string_view text);

struct VirtualFault {
    FaultKind kind = FaultKind::StatusFail;
    int opcode = -1;     // -1: every opcode
    int64_t block = -1;  // -1: any; else only raw reads/writes and erases that touch this block
    uint32_t skip = 0;   // matching commands let through before the fault strikes
    int32_t times = -1;  // matching commands it strikes; -1: every one after the skipped ones
    // StatusTimeout only: status reads of a struck command that time out before the status
    // comes after all (a slow player); 0: the status never comes.
    uint32_t attempts = 0;
};

// When "unplug after N commands" strikes within the Nth command.
enum class UnplugPoint {
    AfterCommandBlock,  // the block arrives, then the player is gone (no data, no status)
    AfterStatus,        // the command completes, then the player is gone
};

// Everything `virtual create` decides.
struct VirtualPlayerSettings {
    VirtualGeometry geometry;
    VirtualMode mode = VirtualMode::BootRom;
    std::vector<uint32_t> badBlocks;
    BootKey bootKey = DefaultBootKey();  // [BOOT] KEY=, what its boot ROM decodes with
    uint16_t vendorId = DefaultVendorId;
    uint16_t productId = DefaultProductId;
    uint32_t reenumerateMs = 1000;   // time off the bus after a mode change or reset
    uint32_t bootNotReadyPolls = 0;  // "not ready" answers after booting from flash
    uint16_t notReadyFirst = 0;      // the counters reported with them
    uint16_t notReadySecond = 0;
};

// Fault lists in player.ini: "kind opcode=0x06 block=3 skip=0 times=-1 attempts=0; ...".
std::string FormatFaultList(const std::vector<VirtualFault>& faults);
bool ParseFaultList(std::string_view text, std::vector<VirtualFault>& faults);

// Block lists: "3,17,40".
std::string FormatBlockList(const std::vector<uint32_t>& blocks);
bool ParseBlockList(std::string_view text, std::vector<uint32_t>& blocks);

// Decimal or 0x-prefixed hexadecimal, the whole text; false otherwise.
bool ParseNumber(std::string_view text, int64_t& value);

// "0x" and `digits` upper-case hexadecimal digits (more when the value needs them).
std::string FormatHex(uint32_t value, int digits);

}  // namespace qirvo
