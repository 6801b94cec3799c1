// The command protocol of a player in loader mode. Each command is a 31-byte command block on
// the OUT pipe, an optional data phase, and a 13-byte status block on the IN pipe. Every command
// opens and closes its own pipes and returns one of the result codes below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/clock.h"
#include "usb/usb_backend.h"

namespace qirvo {

// Command results (the value every command function returns).
inline constexpr int kCommandOk = 0;
inline constexpr int kCommandOutPipeFailed = 23;  // the OUT pipe did not open; nothing was sent
inline constexpr int kCommandNotReady = 24;       // TestUnitReady: status 1, counters returned
inline constexpr int kCommandWriteFailed = 25;    // command block or write data not sent in time
inline constexpr int kCommandReadFailed = 26;     // read data or status block not received
inline constexpr int kCommandBadStatus = 27;      // status signature or tag wrong
inline constexpr int kCommandStatusFailed = 28;   // TestBadBlocks, EraseBlocks: status 1
inline constexpr int kCommandModeFailed = 29;     // EnterBootRomMode, ResetDevice: status 1

// DecodeFlashInfo's own results.
inline constexpr int kFlashInfoBadMaker = 8;  // maker index 8 or more
inline constexpr int kFlashInfoNoChip = 2;    // chip-select mask 0

// Opcodes.
inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpTestBadBlocks = 0x03;
inline constexpr uint8_t kOpReadRawSectors = 0x04;
inline constexpr uint8_t kOpWriteRawSectors = 0x05;
inline constexpr uint8_t kOpEraseBlocks = 0x06;
inline constexpr uint8_t kOpForceEraseBlocks = 0x0B;
inline constexpr uint8_t kOpReadSectors = 0x14;
inline constexpr uint8_t kOpWriteSectors = 0x15;
inline constexpr uint8_t kOpReadFlashInfo = 0x1A;
inline constexpr uint8_t kOpEnterBootRomMode = 0xFE;
inline constexpr uint8_t kOpResetDevice = 0xFF;

// Sizes on the wire.
inline constexpr size_t kCommandBlockSize = 31;
inline constexpr size_t kCommandStatusSize = 13;
inline constexpr size_t kSectorSize = 512;
inline constexpr size_t kSpareSize = 16;
inline constexpr size_t kRawSectorSize = 528;  // 512 data + 16 spare
inline constexpr size_t kBadBlockReplySize = 64;
inline constexpr size_t kFlashInfoReplySize = 11;

// The patient status read: retry for 3000 ms with 200 ms pauses.
inline constexpr uint32_t kPatientStatusLimitMs = 3000;
inline constexpr uint32_t kPatientStatusPauseMs = 200;

using CommandBlock = std::array<uint8_t, kCommandBlockSize>;
using CommandStatus = std::array<uint8_t, kCommandStatusSize>;

enum class DataPhase { None, In, Out };

// How an opcode goes on the wire. Unknown opcodes are sent as TestUnitReady.
struct OpcodeLayout {
    uint8_t opcode;  // the opcode actually sent
    uint8_t flags;   // 0x80 for "in" opcodes, 0x00 otherwise
    uint8_t length;  // command length, 6 or 10
    DataPhase phase;
    bool patientStatus;  // status read with the patient loop
};
OpcodeLayout DescribeOpcode(uint8_t opcode);
// Bytes of the data phase of an opcode with this count (0 without a data phase).
size_t DataPhaseLength(uint8_t opcode, uint16_t count);

// Builds a command block. `random` stands for the value of rand() (0..32767); the tag is
// random × 111111 wrapped to 32 bits, least significant byte first.
CommandBlock BuildCommandBlock(uint8_t opcode, uint32_t address, uint16_t count, uint32_t random);
// The same with a tag from rand().
CommandBlock BuildCommandBlock(uint8_t opcode, uint32_t address, uint16_t count);

// True when the status block carries "USBS" and the block's tag.
bool CheckCommandStatus(std::span<const uint8_t, kCommandStatusSize> status,
                        const CommandBlock& block);

// The commands. Buffers belong to the caller; a buffer shorter than the data phase is refused
// before anything is sent (25 for a write, 26 for a read).
int TestUnitReady(UsbBackend& usb, Clock& clock, const std::string& path, uint16_t& first,
                  uint16_t& second);
int TestBadBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t address,
                  uint16_t count, std::span<uint8_t> reply /* 64 bytes */);
int ReadRawSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                   uint16_t count, std::span<uint8_t> buffer /* count × 528 */);
int WriteRawSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                    uint16_t count, std::span<const uint8_t> data /* count × 528 */);
int EraseBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t firstBlock,
                uint16_t blockCount);
int ForceEraseBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t firstBlock,
                     uint16_t blockCount);
int ReadSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                uint16_t count, std::span<uint8_t> buffer /* count × 512 */);
int WriteSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                 uint16_t count, std::span<const uint8_t> data /* count × 512 */);
int ReadFlashInfo(UsbBackend& usb, Clock& clock, const std::string& path,
                  std::span<uint8_t> reply /* 11 bytes */);
int EnterBootRomMode(UsbBackend& usb, Clock& clock, const std::string& path);
int ResetDevice(UsbBackend& usb, Clock& clock, const std::string& path);

// Name of a flash maker index 0..7; nullptr for any other index.
const char* FlashMakerName(uint8_t index);

// The flash information as the upgrade and the flash tools use it.
struct FlashInfo {
    std::string makerName;                             // empty until decoded
    uint16_t cappedPageSize = 0;                       // sectors per page × 512, at most 2048
    uint16_t pageSize = 0;                             // sectors per page × 512
    uint32_t blockSizeKb = 0;                          // sectors per block × 512 / 1024
    uint32_t capacityMb = 0;                           // populated chips × chip sectors / 2048
    std::array<uint8_t, kFlashInfoReplySize> reply{};  // the ReadFlashInfo reply as received

    uint32_t ChipSectors() const;      // reply bytes 0..3
    uint16_t SectorsPerBlock() const;  // reply bytes 4..5
    uint8_t SectorsPerPage() const;    // reply byte 6
    uint8_t MakerIndex() const;        // reply byte 9
    uint8_t ChipSelectMask() const;    // reply byte 10
};

// Fills the record from the reply already in info.reply: 0, kFlashInfoBadMaker (record
// unchanged) or kFlashInfoNoChip (name and sizes set, capacity not).
int DecodeFlashInfoReply(FlashInfo& info);
// ReadFlashInfo into info.reply (its failure is passed back unchanged), then DecodeFlashInfoReply.
int DecodeFlashInfo(UsbBackend& usb, Clock& clock, const std::string& path, FlashInfo& info);

}  // namespace qirvo
