// Result codes of the firmware upgrade and of the flash boot area writer. The codes of the device
// commands (23 to 29) and of the boot download (-1, -2) pass through unchanged.
#pragma once

namespace qirvo {

inline constexpr int kUpgradeOk = 0;
inline constexpr int kUpgradeNoPlayer = 1;  // none found, or not exactly one after the restart
inline constexpr int kUpgradeNotReadyAfterBoot =
    3;  // no ready answer within 10 attempts after the download
inline constexpr int kUpgradeFlashInfoFailed = 5;
inline constexpr int kUpgradeSeveralPlayers = 6;
inline constexpr int kUpgradeNotReadyAfterRestart =
    7;                                           // readiness check answered neither ready nor busy
inline constexpr int kUpgradeTooFewBlocks = 10;  // fewer than twelve usable blocks among 0 to 49
inline constexpr int kUpgradeBadImageLength = 11;  // image length not a multiple of 16384
inline constexpr int kUpgradeBootAreaDoesNotFit =
    12;  // boot programs too large / outside the image, or blocks too small
inline constexpr int kUpgradeImageTooLarge = 13;  // the image is larger than the flash
inline constexpr int kUpgradePlayerInUse = 14;    // another operation holds the player's lock
inline constexpr int kUpgradeUsbBootFileFailed = 15;
inline constexpr int kUpgradeWaitLimit = 16;  // a busy wait reached the caller's limit
inline constexpr int kUpgradeVerifyMismatch = 17;
inline constexpr int kUpgradeEraseBootAreaFailed = 18;
inline constexpr int kUpgradeWriteChunkFailed = 19;
inline constexpr int kUpgradeReadChunkFailed = 20;
inline constexpr int kUpgradeStationFailure = 21;   // station mode: the image could not be opened
                                                    // for this player, or its run ran out of memory
inline constexpr int kUpgradeWritePageFailed = 25;  // also a device command's own 25
inline constexpr int kUpgradeReadPageFailed = 26;   // also a device command's own 26

}  // namespace qirvo
