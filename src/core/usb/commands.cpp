/*
 * Implements the loader-mode command protocol. Each public command names an opcode and calls
 * SendSimple, SendRead or SendWrite. These differ only in the caller buffer they pass and in
 * whether a status byte of 1 becomes a distinct result. All three go through SendCommand, which
 * sizes the data phase from DescribeOpcode and DataPhaseLength, builds a tagged block, writes it
 * on the OUT pipe, then reads data and status on the IN pipe and matches the tag. The flash-info
 * part reads the 11-byte reply into FlashInfo and derives the maker name and sizes from fixed
 * offsets.
 */
#include "usb/commands.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "usb/pipes.h"

namespace qirvo {

namespace {

// Direction byte that BuildCommandBlock writes at block offset 12; DescribeOpcode picks one per
// opcode, and TestUnitReady takes the "in" value although it moves no data.
constexpr uint8_t kFlagsIn = 0x80;
constexpr uint8_t kFlagsOut = 0x00;
// Status byte 12 with this value means the player refused the command; each wrapper decides which
// result code, if any, it becomes.
constexpr uint8_t kStatusFailed = 1;
// The opcode descriptor begins right after the length byte at 14: opcode at 15, big-endian address
// at 17..20, big-endian count at 22..23, the other descriptor bytes zero.
constexpr size_t kDescriptorOffset = 15;

// What one command moves besides its block: a buffer of the caller in one direction.
struct DataBuffer {
    uint8_t* in = nullptr;
    const uint8_t* out = nullptr;
    // A default-constructed DataBuffer has 0 here, which passes the size check only for opcodes
    // whose data phase is 0 bytes.
    size_t available = 0;  // bytes the caller's buffer holds
};

constexpr TransportResult kOk = TransportResult::Ok;

// Reads the status block, once or patiently (the player may still be erasing or reading). A
// player that has left the bus is not waited for.
bool ReadStatus(UsbPipe* in, Clock& clock, bool patient, CommandStatus& status) {
    if (!patient) return ReadPipe(in, status.size(), status.data()) == kOk;
    const uint32_t start = clock.TickCount();
    for (;;) {
        const TransportResult result = ReadPipe(in, status.size(), status.data());
        if (result == kOk) return true;
        if (result == TransportResult::Gone) return false;
        // The unsigned subtraction keeps the elapsed time right across a tick wrap: start
        // 0xFFFFFF00 and now 0x00000100 give 0x200, so 512 ms.
        if (static_cast<uint32_t>(clock.TickCount() - start) > kPatientStatusLimitMs) return false;
        clock.Sleep(kPatientStatusPauseMs);
    }
}

// The shape every command shares: block (and write data) on the OUT pipe, then read data and
// status on the IN pipe, each pipe closed as soon as its part is done and on every failure.
// On 0 `status` holds a status block that carries the block's signature and tag.
int SendCommand(UsbBackend& usb, Clock& clock, const std::string& path, uint8_t opcode,
                uint32_t address, uint16_t count, const DataBuffer& data, CommandStatus& status) {
    // For an unknown opcode layout.opcode is kOpTestUnitReady, so the length below is 0 and the
    // command goes out with no data phase.
    const OpcodeLayout layout = DescribeOpcode(opcode);
    const size_t dataLength = DataPhaseLength(layout.opcode, count);
    // Refused before any pipe opens. For example, ReadSectors with count 4 needs 4 × 512 = 2048
    // bytes, so a 2047-byte buffer returns 26 and nothing is sent.
    if (data.available < dataLength) {
        return layout.phase == DataPhase::Out ? kCommandWriteFailed : kCommandReadFailed;
    }

    const CommandBlock block = BuildCommandBlock(opcode, address, count);
    {
        // This scope ends, and the OUT pipe is destroyed, before the IN pipe is opened, so the two
        // pipes are never held at the same time.
        std::unique_ptr<UsbPipe> out = OpenPipe(usb, path, static_cast<int>(PipeKind::Out));
        if (!out) return kCommandOutPipeFailed;
        if (WritePipe(out.get(), block.size(), block.data()) != kOk) return kCommandWriteFailed;
        // Write data goes on the same OUT pipe directly after the block.
        if (layout.phase == DataPhase::Out && WritePipe(out.get(), dataLength, data.out) != kOk) {
            return kCommandWriteFailed;
        }
    }
    {
        // A failed open is not tested here: the read on the missing pipe fails below.
        std::unique_ptr<UsbPipe> in = OpenPipe(usb, path, static_cast<int>(PipeKind::In));
        // The read data arrives before the status block on the IN pipe, so it must be read first.
        if (layout.phase == DataPhase::In && ReadPipe(in.get(), dataLength, data.in) != kOk) {
            return kCommandReadFailed;
        }
        // Only opcodes that DescribeOpcode marks patient retry here: the sector reads and both
        // erases.
        if (!ReadStatus(in.get(), clock, layout.patientStatus, status)) return kCommandReadFailed;
    }
    // A wrong signature or tag gives 27 even when the status byte reads success. Byte 12 is left
    // to the wrappers.
    if (!CheckCommandStatus(status, block)) return kCommandBadStatus;
    return kCommandOk;
}

// A failedStatusResult of kCommandOk makes the status byte irrelevant: the command succeeds once
// signature and tag match.
int SendSimple(UsbBackend& usb, Clock& clock, const std::string& path, uint8_t opcode,
               uint32_t address, uint16_t count, int failedStatusResult) {
    CommandStatus status{};
    const int result = SendCommand(usb, clock, path, opcode, address, count, {}, status);
    if (result != kCommandOk) return result;
    // Only the value 1 is mapped; any other status byte returns kCommandOk.
    if (failedStatusResult != kCommandOk && status[12] == kStatusFailed) return failedStatusResult;
    return kCommandOk;
}

int SendRead(UsbBackend& usb, Clock& clock, const std::string& path, uint8_t opcode,
             uint32_t address, uint16_t count, std::span<uint8_t> buffer, int failedStatusResult) {
    CommandStatus status{};
    const int result = SendCommand(usb, clock, path, opcode, address, count,
                                   DataBuffer{buffer.data(), nullptr, buffer.size()}, status);
    if (result != kCommandOk) return result;
    if (failedStatusResult != kCommandOk && status[12] == kStatusFailed) return failedStatusResult;
    return kCommandOk;
}

// No status-byte test at all: a write answered with status 1 still returns 0 when signature and
// tag match.
int SendWrite(UsbBackend& usb, Clock& clock, const std::string& path, uint8_t opcode,
              uint32_t address, uint16_t count, std::span<const uint8_t> data) {
    CommandStatus status{};
    return SendCommand(usb, clock, path, opcode, address, count,
                       DataBuffer{nullptr, data.data(), data.size()}, status);
}

}  // namespace

// Each row gives the flags byte, the descriptor length (6 or 10), the data direction and whether
// the status read waits. The default sends any unknown opcode, such as 0x42, as a plain
// TestUnitReady.
OpcodeLayout DescribeOpcode(uint8_t opcode) {
    switch (opcode) {
        case kOpTestUnitReady:
            return {opcode, kFlagsIn, 6, DataPhase::None, false};
        case kOpTestBadBlocks:
            return {opcode, kFlagsIn, 10, DataPhase::In, false};
        case kOpReadRawSectors:
            return {opcode, kFlagsIn, 10, DataPhase::In, true};
        case kOpWriteRawSectors:
            return {opcode, kFlagsOut, 10, DataPhase::Out, false};
        case kOpEraseBlocks:
            return {opcode, kFlagsOut, 10, DataPhase::None, true};
        case kOpForceEraseBlocks:
            return {opcode, kFlagsOut, 10, DataPhase::None, true};
        case kOpReadSectors:
            return {opcode, kFlagsIn, 10, DataPhase::In, true};
        case kOpWriteSectors:
            return {opcode, kFlagsOut, 10, DataPhase::Out, false};
        case kOpReadFlashInfo:
            return {opcode, kFlagsIn, 6, DataPhase::In, false};
        case kOpEnterBootRomMode:
            return {opcode, kFlagsOut, 6, DataPhase::None, false};
        case kOpResetDevice:
            return {opcode, kFlagsOut, 6, DataPhase::None, false};
        default:
            return {kOpTestUnitReady, kFlagsIn, 6, DataPhase::None, false};
    }
}

// The replies of TestBadBlocks and ReadFlashInfo have fixed sizes whatever the count. Sector
// opcodes scale with the count: 3 raw sectors give 3 × 528 = 1584 bytes.
size_t DataPhaseLength(uint8_t opcode, uint16_t count) {
    switch (opcode) {
        case kOpTestBadBlocks:
            return kBadBlockReplySize;
        case kOpReadFlashInfo:
            return kFlashInfoReplySize;
        case kOpReadRawSectors:
        case kOpWriteRawSectors:
            return static_cast<size_t>(count) * kRawSectorSize;
        case kOpReadSectors:
        case kOpWriteSectors:
            return static_cast<size_t>(count) * kSectorSize;
        default:
            return 0;
    }
}

// The value-initialised block leaves every byte not set here at zero. With random 2 the tag is
// 222222 = 0x0003640E, stored as 0E 64 03 00 in bytes 4..7.
CommandBlock BuildCommandBlock(uint8_t opcode, uint32_t address, uint16_t count, uint32_t random) {
    const OpcodeLayout layout = DescribeOpcode(opcode);
    CommandBlock block{};
    std::memcpy(block.data(), "USBC", 4);
    StoreLe32(block.data() + 4, random * 111111u);
    block[12] = layout.flags;
    block[13] = 0;
    block[14] = layout.length;
    uint8_t* descriptor = block.data() + kDescriptorOffset;
    descriptor[0] = layout.opcode;
    StoreBe32(descriptor + 2, address);
    StoreBe16(descriptor + 7, count);
    return block;
}

CommandBlock BuildCommandBlock(uint8_t opcode, uint32_t address, uint16_t count) {
    // The modulo keeps the value within 0..32767 whatever RAND_MAX is; equal rand() values produce
    // equal tags.
    return BuildCommandBlock(opcode, address, count, static_cast<uint32_t>(std::rand() % 32768));
}

// Only bytes 0..7 are compared; the counters and the status byte in bytes 8..12 are read by the
// callers.
bool CheckCommandStatus(std::span<const uint8_t, kCommandStatusSize> status,
                        const CommandBlock& block) {
    return std::memcmp(status.data(), "USBS", 4) == 0 &&
           std::memcmp(status.data() + 4, block.data() + 4, 4) == 0;
}

int TestUnitReady(UsbBackend& usb, Clock& clock, const std::string& path, uint16_t& first,
                  uint16_t& second) {
    CommandStatus status{};
    const int result = SendCommand(usb, clock, path, kOpTestUnitReady, 0, 0, {}, status);
    if (result != kCommandOk) return result;
    // The two counters are written only on status 1, read big-endian from bytes 8..9 and 10..11;
    // on success the caller's values stay as they were.
    if (status[12] == kStatusFailed) {
        first = LoadBe16(status.data() + 8);
        second = LoadBe16(status.data() + 10);
        return kCommandNotReady;
    }
    return kCommandOk;
}

int TestBadBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t address,
                  uint16_t count, std::span<uint8_t> reply) {
    return SendRead(usb, clock, path, kOpTestBadBlocks, address, count, reply,
                    kCommandStatusFailed);
}

int ReadRawSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                   uint16_t count, std::span<uint8_t> buffer) {
    // Passing kCommandOk means a status byte of 1 on a raw read is not reported.
    return SendRead(usb, clock, path, kOpReadRawSectors, sector, count, buffer, kCommandOk);
}

int WriteRawSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                    uint16_t count, std::span<const uint8_t> data) {
    return SendWrite(usb, clock, path, kOpWriteRawSectors, sector, count, data);
}

int EraseBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t firstBlock,
                uint16_t blockCount) {
    return SendSimple(usb, clock, path, kOpEraseBlocks, firstBlock, blockCount,
                      kCommandStatusFailed);
}

int ForceEraseBlocks(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t firstBlock,
                     uint16_t blockCount) {
    // Unlike EraseBlocks, a status byte of 1 is ignored here and the call returns 0.
    return SendSimple(usb, clock, path, kOpForceEraseBlocks, firstBlock, blockCount, kCommandOk);
}

int ReadSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                uint16_t count, std::span<uint8_t> buffer) {
    return SendRead(usb, clock, path, kOpReadSectors, sector, count, buffer, kCommandOk);
}

int WriteSectors(UsbBackend& usb, Clock& clock, const std::string& path, uint32_t sector,
                 uint16_t count, std::span<const uint8_t> data) {
    return SendWrite(usb, clock, path, kOpWriteSectors, sector, count, data);
}

