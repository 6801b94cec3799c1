// What a virtual player folder's player.ini holds, and how it is read and written. Used by the
// virtual player only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "virtual_player/player_settings.h"

namespace qirvo {

// Where the player is or goes when it comes back on the bus.
enum class ReturnBoot { None, BootRom, Loader, FromFlash };

// The persistent state of a player: its settings, its faults and where it stands.
struct PlayerState {
    VirtualPlayerSettings settings;

    std::vector<VirtualFault> faults;
    uint32_t unplugAfter = 0;  // commands left before the unplug; 0: not armed
    UnplugPoint unplugPoint = UnplugPoint::AfterStatus;
    bool refuseBoot = false;
    bool noReturnAfterReset = false;

    VirtualMode mode = VirtualMode::BootRom;  // the mode on the bus
    bool plugged = true;
    ReturnBoot away = ReturnBoot::None;  // off the bus, coming back like this
    bool awayForGood = false;            // a reset that never comes back
    uint32_t awayUntil = 0;              // tick count of the return
    int32_t notReadyLeft = 0;            // -1: for ever
    uint16_t notReadyFirst = 0;
    uint16_t notReadySecond = 0;
};

// Reads player.ini: the state, or why it is missing or unusable.
Checked<PlayerState> LoadPlayerState(const std::filesystem::path& iniFile);
// Writes every key of the state into player.ini, keeping other lines; false on failure.
bool SavePlayerState(const std::filesystem::path& iniFile, const PlayerState& state);
// The full text of a fresh player.ini with explanations.
std::string NewPlayerIniText(const PlayerState& state);

}  // namespace qirvo
