/*
 * Simulates a USB media player for tests as a folder that holds player.ini and flash files, and
 * exposes it through a backend that lists devices and opens bulk pipes or a boot device.
 * VirtualPlayer::Impl keeps all the player's state under one mutex. Most entry points re-read
 * player.ini when its stat signature has changed, so several processes can share one player, and
 * they save after each change. Pipe transfers run a phase machine of command block, optional data
 * out or in, then status, and faults stored in the state bend those steps. Boot requests collect a
 * stream while in boot ROM mode. An accepted stream or a reset takes the player off the bus, and a
 * generation counter then makes every pipe or boot device opened earlier fail.
 */
#include "virtual_player/virtual_player.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "common/bytes.h"
#include "common/output_file.h"
#include "usb/commands.h"
#include "usb/crc16.h"
#include "virtual_player/virtual_nand.h"
#include "virtual_player/virtual_player_state.h"

namespace qirvo {

namespace {

// HasIdBlock also stops at TotalBlocks when the geometry has fewer than 50 blocks.
constexpr uint32_t kIdBlockSearchEnd = 50;  // the boot ROM looks for ID blocks in blocks 0..49
// Cap on collected boot stream bytes: a request that would push the stream past 1 MiB is refused,
// and the stream is discarded.
constexpr size_t kBootStreamLimit = 1 << 20;
// Status byte a failed command reports in its status reply; a command that succeeds leaves status
// at 0.
constexpr uint8_t kStatusFailed = 1;

// Identifies one version of player.ini: a save renames a new file into place.
struct FileSignature {
    uint64_t inode = 0;
    // Starts at -1 so the default signature, which SignatureOf returns when stat fails, never
    // equals that of a real file, not even an empty one.
    int64_t size = -1;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileSignature&) const = default;
};

// Inode, size and nanosecond modification time together catch a rename into place as well as an
// in-place rewrite within the same second.
FileSignature SignatureOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// TimedOut makes VirtualPipe sleep for the caller's timeout and then report failure; Failed
// reports failure at once.
enum class Outcome { Done, Failed, TimedOut };
// The transfer the player expects next for the current command.
enum class Phase { Idle, OutData, InData, Status };

// The command the player is serving.
struct Command {
    uint8_t opcode = 0;
    // Address and count come big-endian from the command block, at block offsets 17 and 22.
    uint32_t address = 0;
    uint16_t count = 0;
    std::array<uint8_t, 4> tag{};
    // Bytes the data phase must carry, from DataPhaseLength; an OUT transfer must match it
    // exactly.
    size_t dataLength = 0;
    std::vector<uint8_t> inData;
    uint8_t status = 0;
    // first and second go big-endian into status bytes 8..11; only the not-ready reply sets them.
    uint16_t first = 0;
    uint16_t second = 0;
    // Faults that struck this command.
    bool dataTimeout = false;
    bool statusTimeout = false;
    // With a count n > 0, the first n status requests time out and the next one gets the real
    // status.
    uint32_t statusTimeoutsLeft = 0;  // with statusTimeout: 0 = the status never comes
    bool wrongSignature = false;
    bool wrongTag = false;
    bool statusFail = false;
    bool corruptRead = false;
    bool unplugAfterStatus = false;
};

}  // namespace

// Held by shared_ptr so pipes and boot devices keep it alive after the VirtualPlayer that made
// them is gone.
struct VirtualPlayer::Impl {
    Impl(const std::filesystem::path& dir, Clock& c)
        : folder(std::filesystem::absolute(dir).lexically_normal()),
          iniFile(folder / kPlayerIniName),
          devicePath(VirtualDevicePath(dir)),
          clock(c),
          nand(folder) {}

    // Guards every member below, for test calls and for transfers from other threads alike.
    std::mutex mutex;
    const std::filesystem::path folder;
    const std::filesystem::path iniFile;
    const std::string devicePath;
    Clock& clock;
    VirtualNand nand;

    // False when player.ini is missing or fails to parse; then the player is never present and
    // Save writes nothing.
    bool loaded = false;
    PlayerState state;
    FileSignature signature;
    // Set when command handling consumes counters or faults; SaveIfDirty then writes player.ini
    // once per command instead of once per change.
    bool dirty = false;
    uint64_t generation = 1;  // changes whenever the player leaves or joins the bus

    Phase phase = Phase::Idle;
    Command cmd;
    std::vector<uint8_t> bootStream;

    // Statistics kept only in memory: they are never saved, so each process counts its own
    // traffic.
    std::array<uint32_t, 256> opcodeCounts{};
    uint32_t totalCommands = 0;
    uint32_t bootRequests = 0;
    uint32_t bootAccepted = 0;

    // --- state file -------------------------------------------------------------------------