int ReadFlashInfo(UsbBackend& usb, Clock& clock, const std::string& path,
                  std::span<uint8_t> reply) {
    return SendRead(usb, clock, path, kOpReadFlashInfo, 0, 0, reply, kCommandOk);
}

int EnterBootRomMode(UsbBackend& usb, Clock& clock, const std::string& path) {
    // A status byte of 1 becomes 29; ResetDevice maps it the same way.
    return SendSimple(usb, clock, path, kOpEnterBootRomMode, 0, 0, kCommandModeFailed);
}

int ResetDevice(UsbBackend& usb, Clock& clock, const std::string& path) {
    return SendSimple(usb, clock, path, kOpResetDevice, 0, 0, kCommandModeFailed);
}

const char* FlashMakerName(uint8_t index) {
    static constexpr const char* kNames[] = {"SAMSUNG", "TOSHIBA", "HYNIX", "INFINEON",
                                             "MICRON",  "RENESAS", "ST",    "INTEL"};
    // Index 8 or more yields nullptr, which DecodeFlashInfoReply turns into kFlashInfoBadMaker.
    return index < std::size(kNames) ? kNames[index] : nullptr;
}

uint32_t FlashInfo::ChipSectors() const {
    // The reply fields are little-endian, unlike the big-endian address and count in the command
    // block.
    return LoadLe32(reply.data());
}
uint16_t FlashInfo::SectorsPerBlock() const {
    return LoadLe16(reply.data() + 4);
}
uint8_t FlashInfo::SectorsPerPage() const {
    return reply[6];
}
uint8_t FlashInfo::MakerIndex() const {
    return reply[9];
}
uint8_t FlashInfo::ChipSelectMask() const {
    return reply[10];
}

