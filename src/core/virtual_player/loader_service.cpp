// The loader's command service of the simulated player: command blocks, their data phases and
// status blocks, with the faults a test arms.
#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "usb/commands.h"
#include "virtual_player/player_core.h"

namespace qirvo {

namespace {

constexpr uint8_t kStatusFailed = 1;

}  // namespace

// A command block must carry the "USBC" signature, zero in bytes 8 to 11 and 13, and zero in
// descriptor bytes 1, 6 and 9 to 15; descriptor bytes 2 to 5 hold the address and 7 to 8 the
// count. The flags and length bytes are checked only for a known opcode, so an unknown one still
// passes and gets status 1 from ReceiveBlock.
bool PlayerCore::WellFormed(const uint8_t* block) {
    if (std::memcmp(block, "USBC", 4) != 0) return false;
    if (LoadLe32(block + 8) != 0 || block[13] != 0) return false;
    const uint8_t* d = block + 15;
    if (d[1] != 0 || d[6] != 0) return false;
    for (int i = 9; i < 16; ++i) {
        if (d[i] != 0) return false;
    }
    const OpcodeLayout layout = DescribeOpcode(d[0]);
    return layout.opcode != d[0] || (block[12] == layout.flags && block[14] == layout.length);
}

bool PlayerCore::Touches(const Command& c, int64_t block) const {
    // A fault armed with a negative block hits a command whatever its range.
    if (block < 0) return true;
    const uint64_t b = static_cast<uint64_t>(block);
    const uint64_t spb = state.settings.geometry.sectorsPerBlock;
    switch (c.opcode) {
        case kOpReadRawSectors:
        case kOpWriteRawSectors:
            // A raw sector command touches every block from its first sector's to its last's; e.g.
            // with 64 sectors per block, address 100 and count 40 cover sectors 100 to 139, so
            // blocks 1 and 2. A count of 0 touches nothing.
            return c.count > 0 && b >= c.address / spb &&
                   b <= (uint64_t{c.address} + c.count - 1) / spb;
        case kOpEraseBlocks:
        case kOpForceEraseBlocks:
            return b >= c.address && b < uint64_t{c.address} + c.count;
        default:
            // Other opcodes have no block range, so a fault tied to a block never strikes them.
            return false;
    }
}

// Several faults can strike one command. A matching fault first lets `skip` matching commands
// pass, then strikes; positive `times` counts down to 0 and disarms it, while a negative `times`
// never runs out. Any change to the counts marks the state dirty so it reaches player.ini.
void PlayerCore::StrikeFaults(Command& c) {
    for (VirtualFault& f : state.faults) {
        if (f.opcode >= 0 && f.opcode != c.opcode) continue;
        if (!Touches(c, f.block)) continue;
        if (f.times == 0) continue;
        dirty = true;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times > 0) --f.times;
        switch (f.kind) {
            case FaultKind::DataTimeout:
                c.dataTimeout = true;
                break;
            case FaultKind::StatusTimeout:
                c.statusTimeout = true;
                c.statusTimeoutsLeft = f.attempts;
                break;
            case FaultKind::WrongSignature:
                c.wrongSignature = true;
                break;
            case FaultKind::WrongTag:
                c.wrongTag = true;
                break;
            case FaultKind::StatusFail:
                c.statusFail = true;
                break;
            case FaultKind::CorruptRead:
                c.corruptRead = true;
                break;
        }
    }
}

PlayerCore::Outcome PlayerCore::ReceiveBlock(const uint8_t* block) {
    // Resetting the phase first means a malformed block also abandons whatever command was
    // pending.
    phase = Phase::Idle;
    if (!WellFormed(block)) return Outcome::Failed;  // the player stalls a malformed block
    // The read buffer of the last command is kept for the next one: a read of the same size
    // (every chunk of an upgrade) needs neither a new allocation nor clearing.
    std::vector<uint8_t> buffer = std::move(cmd.inData);
    // A fresh Command clears every fault flag, status and tag left by the previous command.
    cmd = Command{};
    cmd.inData = std::move(buffer);
    cmd.opcode = block[15];
    cmd.address = LoadBe32(block + 17);
    cmd.count = LoadBe16(block + 22);
    std::memcpy(cmd.tag.data(), block + 4, 4);
    ++totalCommands;
    ++opcodeCounts[cmd.opcode];

    // The unplug countdown and the faults are counted when the block arrives, before the command
    // runs.
    const bool last = CountTowardsUnplug();
    StrikeFaults(cmd);
    // With AfterCommandBlock the player vanishes before the command runs; otherwise it vanishes
    // once the status block has been sent.
    if (last && state.unplugPoint == UnplugPoint::AfterCommandBlock) {
        GoUnplugged();
        return Outcome::Done;
    }
    cmd.unplugAfterStatus = last;

    const OpcodeLayout layout = DescribeOpcode(cmd.opcode);
    if (layout.opcode != cmd.opcode) {
        cmd.status = kStatusFailed;  // an opcode this loader does not know
        phase = Phase::Status;
    } else {
        // The data length must be set before Prepare, which sizes the read buffer from it.
        cmd.dataLength = DataPhaseLength(cmd.opcode, cmd.count);
        Prepare();
        phase = layout.phase == DataPhase::Out  ? Phase::OutData
                : layout.phase == DataPhase::In ? Phase::InData
                                                : Phase::Status;
    }
    SaveIfDirty();
    return Outcome::Done;
}