    std::unique_lock<std::mutex> Enter() {
        // Every path that reads state locks first and then syncs, so it sees the latest file and
        // any due return to the bus.
        std::unique_lock lock(mutex);
        Sync();
        return lock;
    }

    // A change a test makes, saved at once.
    template <typename Edit>
    void Change(Edit edit) {
        // The edit runs on freshly synced state and is written out before the lock is released.
        auto lock = Enter();
        edit(state);
        Save();
    }

    // Picks up the file when it changed (another process, or first use), then lets a player
    // whose re-enumeration time is over come back.
    void Sync() {
        const FileSignature now = SignatureOf(iniFile);
        // Reload when nothing is loaded yet or the file changed. A failed parse clears loaded but
        // still records the signature, so a broken file is not parsed again until it changes.
        if (!loaded || !(now == signature)) {
            PlayerState fresh;
            std::string error;
            loaded = LoadPlayerState(iniFile, fresh, error);
            if (loaded) state = std::move(fresh);
            signature = now;
        }
        // The difference is read as a signed 32-bit value, so the check survives wraparound: now
        // 0x10 against a deadline of 0xFFFFFFF0 gives 32, which counts as due. A player away for
        // good never returns here; only Plug brings it back.
        if (loaded && state.away != ReturnBoot::None && !state.awayForGood &&
            static_cast<int32_t>(clock.TickCount() - state.awayUntil) >= 0) {
            ComeBack(state.away);
        }
    }

    void Save() {
        // A player whose file could not be loaded is not recreated by a save.
        if (!loaded) return;
        SavePlayerState(iniFile, state);
        // Recording the signature of the file just written keeps the next Sync from reloading it.
        signature = SignatureOf(iniFile);
        dirty = false;
    }

    void SaveIfDirty() {
        if (dirty) Save();
    }

    // --- the bus ----------------------------------------------------------------------------

    bool Present() const { return loaded && state.plugged && state.away == ReturnBoot::None; }

    // Bumping the generation makes PipeTransfer and BootRequest reject every handle opened before
    // this point, as a real re-enumeration would.
    void DropTransfers() {
        ++generation;
        phase = Phase::Idle;
        cmd = Command{};
        bootStream.clear();
    }

    // The player reappears after reenumerateMs through Sync, unless forGood is set.
    void LeaveBus(ReturnBoot back, bool forGood) {
        state.away = back;
        state.awayForGood = forGood;
        state.awayUntil = clock.TickCount() + state.settings.reenumerateMs;
        DropTransfers();
        Save();
    }

    // Called from Sync once the deadline has passed; the new generation means the host must open
    // the device again.
    void ComeBack(ReturnBoot how) {
        switch (how) {
            case ReturnBoot::BootRom: state.mode = VirtualMode::BootRom; break;
            case ReturnBoot::Loader: state.mode = VirtualMode::Loader; break;
            case ReturnBoot::FromFlash: BootFromFlash(); break;
            case ReturnBoot::None: break;
        }
        state.away = ReturnBoot::None;
        state.awayForGood = false;
        DropTransfers();
        Save();
    }

    // Unlike LeaveBus this sets no deadline: the player stays off the bus until Plug.
    void GoUnplugged() {
        state.plugged = false;
        DropTransfers();
        Save();
    }

    // What the boot ROM does at power-up or after a reset.
    void BootFromFlash() {
        // A valid ID block makes the player start in loader mode and arms the configured count of
        // not-ready polls; without one it waits in the boot ROM.
        if (HasIdBlock()) {
            state.mode = VirtualMode::Loader;
            state.notReadyLeft = static_cast<int32_t>(state.settings.bootNotReadyPolls);
            state.notReadyFirst = state.settings.notReadyFirst;
            state.notReadySecond = state.settings.notReadySecond;
        } else {
            state.mode = VirtualMode::BootRom;
            state.notReadyLeft = 0;
        }
    }

    // An ID block counts only if the NAND recognises it in some block below the search end under
    // the configured boot key.
    bool HasIdBlock() const {
        const VirtualGeometry& g = state.settings.geometry;
        const uint64_t end = std::min<uint64_t>(kIdBlockSearchEnd, g.TotalBlocks());
        for (uint64_t block = 0; block < end; ++block) {
            if (nand.HoldsIdBlock(block, g.sectorsPerBlock, state.settings.bootKey)) return true;
        }
        return false;
    }

    // Linear search through the configured bad-block list.
    bool IsBad(uint64_t block) const {
        const auto& bad = state.settings.badBlocks;
        return std::find(bad.begin(), bad.end(), block) != bad.end();
    }

    // Counts one command towards an armed unplug; true when this one is the last.
    bool CountTowardsUnplug() {
        // Zero means no unplug is armed, so the count never wraps below zero.
        if (state.unplugAfter == 0) return false;
        --state.unplugAfter;
        dirty = true;
        return state.unplugAfter == 0;
    }

