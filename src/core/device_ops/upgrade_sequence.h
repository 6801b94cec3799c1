// The firmware upgrade: brings one player (the only one attached, or the one on a given port)
// from whatever state it is in to its boot ROM, downloads the image's USB boot program, rewrites
// the flash boot area, writes the whole image into the player's logical sectors from 0, reads it
// back, and resets the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <string>

#include "common/boot_encoding.h"
#include "common/clock.h"
#include "common/progress_log.h"
#include "config/messages.h"
#include "config/tool_config.h"
#include "device_ops/upgrade_player.h"
#include "device_ops/upgrade_results.h"
#include "usb/usb_backend.h"

namespace qirvo {

// Set by the upgrade worker from its start until RunUpgradeSequence returns; read by the exit
// guard of the main window and by the flash tools operations, which refuse to touch the player
// while it is set.
extern std::atomic<bool> upgradeRunning;

// What one run uses. The references must outlive the run.
struct UpgradeContext {
    UsbBackend& backend;
    Clock& clock;
    uint16_t vendorId;  // the configured pair (ToolConfig)
    uint16_t productId;
    BootKey bootKey;  // encodes sector 0 of the ID block; the player's boot ROM must know it
    const Messages& messages;
    ProgressLog& log;
    UpgradeNotifier& notifier;
    // Ends a wait for a busy player after this long with result 16; 0 (the page): no limit.
    uint32_t busyWaitLimitMs = 0;
    // The player to follow. Empty (the page, the plain command line): the only attached player;
    // none is result 1 and several are 6. A device path: the player on that port, whatever else
    // is attached; every re-scan looks at that port only, and a port without a player is 1.
    std::string port = {};
    // Station mode: the player's own state (its temporary boot file, its boot-downloaded flag).
    // Null: the process's temporary "UsbBoot.bin".
    PlayerUpgradeState* player = nullptr;
    // Phases and firmware bytes, for a live display; empty: none.
    UpgradeProgressCallback progress = {};
};

// Runs the whole upgrade. `devicePath` receives the path of the first player found (or the
// context's port) and is rewritten by every re-scan. `image` is the firmware image opened for
// reading in binary mode; the sequence positions it itself before every read. The player's lock
// (player_lock.h) is held from the first scan to the end; when another operation holds it, the run
// ends with 14 before any command is sent. Returns 0 or the code of the first failure
// (upgrade_results.h, the device command codes 23 to 29 of EnterBootRomMode, or -1 / -2 of the boot
// download). When the final reset is refused, the result stays 0 (everything is written and
// verified) and a warning line asks for the player to be plugged in again. Never throws.
int RunUpgradeSequence(UpgradeContext& ctx, std::string& devicePath, std::istream& image);

// The last writing step: writes the image in 16384-byte chunks from logical sector 0 and reads
// every chunk back. Returns 0, 11, 17, 19 or 20.
int WriteFirmwareArea(UpgradeContext& ctx, const std::string& devicePath, std::istream& image);

// The closing message of a result, as a message number (IDS_<n>): 0 -> 1, 1 -> 2, ... and 17
// for a result without a message of its own. Our own results: 10 -> 66, 12 -> 67, 13 -> 73,
// 14 -> 72, 16 -> 76.
int UpgradeResultMessageId(int result);

// The closing line for a result: the text of UpgradeResultMessageId(result) (Messages::Text:
// the language file's, else the built-in one). With a port, result 1 says that this port has
// no player.
std::string UpgradeClosingMessage(const Messages& messages, int result,
                                  const std::string& port = {});

}  // namespace qirvo