int DecodeFlashInfoReply(FlashInfo& info) {
    // The maker is checked before anything is written, so a bad index leaves the record as it was.
    // The chip mask is checked only after the sizes are set.
    const char* maker = FlashMakerName(info.MakerIndex());
    if (maker == nullptr) return kFlashInfoBadMaker;
    info.makerName = maker;
    // Eight sectors per page give a page size of 4096 and a capped page size of 2048; zero sectors
    // give 0 for both.
    const uint32_t pageSize = static_cast<uint32_t>(info.SectorsPerPage()) * 512u;
    info.pageSize = static_cast<uint16_t>(pageSize);
    info.cappedPageSize = static_cast<uint16_t>(pageSize > 2048 ? 2048 : pageSize);
    // For example, 256 sectors per block gives 256 × 512 / 1024 = 128 KB.
    info.blockSizeKb = static_cast<uint32_t>(info.SectorsPerBlock()) * 512u / 1024u;
    const uint8_t mask = info.ChipSelectMask();
    if (mask == 0) return kFlashInfoNoChip;
    // The popcount counts populated chips, and >> 11 divides sectors by 2048 to give megabytes.
    // Mask 0b0011 with 262144 sectors per chip gives 524288 >> 11 = 256 MB.
    info.capacityMb = (static_cast<uint32_t>(std::popcount(mask)) * info.ChipSectors()) >> 11;
    return kCommandOk;
}

int DecodeFlashInfo(UsbBackend& usb, Clock& clock, const std::string& path, FlashInfo& info) {
    // info.reply is exactly the 11 bytes the data phase needs, so the size check in SendCommand
    // passes.
    const int result = ReadFlashInfo(usb, clock, path, info.reply);
    if (result != kCommandOk) return result;
    return DecodeFlashInfoReply(info);
}

}  // namespace qirvo
