// The state-file sync and the bus of the simulated player.
#include "virtual_player/player_core.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "virtual_player/virtual_player.h"

namespace qirvo {

namespace {

constexpr uint32_t kIdBlockSearchEnd = 50;  // the boot ROM looks for ID blocks in blocks 0..49

using FileSignature = PlayerCore::FileSignature;

// The inode, size and nanosecond modification time identify one version of the file; a failed stat
// gives the default signature.
FileSignature SignatureOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

PlayerCore::PlayerCore(const std::filesystem::path& dir, Clock& c)
    : folder(std::filesystem::absolute(dir).lexically_normal()),
      iniFile(folder / kPlayerIniName),
      devicePath(VirtualDevicePath(dir)),
      clock(c),
      nand(folder) {}

// --- state file -----------------------------------------------------------------------------

std::unique_lock<std::mutex> PlayerCore::Enter() {
    // The lock is returned still held, so the caller works on the state Sync just brought up to
    // date.
    std::unique_lock lock(mutex);
    Sync();
    return lock;
}

// Picks up the file when it changed (another process, or first use), then lets a player
// whose re-enumeration time is over come back.
void PlayerCore::Sync() {
    const FileSignature now = SignatureOf(iniFile);
    // A load that fails leaves loaded false: Present is then false and Save writes nothing, so an
    // unreadable file is never overwritten.
    if (!loaded || !(now == signature)) {
        Checked<PlayerState> fresh = LoadPlayerState(iniFile);
        loaded = fresh.has_value();
        if (loaded) state = std::move(*fresh);
        signature = now;
    }
    // The 32-bit signed difference survives tick wrap-around; e.g. awayUntil 0xFFFFFF00 and tick
    // 0x10 differ by 0x110, which is positive, so the player comes back. A player away for good
    // never returns.
    if (loaded && state.away != ReturnBoot::None && !state.awayForGood &&
        static_cast<int32_t>(clock.TickCount() - state.awayUntil) >= 0) {
        ComeBack(state.away);
    }
}

void PlayerCore::Save() {
    if (!loaded) return;
    SavePlayerState(iniFile, state);
    // The signature of the process's own write is taken so the next Sync does not reload what was
    // just saved.
    signature = SignatureOf(iniFile);
    dirty = false;
}

void PlayerCore::SaveIfDirty() {
    if (dirty) Save();
}

// --- the bus --------------------------------------------------------------------------------

bool PlayerCore::Present() const {
    return loaded && state.plugged && state.away == ReturnBoot::None;
}

void PlayerCore::DropTransfers() {
    // A new generation turns every pipe and boot device opened before into Gone.
    ++generation;
    phase = Phase::Idle;
    cmd = Command{};
    bootStream.clear();
}

void PlayerCore::LeaveBus(ReturnBoot back, bool forGood) {
    state.away = back;
    state.awayForGood = forGood;
    state.awayUntil = clock.TickCount() + state.settings.reenumerateMs;
    DropTransfers();
    Save();
}

void PlayerCore::ComeBack(ReturnBoot how) {
    switch (how) {
        case ReturnBoot::BootRom:
            state.mode = VirtualMode::BootRom;
            break;
        case ReturnBoot::Loader:
            state.mode = VirtualMode::Loader;
            break;
        case ReturnBoot::FromFlash:
            BootFromFlash();
            break;
        case ReturnBoot::None:
            break;
    }
    state.away = ReturnBoot::None;
    state.awayForGood = false;
    DropTransfers();
    Save();
}

void PlayerCore::GoUnplugged() {
    state.plugged = false;
    DropTransfers();
    Save();
}

// What the boot ROM does at power-up or after a reset.
void PlayerCore::BootFromFlash() {
    if (HasIdBlock()) {
        state.mode = VirtualMode::Loader;
        // A player with an ID block comes up as the loader but answers not ready for the
        // configured number of polls.
        state.notReadyLeft = static_cast<int32_t>(state.settings.bootNotReadyPolls);
        state.notReadyFirst = state.settings.notReadyFirst;
        state.notReadySecond = state.settings.notReadySecond;
    } else {
        state.mode = VirtualMode::BootRom;
        state.notReadyLeft = 0;
    }
}

bool PlayerCore::HasIdBlock() const {
    const VirtualGeometry& g = state.settings.geometry;
    // The search stops at the chip's last block when the chip has fewer than 50.
    const uint64_t end = std::min<uint64_t>(kIdBlockSearchEnd, g.TotalBlocks());
    for (uint64_t block = 0; block < end; ++block) {
        if (nand.HoldsIdBlock(block, g.sectorsPerBlock, state.settings.bootKey)) return true;
    }
    return false;
}

bool PlayerCore::IsBad(uint64_t block) const {
    const auto& bad = state.settings.badBlocks;
    return std::find(bad.begin(), bad.end(), block) != bad.end();
}

// Counts one command towards an armed unplug; true when this one is the last.
bool PlayerCore::CountTowardsUnplug() {
    // 0 means no unplug is armed; e.g. with 3 armed, the third counted command returns true.
    if (state.unplugAfter == 0) return false;
    --state.unplugAfter;
    dirty = true;
    return state.unplugAfter == 0;
}

}  // namespace qirvo