    // --- commands ---------------------------------------------------------------------------

    static bool WellFormed(const uint8_t* block) {
        // Offsets: signature 0..3, tag 4..7, a 32-bit field at 8 that must be zero, flags at 12, a
        // zero byte at 13, block length at 14, and the command bytes from 15 on.
        if (std::memcmp(block, "USBC", 4) != 0) return false;
        if (LoadLe32(block + 8) != 0 || block[13] != 0) return false;
        const uint8_t* d = block + 15;
        // The command bytes carry the opcode at 0, the address at 2..5 and the count at 7..8; the
        // gaps and the tail 9..15 must be zero.
        if (d[1] != 0 || d[6] != 0) return false;
        for (int i = 9; i < 16; ++i) {
            if (d[i] != 0) return false;
        }
        const OpcodeLayout layout = DescribeOpcode(d[0]);
        // For a known opcode, flags and length must match its layout. An unknown opcode passes
        // here, so ReceiveBlock answers it with a failed status instead of stalling.
        return layout.opcode != d[0] || (block[12] == layout.flags && block[14] == layout.length);
    }

    bool Touches(const Command& c, int64_t block) const {
        // A fault whose block is negative is not tied to a block and matches any command.
        if (block < 0) return true;
        const uint64_t b = static_cast<uint64_t>(block);
        const uint64_t spb = state.settings.geometry.sectorsPerBlock;
        switch (c.opcode) {
            case kOpReadRawSectors:
            case kOpWriteRawSectors:
                // Raw transfers address sectors, so the range is mapped to blocks: with 64 sectors
                // per block, address 120 and count 10 cover sectors 120..129, which are blocks
                // 1..2.
                return c.count > 0 && b >= c.address / spb && b <= (uint64_t{c.address} + c.count - 1) / spb;
            case kOpEraseBlocks:
            case kOpForceEraseBlocks:
                // Erase commands address whole blocks directly.
                return b >= c.address && b < uint64_t{c.address} + c.count;
            default: return false;
        }
    }

    void StrikeFaults(Command& c) {
        for (VirtualFault& f : state.faults) {
            // A negative opcode matches every command. Several faults can strike the same command.
            if (f.opcode >= 0 && f.opcode != c.opcode) continue;
            if (!Touches(c, f.block)) continue;
            // A times of 0 means the fault is used up. A negative value is never decremented, so
            // such a fault never runs out.
            if (f.times == 0) continue;
            dirty = true;
            // Matches are skipped first; each skip still changes the saved state, which is why
            // dirty is set before this check.
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            if (f.times > 0) --f.times;
            switch (f.kind) {
                case FaultKind::DataTimeout: c.dataTimeout = true; break;
                case FaultKind::StatusTimeout:
                    c.statusTimeout = true;
                    c.statusTimeoutsLeft = f.attempts;
                    break;
                case FaultKind::WrongSignature: c.wrongSignature = true; break;
                case FaultKind::WrongTag: c.wrongTag = true; break;
                case FaultKind::StatusFail: c.statusFail = true; break;
                case FaultKind::CorruptRead: c.corruptRead = true; break;
            }
        }
    }

    Outcome ReceiveBlock(const uint8_t* block) {
        phase = Phase::Idle;
        // The current command is kept until the block passes the check.
        if (!WellFormed(block)) return Outcome::Failed;  // the player stalls a malformed block
        cmd = Command{};
        cmd.opcode = block[15];
        cmd.address = LoadBe32(block + 17);
        cmd.count = LoadBe16(block + 22);
        std::memcpy(cmd.tag.data(), block + 4, 4);
        ++totalCommands;
        ++opcodeCounts[cmd.opcode];

        // Unplug counting and fault consumption happen before the unplug check, so a command cut
        // off after its block still uses up its faults.
        const bool last = CountTowardsUnplug();
        StrikeFaults(cmd);
        // The block transfer itself succeeds, but the player leaves the bus before any data or
        // status phase.
        if (last && state.unplugPoint == UnplugPoint::AfterCommandBlock) {
            GoUnplugged();
            return Outcome::Done;
        }
        // Otherwise an armed unplug takes effect in Send, right after the status goes out.
        cmd.unplugAfterStatus = last;

        const OpcodeLayout layout = DescribeOpcode(cmd.opcode);
        if (layout.opcode != cmd.opcode) {
            cmd.status = kStatusFailed;  // an opcode this loader does not know
            phase = Phase::Status;
        } else {
            cmd.dataLength = DataPhaseLength(cmd.opcode, cmd.count);
            Prepare();
            // Commands with no data phase go straight to status.
            phase = layout.phase == DataPhase::Out ? Phase::OutData
                    : layout.phase == DataPhase::In ? Phase::InData
                                                    : Phase::Status;
        }
        // One save covers the counters and faults this command consumed.
        SaveIfDirty();
        return Outcome::Done;
    }