// Everything a command does before its data phase: read data, erase, readiness.
void PlayerCore::Prepare() {
    const VirtualGeometry& g = state.settings.geometry;
    // The data phase of a sector read: sized (kept as it is for a read of the same size, as
    // the read fills every byte), and set to `value` when the read fails.
    auto sizeRead = [this] {
        if (cmd.inData.size() != cmd.dataLength) cmd.inData.resize(cmd.dataLength);
    };
    auto failRead = [this](uint8_t value) {
        std::fill(cmd.inData.begin(), cmd.inData.end(), value);
        cmd.status = kStatusFailed;
    };
    switch (cmd.opcode) {
        case kOpTestUnitReady:
            // A negative notReadyLeft never counts down, so the unit then stays not ready on every
            // poll.
            if (state.notReadyLeft != 0) {
                cmd.status = kStatusFailed;
                cmd.first = state.notReadyFirst;
                cmd.second = state.notReadySecond;
                if (state.notReadyLeft > 0) {
                    --state.notReadyLeft;
                    dirty = true;
                }
            }
            break;
        case kOpTestBadBlocks:
            cmd.inData.assign(kBadBlockReplySize, 0);
            // Block address+k sets bit k%8 of byte k/8; e.g. address 10 with block 13 bad sets bit
            // 3 of byte 0 (0x08). Blocks past the reply's bit capacity are not reported.
            for (uint32_t k = 0; k < cmd.count && k < kBadBlockReplySize * 8; ++k) {
                if (IsBad(uint64_t{cmd.address} + k))
                    cmd.inData[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
            }
            break;
        case kOpReadRawSectors:
            sizeRead();
            // The range is summed in 64 bits so address plus count cannot wrap past the end of the
            // chip.
            if (uint64_t{cmd.address} + cmd.count > g.TotalSectors() ||
                !nand.ReadRaw(cmd.address, cmd.count, cmd.inData)) {
                // A failed raw read answers all 0xFF; a failed data read answers all zero.
                failRead(0xFF);
            }
            break;
        case kOpReadSectors:
            sizeRead();
            if (uint64_t{cmd.address} + cmd.count > g.TotalSectors() ||
                !nand.ReadData(cmd.address, cmd.count, cmd.inData)) {
                failRead(0);
            }
            break;
        case kOpReadFlashInfo:
            cmd.inData.assign(kFlashInfoReplySize, 0);
            StoreLe32(cmd.inData.data(), g.chipSectors);
            StoreLe16(cmd.inData.data() + 4, g.sectorsPerBlock);
            cmd.inData[6] = static_cast<uint8_t>(g.sectorsPerPage);
            cmd.inData[7] = g.infoByte7;
            cmd.inData[8] = g.infoByte8;
            cmd.inData[9] = g.makerIndex;
            cmd.inData[10] = g.chipSelectMask;
            break;
        case kOpEraseBlocks:
        case kOpForceEraseBlocks:
            // Both erase every good block of the range; a bad block, or one past the end,
            // stays as it is and makes the status 1.
            for (uint64_t b = cmd.address; b < uint64_t{cmd.address} + cmd.count; ++b) {
                if (b >= g.TotalBlocks() || IsBad(b) ||
                    !nand.EraseRaw(b * g.sectorsPerBlock, g.sectorsPerBlock)) {
                    cmd.status = kStatusFailed;
                }
            }
            break;
        default:
            break;
    }
}

void PlayerCore::ExecuteWrite(const uint8_t* data) {
    const VirtualGeometry& g = state.settings.geometry;
    // Receive calls this only when exactly dataLength bytes arrived.
    const std::span<const uint8_t> bytes(data, cmd.dataLength);
    const uint64_t end = uint64_t{cmd.address} + cmd.count;
    if (end > g.TotalSectors()) {
        cmd.status = kStatusFailed;
        return;
    }
    // Data sector writes go to nand.WriteData with no bad block check here.
    if (cmd.opcode == kOpWriteSectors) {
        if (!nand.WriteData(cmd.address, cmd.count, bytes)) cmd.status = kStatusFailed;
        return;
    }
    // A program into a bad block does not take.
    for (uint64_t s = cmd.address; s < end; ++s) {
        if (IsBad(s / g.sectorsPerBlock)) {
            cmd.status = kStatusFailed;
            return;
        }
    }
    if (!nand.ProgramRaw(cmd.address, cmd.count, bytes)) cmd.status = kStatusFailed;
}

PlayerCore::Outcome PlayerCore::Receive(const uint8_t* buffer, size_t length) {
    // Only a buffer of exactly the data length counts as the data phase; a block-sized buffer
    // instead starts a new command, abandoning the pending one.
    if (phase == Phase::OutData && length == cmd.dataLength) {
        // With a data timeout the data is dropped unwritten and the command ends with no status.
        if (cmd.dataTimeout) {
            phase = Phase::Idle;
            return Outcome::TimedOut;
        }
        ExecuteWrite(buffer);
        phase = Phase::Status;
        return Outcome::Done;
    }
    if (length == kCommandBlockSize) return ReceiveBlock(buffer);
    phase = Phase::Idle;
    return Outcome::Failed;
}

PlayerCore::Outcome PlayerCore::Send(uint8_t* buffer, size_t length) {
    if (phase == Phase::InData) {
        if (cmd.dataTimeout) {
            phase = Phase::Idle;
            return Outcome::TimedOut;
        }
        // The host's buffer must hold the whole reply; the reply is copied out in full.
        if (length < cmd.inData.size()) {
            phase = Phase::Idle;
            return Outcome::Failed;
        }
        if (cmd.corruptRead && !cmd.inData.empty()) cmd.inData[0] ^= 0xFF;
        std::memcpy(buffer, cmd.inData.data(), cmd.inData.size());
        phase = Phase::Status;
        return Outcome::Done;
    }
    if (phase != Phase::Status) return Outcome::TimedOut;  // nothing to send
    if (length < kCommandStatusSize) {
        phase = Phase::Idle;
        return Outcome::Failed;
    }
    // With 0 attempts left every status read times out. Otherwise e.g. attempts 2: the first two
    // reads time out and the third gets the status. The phase stays Status so the host can retry.
    if (cmd.statusTimeout) {
        if (cmd.statusTimeoutsLeft == 0) return Outcome::TimedOut;
        if (--cmd.statusTimeoutsLeft == 0) cmd.statusTimeout = false;
        return Outcome::TimedOut;
    }
    // Status block: signature in bytes 0 to 3, the command's tag in 4 to 7, first and second
    // big-endian in 8 to 11, status in 12.
    std::memcpy(buffer, cmd.wrongSignature ? "USBX" : "USBS", 4);
    std::memcpy(buffer + 4, cmd.tag.data(), 4);
    if (cmd.wrongTag) buffer[4] ^= 0x5A;
    StoreBe16(buffer + 8, cmd.first);
    StoreBe16(buffer + 10, cmd.second);
    const uint8_t status = cmd.statusFail ? kStatusFailed : cmd.status;
    buffer[12] = status;
    phase = Phase::Idle;

    // An armed unplug wins over a mode change. Entering boot ROM mode or resetting takes effect
    // only on success and only after the host has the status; after a reset the player boots from
    // flash, or never returns when noReturnAfterReset is set.
    if (cmd.unplugAfterStatus) {
        GoUnplugged();
    } else if (status != kStatusFailed && cmd.opcode == kOpEnterBootRomMode) {
        LeaveBus(ReturnBoot::BootRom, false);
    } else if (status != kStatusFailed && cmd.opcode == kOpResetDevice) {
        LeaveBus(ReturnBoot::FromFlash, state.noReturnAfterReset);
    }
    return Outcome::Done;
}

PlayerCore::Outcome PlayerCore::PipeTransfer(PipeKind kind, uint64_t pipeGeneration,
                                             uint8_t* buffer, size_t length) {
    // player.ini was looked at when the OUT pipe of this command was opened (VirtualBackend::
    // OpenPipe): a change another process makes there shows at the next command.
    std::lock_guard lock(mutex);
    // The generation check makes a pipe opened before the player left the bus report Gone, even
    // after the player is back.
    if (!Present() || pipeGeneration != generation || state.mode != VirtualMode::Loader) {
        return Outcome::Gone;
    }
    return kind == PipeKind::Out ? Receive(buffer, length) : Send(buffer, length);
}

}  // namespace qirvo
