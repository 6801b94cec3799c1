// What one upgrade run reports of its progress, and what a run keeps per player when several
// run at once (station mode).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace qirvo {

// The steps of one upgrade, in the order they come.
enum class UpgradePhase {
    Finding,             // scanning for the player
    SwitchingToBootRom,  // a player running its loader is sent back to its boot ROM
    DownloadingBoot,     // the image's USB boot program goes to the boot ROM
    WaitingForLoader,    // the boot program starts
    WritingBootArea,     // the five ID block copies
    WaitingForRestart,   // the player restarts from its new boot area
    Writing,             // the image, chunk by chunk (bytes)
    Verifying,           // read back and compared (bytes)
    Restarting,          // the final reset
    Done,
};

// "finding", "boot-rom", "boot-download", "loader-wait", "boot-area", "restart-wait", "writing",
// "verifying", "restarting", "done".
const char* UpgradePhaseName(UpgradePhase phase);

// One report: the phase, and for Writing and Verifying the bytes of the image done so far.
struct UpgradeProgress {
    UpgradePhase phase = UpgradePhase::Finding;
    uint64_t done = 0;
    uint64_t total = 0;  // 0: the phase moves no counted bytes
};

// Called on the thread that runs the sequence: at every phase and after every firmware chunk.
// A receiver that draws something coalesces these itself.
using UpgradeProgressCallback = std::function<void(const UpgradeProgress&)>;

// One player's own state in station mode, in place of the process-wide flag (upgradeRunning)
// and the fixed temporary name that the page and the plain command line use.
struct PlayerUpgradeState {
    std::atomic<bool> running{false};         // from the start of its run to the end
    std::atomic<bool> bootDownloaded{false};  // its USB boot program was downloaded in this run
    std::filesystem::path bootFile;           // its temporary USB boot program (private folder)
};

}  // namespace qirvo