    // Everything a command does before its data phase: read data, erase, readiness.
    void Prepare() {
        const VirtualGeometry& g = state.settings.geometry;
        switch (cmd.opcode) {
            case kOpTestUnitReady:
                // A negative count means the player never becomes ready; a positive count drops by
                // one each poll until it reaches 0.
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
                // Bit k, counted from the low bit of each byte, marks block address+k as bad:
                // address 8 with block 10 bad sets bit 2 of byte 0, which is 0x04. Blocks past the
                // reply's bit capacity are not reported.
                for (uint32_t k = 0; k < cmd.count && k < kBadBlockReplySize * 8; ++k) {
                    if (IsBad(uint64_t{cmd.address} + k)) cmd.inData[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
                }
                break;
            case kOpReadRawSectors:
                // Raw reads start as 0xFF, like erased flash. The range check runs in 64 bits, so
                // address+count cannot overflow.
                cmd.inData.assign(cmd.dataLength, 0xFF);
                if (uint64_t{cmd.address} + cmd.count > g.TotalSectors() ||
                    !nand.ReadRaw(cmd.address, cmd.count, cmd.inData)) {
                    cmd.status = kStatusFailed;
                }
                break;
            case kOpReadSectors:
                cmd.inData.assign(cmd.dataLength, 0);
                if (uint64_t{cmd.address} + cmd.count > g.TotalSectors() ||
                    !nand.ReadData(cmd.address, cmd.count, cmd.inData)) {
                    cmd.status = kStatusFailed;
                }
                break;
            case kOpReadFlashInfo:
                cmd.inData.assign(kFlashInfoReplySize, 0);
                // Reply layout: chip sectors in bytes 0..3 and sectors per block in 4..5, both
                // little-endian, then single-byte fields from 6 to 10.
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
            default: break;
        }
    }

    void ExecuteWrite(const uint8_t* data) {
        const VirtualGeometry& g = state.settings.geometry;
        // Receive calls this only after checking that the transfer length equals dataLength.
        const std::span<const uint8_t> bytes(data, cmd.dataLength);
        const uint64_t end = uint64_t{cmd.address} + cmd.count;
        if (end > g.TotalSectors()) {
            cmd.status = kStatusFailed;
            return;
        }
        // Sector writes go through the data path with no bad-block check.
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

    Outcome Receive(const uint8_t* buffer, size_t length) {
        // Data is taken only in the OUT phase and only at exactly the expected length.
        if (phase == Phase::OutData && length == cmd.dataLength) {
            if (cmd.dataTimeout) {
                // A data timeout drops the data without writing it, and no status follows.
                phase = Phase::Idle;
                return Outcome::TimedOut;
            }
            ExecuteWrite(buffer);
            phase = Phase::Status;
            return Outcome::Done;
        }
        // A block-sized transfer always starts a new command, abandoning any command still under
        // way.
        if (length == kCommandBlockSize) return ReceiveBlock(buffer);
        phase = Phase::Idle;
        return Outcome::Failed;
    }

    Outcome Send(uint8_t* buffer, size_t length) {
        if (phase == Phase::InData) {
            if (cmd.dataTimeout) {
                phase = Phase::Idle;
                return Outcome::TimedOut;
            }
            // A buffer shorter than the reply fails the command; a longer one receives only the
            // reply bytes.
            if (length < cmd.inData.size()) {
                phase = Phase::Idle;
                return Outcome::Failed;
            }
            // The flipped byte stays in inData, but the phase moves on, so the reply is sent only
            // once.
            if (cmd.corruptRead && !cmd.inData.empty()) cmd.inData[0] ^= 0xFF;
            std::memcpy(buffer, cmd.inData.data(), cmd.inData.size());
            phase = Phase::Status;
            return Outcome::Done;
        }
        // With nothing to send the host sees a timeout, not an error.
        if (phase != Phase::Status) return Outcome::TimedOut;  // nothing to send
        if (length < kCommandStatusSize) {
            phase = Phase::Idle;
            return Outcome::Failed;
        }
        if (cmd.statusTimeout) {
            // An attempts count of 0 times out on every request. With 2, the first two requests
            // time out, the second also clears the flag, and the third gets the status.
            if (cmd.statusTimeoutsLeft == 0) return Outcome::TimedOut;
            if (--cmd.statusTimeoutsLeft == 0) cmd.statusTimeout = false;
            return Outcome::TimedOut;
        }
        std::memcpy(buffer, cmd.wrongSignature ? "USBX" : "USBS", 4);
        std::memcpy(buffer + 4, cmd.tag.data(), 4);
        // Flipping one tag byte leaves a tag that no longer matches the command block.
        if (cmd.wrongTag) buffer[4] ^= 0x5A;
        StoreBe16(buffer + 8, cmd.first);
        StoreBe16(buffer + 10, cmd.second);
        // A forced failure also stops the enter-boot-ROM and reset handling below.
        const uint8_t status = cmd.statusFail ? kStatusFailed : cmd.status;
        buffer[12] = status;
        phase = Phase::Idle;

        // An armed unplug takes priority over leaving the bus for enter-boot-ROM or reset.
        if (cmd.unplugAfterStatus) {
            GoUnplugged();
        } else if (status != kStatusFailed && cmd.opcode == kOpEnterBootRomMode) {
            LeaveBus(ReturnBoot::BootRom, false);
        } else if (status != kStatusFailed && cmd.opcode == kOpResetDevice) {
            // After a reset the boot ROM runs again from flash, so the player may come back in
            // either mode.
            LeaveBus(ReturnBoot::FromFlash, state.noReturnAfterReset);
        }
        return Outcome::Done;
    }

    Outcome PipeTransfer(PipeKind kind, uint64_t pipeGeneration, uint8_t* buffer, size_t length) {
        auto lock = Enter();
        // Transfers on a pipe from an earlier generation, or while the player is in the boot ROM,
        // fail.
        if (!Present() || pipeGeneration != generation || state.mode != VirtualMode::Loader) {
            return Outcome::Failed;
        }
        return kind == PipeKind::Out ? Receive(buffer, length) : Send(buffer, length);
    }

    // --- boot ROM ---------------------------------------------------------------------------

    // The stream is complete: CRC over the program, high byte first behind it, and a program
    // that decodes to "QVUB". Anything else leaves the player waiting in its boot ROM.
    void FinishBootStream() {
        std::vector<uint8_t> stream;
        // Swapping the stream out empties it whichever way this returns, so a rejected stream must
        // be sent again from the start.
        stream.swap(bootStream);
        // The minimum is a 4-byte program start plus the 2-byte CRC.
        if (stream.size() < 2 + 4) return;
        const size_t programLength = stream.size() - 2;
        // The CRC covers every byte but the last two, which hold it high byte first.
        if (ComputeCrc16(stream.data(), programLength) != LoadBe16(stream.data() + programLength)) return;
        uint8_t start[4];
        std::memcpy(start, stream.data(), sizeof start);
        // Only the first four bytes are checked, after running them through EncodeBlock with the
        // boot key.
        EncodeBlock(start, sizeof start, state.settings.bootKey);
        if (std::memcmp(start, "QVUB", 4) != 0) return;
        ++bootAccepted;
        LeaveBus(ReturnBoot::Loader, false);
    }

    bool BootRequest(uint64_t deviceGeneration, const uint8_t* data, size_t length) {
        auto lock = Enter();
        // A stale generation or an absent player gets a refusal and is not counted as a request.
        if (!Present() || deviceGeneration != generation) return false;
        ++bootRequests;
        // Boot requests count towards an armed unplug as well.
        const bool last = CountTowardsUnplug();
        bool ok = state.mode == VirtualMode::BootRom && !state.refuseBoot &&
                  length <= kBootChunkSize && bootStream.size() + length <= kBootStreamLimit;
        if (ok) {
            bootStream.insert(bootStream.end(), data, data + length);
            // A chunk shorter than kBootChunkSize ends the stream, so a stream whose length is an
            // exact multiple of the chunk size needs a final empty chunk.
            if (length < kBootChunkSize) FinishBootStream();
        } else {
            // A refused request discards the partial stream.
            bootStream.clear();
        }
        if (last) {
            GoUnplugged();
        } else {
            SaveIfDirty();
        }
        return ok;
    }
};

namespace {

// A pipe bound to one direction and to the generation current when it was opened.
class VirtualPipe final : public UsbPipe {
public:
    VirtualPipe(std::shared_ptr<VirtualPlayer::Impl> player, PipeKind kind, uint64_t generation)
        : player_(std::move(player)), kind_(kind), generation_(generation) {}

    bool Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
        const Outcome outcome = player_->PipeTransfer(kind_, generation_, buffer, length);
        // A timeout costs the caller its timeout on the clock, as it would against real hardware,
        // and then reports failure.
        if (outcome == Outcome::TimedOut) player_->clock.Sleep(timeoutMs);
        return outcome == Outcome::Done;
    }

private:
    std::shared_ptr<VirtualPlayer::Impl> player_;
    PipeKind kind_;
    uint64_t generation_;
};

// The timeout argument is ignored; requests succeed or fail at once.
class VirtualBootDevice final : public UsbBootDevice {
public:
    VirtualBootDevice(std::shared_ptr<VirtualPlayer::Impl> player, uint64_t generation)
        : player_(std::move(player)), generation_(generation) {}

    // BootRequest refuses the request unless the player is in boot ROM mode, still in this
    // generation.
    bool SendBootRequest(const uint8_t* data, size_t length, uint32_t) override {
        return player_->BootRequest(generation_, data, length);
    }

private:
    std::shared_ptr<VirtualPlayer::Impl> player_;
    uint64_t generation_;
};

}  // namespace

// --- free functions ---------------------------------------------------------------------------

const char* VirtualModeName(VirtualMode mode) {
    // Any mode other than Loader is named boot-rom.
    return mode == VirtualMode::Loader ? "loader" : "boot-rom";
}

std::optional<VirtualMode> ParseVirtualMode(std::string_view text) {
    if (text == "boot-rom") return VirtualMode::BootRom;
    if (text == "loader") return VirtualMode::Loader;
    return std::nullopt;
}

uint64_t VirtualGeometry::TotalSectors() const {
    // Chip sectors times the number of chips selected by the mask: mask 0x05 selects 2 chips.
    return uint64_t{chipSectors} * static_cast<uint64_t>(std::popcount(chipSelectMask));
}

uint64_t VirtualGeometry::TotalBlocks() const {
    // A geometry with zero sectors per block has no blocks, which avoids a division by zero.
    return sectorsPerBlock == 0 ? 0 : TotalSectors() / sectorsPerBlock;
}

// Returns an empty string when the geometry passes: 4 sectors per page, 256 per block and 65536
// per chip pass.
std::string CheckGeometry(const VirtualGeometry& g) {
    if (g.sectorsPerPage == 0 || g.sectorsPerPage > 0xFF) {
        return "sectors per page must be 1 to 255";
    }
    if (g.sectorsPerBlock < g.sectorsPerPage || g.sectorsPerBlock % g.sectorsPerPage != 0) {
        return "sectors per block must be a multiple of the sectors per page";
    }
    if (g.chipSectors < g.sectorsPerBlock || g.chipSectors % g.sectorsPerBlock != 0) {
        return "sectors per chip must be a multiple of the sectors per block";
    }
    return {};
}

// The order must match the numbering of FaultKind, since both functions below convert between the
// enum and an index into this table.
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

std::string VirtualDevicePath(const std::filesystem::path& folder) {
    std::string text = std::filesystem::absolute(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return kVirtualPathPrefix + text;
}

bool IsVirtualPlayerFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Filesystem errors count as not a player.
    return std::filesystem::is_regular_file(folder / kPlayerIniName, ec);
}

std::string VirtualPlayerProblem(const std::filesystem::path& folder) {
    PlayerState state;
    std::string error;
    // An empty string means player.ini loads without error.
    return LoadPlayerState(folder / kPlayerIniName, state, error) ? std::string() : error;
}

std::string CreateVirtualPlayer(const std::filesystem::path& folder,
                                const VirtualPlayerSettings& settings) {
    // Returns an empty string on success and an error message otherwise.
    const std::string problem = CheckGeometry(settings.geometry);
    if (!problem.empty()) return problem;
    std::error_code ec;
    // A folder that is not a player keeps its files: flash.bin and data.bin of someone else's
    // are never truncated.
    if (!IsVirtualPlayerFolder(folder)) {
        for (const char* name : {kFlashFileName, kDataFileName}) {
            // An error while checking also refuses, so a file that cannot be checked is never
            // overwritten.
            if (std::filesystem::exists(folder / name, ec) || ec) {
                return (folder / name).string() +
                       " exists but the folder holds no virtual player; choose another folder";
            }
        }
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create " + folder.string() + ": " + ec.message();

    PlayerState state;
    state.settings = settings;
    state.mode = settings.mode;
    VirtualNand nand(folder);
    // Creates fresh flash files before player.ini exists, so a folder only counts as a player once
    // its flash is in place.
    if (!nand.Reset()) return "cannot write the flash files in " + folder.string();

    const std::string text = NewPlayerIniText(state);
    OutputFile ini;
    // A failed open, write or commit all give the same error.
    if (!ini.Open(folder / kPlayerIniName) || !ini.Write(text.data(), text.size()) || !ini.Commit()) {
        return "cannot write " + (folder / kPlayerIniName).string();
    }
    return {};
}

// --- VirtualPlayer ----------------------------------------------------------------------------

VirtualPlayer::VirtualPlayer(const std::filesystem::path& folder, Clock& clock)
    : impl_(std::make_shared<Impl>(folder, clock)) {}

// Pipes and boot devices may keep Impl alive after this.
VirtualPlayer::~VirtualPlayer() = default;

const std::filesystem::path& VirtualPlayer::Folder() const { return impl_->folder; }
const std::string& VirtualPlayer::DevicePath() const { return impl_->devicePath; }

bool VirtualPlayer::Exists() {
    auto lock = impl_->Enter();
    // Reads loaded after a sync, so a file that went away or broke shows at once.
    return impl_->loaded;
}

bool VirtualPlayer::Present() {
    auto lock = impl_->Enter();
    return impl_->Present();
}

// While away, reports the mode the player will return in; for a return from flash it predicts that
// mode from the flash contents as they are now.
VirtualMode VirtualPlayer::Mode() {
    auto lock = impl_->Enter();
    switch (impl_->state.away) {
        case ReturnBoot::BootRom: return VirtualMode::BootRom;
        case ReturnBoot::Loader: return VirtualMode::Loader;
        case ReturnBoot::FromFlash:
            return impl_->HasIdBlock() ? VirtualMode::Loader : VirtualMode::BootRom;
        case ReturnBoot::None: break;
    }
    return impl_->state.mode;
}

VirtualPlayerSettings VirtualPlayer::Settings() {
    auto lock = impl_->Enter();
    return impl_->state.settings;
}

void VirtualPlayer::Unplug() {
    auto lock = impl_->Enter();
    impl_->GoUnplugged();
}

// Acts as power-up: the player returns even if it left for good, boots from flash and starts a new
// generation.
void VirtualPlayer::Plug() {
    auto lock = impl_->Enter();
    impl_->state.plugged = true;
    impl_->state.away = ReturnBoot::None;
    impl_->state.awayForGood = false;
    impl_->BootFromFlash();
    impl_->DropTransfers();
    impl_->Save();
}

void VirtualPlayer::SetBadBlocks(std::vector<uint32_t> blocks) {
    // Each setter goes through Change, so the new value is written to player.ini before it
    // returns.
    impl_->Change([&](PlayerState& s) { s.settings.badBlocks = std::move(blocks); });
}

void VirtualPlayer::SetReenumerateMs(uint32_t ms) {
    impl_->Change([&](PlayerState& s) { s.settings.reenumerateMs = ms; });
}

void VirtualPlayer::AddFault(const VirtualFault& fault) {
    impl_->Change([&](PlayerState& s) { s.faults.push_back(fault); });
}

void VirtualPlayer::ClearFaults() {
    // Also disarms unplugging, boot refusal, no return after reset and not-ready polls, not only
    // the fault list.
    impl_->Change([](PlayerState& s) {
        s.faults.clear();
        s.unplugAfter = 0;
        s.unplugPoint = UnplugPoint::AfterStatus;
        s.refuseBoot = false;
        s.noReturnAfterReset = false;
        s.notReadyLeft = 0;
    });
}

void VirtualPlayer::UnplugAfterCommands(uint32_t n, UnplugPoint point) {
    impl_->Change([&](PlayerState& s) {
        s.unplugAfter = n;
        s.unplugPoint = point;
    });
}

void VirtualPlayer::SetRefuseBootDownload(bool refuse) {
    impl_->Change([&](PlayerState& s) { s.refuseBoot = refuse; });
}

void VirtualPlayer::SetNotReady(int32_t polls, uint16_t first, uint16_t second) {
    impl_->Change([&](PlayerState& s) {
        // Any negative count is stored as -1, which Prepare treats as never ready.
        s.notReadyLeft = polls < 0 ? -1 : polls;
        s.notReadyFirst = first;
        s.notReadySecond = second;
    });
}

void VirtualPlayer::SetNoReturnAfterReset(bool noReturn) {
    impl_->Change([&](PlayerState& s) { s.noReturnAfterReset = noReturn; });
}

std::vector<uint8_t> VirtualPlayer::ReadRaw(uint32_t sector, uint32_t count) {
    // Takes only the lock, with no sync: flash access needs nothing from player.ini.
    std::lock_guard lock(impl_->mutex);
    // Sectors the NAND does not fill stay 0xFF.
    std::vector<uint8_t> out(static_cast<size_t>(count) * kRawSectorSize, 0xFF);
    impl_->nand.ReadRaw(sector, count, out);
    return out;
}

void VirtualPlayer::ProgramRaw(uint32_t sector, std::span<const uint8_t> data) {
    std::lock_guard lock(impl_->mutex);
    // The count is the number of whole raw sectors in data; any bytes after the last whole sector
    // are not counted.
    impl_->nand.ProgramRaw(sector, static_cast<uint32_t>(data.size() / kRawSectorSize), data);
}

void VirtualPlayer::EraseBlock(uint32_t block) {
    // Syncs first because it needs the geometry from player.ini. The bad-block list is not checked
    // here.
    auto lock = impl_->Enter();
    const uint32_t spb = impl_->state.settings.geometry.sectorsPerBlock;
    impl_->nand.EraseRaw(uint64_t{block} * spb, spb);
}

std::vector<uint8_t> VirtualPlayer::ReadData(uint32_t sector, uint32_t count) {
    std::lock_guard lock(impl_->mutex);
    // Sectors the NAND does not fill stay zero.
    std::vector<uint8_t> out(static_cast<size_t>(count) * kSectorSize, 0);
    impl_->nand.ReadData(sector, count, out);
    return out;
}

void VirtualPlayer::WriteData(uint32_t sector, std::span<const uint8_t> data) {
    std::lock_guard lock(impl_->mutex);
    impl_->nand.WriteData(sector, static_cast<uint32_t>(data.size() / kSectorSize), data);
}

bool VirtualPlayer::HasValidIdBlock() {
    auto lock = impl_->Enter();
    // Without a loaded player.ini there is no boot key or geometry, so the answer is false.
    return impl_->loaded && impl_->HasIdBlock();
}

// Counters live in memory only and count this process's traffic.
uint32_t VirtualPlayer::CommandCount(uint8_t opcode) {
    std::lock_guard lock(impl_->mutex);
    return impl_->opcodeCounts[opcode];
}

uint32_t VirtualPlayer::TotalCommands() {
    std::lock_guard lock(impl_->mutex);
    return impl_->totalCommands;
}

uint32_t VirtualPlayer::BootRequests() {
    std::lock_guard lock(impl_->mutex);
    return impl_->bootRequests;
}

uint32_t VirtualPlayer::BootDownloadsAccepted() {
    std::lock_guard lock(impl_->mutex);
    return impl_->bootAccepted;
}

void VirtualPlayer::ResetCounters() {
    std::lock_guard lock(impl_->mutex);
    impl_->opcodeCounts.fill(0);
    impl_->totalCommands = 0;
    impl_->bootRequests = 0;
    impl_->bootAccepted = 0;
}

// --- VirtualBackend ---------------------------------------------------------------------------

VirtualBackend::VirtualBackend(const std::vector<std::filesystem::path>& folders, Clock& clock) {
    // One player per folder, kept in the given order, which is also the order ListDevices reports
    // them in.
    for (const auto& folder : folders) players_.push_back(std::make_unique<VirtualPlayer>(folder, clock));
}

VirtualBackend::~VirtualBackend() = default;

// Only players present on the bus are listed; each one's lock is taken in turn.
std::vector<UsbDeviceInfo> VirtualBackend::ListDevices() {
    std::vector<UsbDeviceInfo> devices;
    for (auto& player : players_) {
        VirtualPlayer::Impl& p = *player->impl_;
        auto lock = p.Enter();
        if (!p.Present()) continue;
        UsbDeviceInfo info;
        info.vendorId = p.state.settings.vendorId;
        info.productId = p.state.settings.productId;
        // The bcdUsb value tells loader mode apart from boot ROM mode.
        info.bcdUsb = p.state.mode == VirtualMode::Loader ? kLoaderBcdUsb : kBootRomBcdUsb;
        info.configurationValue = 1;
        info.path = p.devicePath;
        devices.push_back(std::move(info));
    }
    return devices;
}

VirtualPlayer* VirtualBackend::PlayerByPath(const std::string& devicePath) {
    for (auto& player : players_) {
        // Paths must match exactly, as built by VirtualDevicePath.
        if (player->DevicePath() == devicePath) return player.get();
    }
    return nullptr;
}

std::unique_ptr<UsbPipe> VirtualBackend::OpenPipe(const std::string& devicePath, PipeKind kind) {
    VirtualPlayer* player = PlayerByPath(devicePath);
    if (player == nullptr) return nullptr;
    std::shared_ptr<VirtualPlayer::Impl> p = player->impl_;
    // Syncs so a player whose re-enumeration deadline has passed is present again.
    auto lock = p->Enter();
    // A player in its boot ROM has no bulk pipes.
    if (!p->Present() || p->state.mode != VirtualMode::Loader) return nullptr;
    // The pipe captures the current generation, so it stops working once the player leaves the
    // bus.
    return std::make_unique<VirtualPipe>(p, kind, p->generation);
}

std::unique_ptr<UsbBootDevice> VirtualBackend::OpenBootDevice(const std::string& devicePath) {
    VirtualPlayer* player = PlayerByPath(devicePath);
    if (player == nullptr) return nullptr;
    std::shared_ptr<VirtualPlayer::Impl> p = player->impl_;
    auto lock = p->Enter();
    if (!p->Present()) return nullptr;
    // Opens in either mode; BootRequest refuses requests made outside the boot ROM.
    return std::make_unique<VirtualBootDevice>(p, p->generation);
}

}  // namespace qirvo
