// What the upgrade and flash commands of qirvotool-cli share: their options, the station run
// (upgrade --all) and the warnings after a refusal.
#pragma once

#include <optional>
#include <string>

#include "cli/progress/progress_view.h"

namespace qirvo {

class CliContext;

struct UpgradeOptions {
    std::string image;
    std::string device;                    // --device: the player on this port only
    bool all = false;                      // --all: every attached player
    unsigned jobs = 0;                     // --jobs: at most this many at a time (0: all)
    bool json = false;                     // --json: the station's summary as JSON on stdout
    std::optional<ProgressMode> progress;  // --progress; unset: the plain lines (station: auto)
};

// upgrade IMAGE --all: every attached player; the summary at the end. Exit 0 only when every
// player succeeded. The image has been checked by the caller.
int RunStation(CliContext& ctx, const UpgradeOptions& opt);

// A device path as given on the command line: "virtual:" paths made absolute and normal, as
// discovery lists them; other paths as they are.
std::string DevicePathArgument(const std::string& text);

// A player that is attached but may not be opened by this user fails like an absent one; say why.
void WarnIfAccessDenied(CliContext& ctx);
// Who holds the player, after an operation was refused for it.
void WarnPlayerInUse(const std::string& devicePath);

}  // namespace qirvo
