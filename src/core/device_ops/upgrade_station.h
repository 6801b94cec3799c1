// The service station: several players upgraded by one run, each on its own port with its own
// sequence, temporary boot file and state, at most a given number at a time. One player's
// failure or unplug never touches another: nothing is shared between their runs but the USB
// backend, the clock and the language file. The run takes the players attached at its start; a
// player plugged in on a new port meanwhile is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/boot_encoding.h"
#include "common/clock.h"
#include "common/progress_log.h"
#include "config/messages.h"
#include "device_ops/upgrade_player.h"
#include "usb/usb_backend.h"

namespace qirvo {

struct StationContext {
    UsbBackend& backend;
    Clock& clock;
    uint16_t vendorId;  // the configured pair (ToolConfig)
    uint16_t productId;
    BootKey bootKey;
    const Messages& messages;
    uint32_t busyWaitLimitMs = 0;  // as UpgradeContext::busyWaitLimitMs
};

// How one player's run ended.
struct StationOutcome {
    std::string path;
    int result = 0;          // the sequence's result code, 0 = success
    std::string message;     // its closing line
    uint32_t elapsedMs = 0;  // from the start of this player's run to its end
    bool bootDownloaded = false;
};

// What a run reports, player by player (the index into the run's ports). Every call comes from
// the thread that runs that player, so several players call at once: an implementation must
// be safe for that. Log(i) returns the same log at every call.
class StationReporter {
public:
    virtual ~StationReporter() = default;
    virtual ProgressLog& Log(size_t player) = 0;  // the player's own lines (as the page lists them)
    virtual void Progress(size_t player, const UpgradeProgress& progress) = 0;
    virtual void Finished(size_t player, const StationOutcome& outcome) = 0;
};

// The device paths of the players attached now, in discovery order.
std::vector<std::string> StationPorts(UsbBackend& backend, uint16_t vendorId, uint16_t productId);

// The temporary boot file of player `index` of a run: "UsbBoot-<index + 1>.bin" in the private
// temporary folder.
std::filesystem::path StationBootFile(size_t index);

// Upgrades the player on every port with the image in `imageFile`, at most `jobs` at a time
// (0: all at once), each on a thread of its own. Returns one outcome per port, in the order of
// `ports`, when every run has ended.
std::vector<StationOutcome> RunUpgradeStation(StationContext& ctx,
                                              const std::filesystem::path& imageFile,
                                              const std::vector<std::string>& ports, unsigned jobs,
                                              StationReporter& reporter);

}  // namespace qirvo
