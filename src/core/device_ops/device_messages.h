// Messages of the device operations by key. The keys from 66 on are ours (situations that the
// device pages refuse or report beyond the classic set); when the language file lacks one of
// them, a built-in English text stands in, so such a situation is never reported by an empty line.
#pragma once

#include <string>

#include "config/messages.h"

namespace qirvo {

inline constexpr int kMsgTooFewBlocks = 66;         // upgrade result 10
inline constexpr int kMsgBootAreaDoesNotFit = 67;   // upgrade result 12
inline constexpr int kMsgIdBlockSearchFailed = 68;  // dump from the ID block: a read failed
inline constexpr int kMsgPageTooLarge = 69;         // dump: pages of more than 8 sectors
inline constexpr int kMsgDumpFileFailed = 70;       // dump: Data.bin cannot be created
inline constexpr int kMsgRangeTooLarge = 71;        // erase or dump beyond 32-bit sector addresses
inline constexpr int kMsgPlayerInUse =
    72;  // another operation holds the player (upgrade result 14)
inline constexpr int kMsgImageTooLarge =
    73;  // the image is larger than the flash (upgrade result 13)
inline constexpr int kMsgEraseBeyondFlash = 74;  // erase range past the flash capacity
inline constexpr int kMsgNoRestart = 75;         // the final reset was refused: a warning line
inline constexpr int kMsgWaitLimit = 76;       // a busy wait reached its limit (upgrade result 16)
inline constexpr int kMsgDumpPlayerGone = 77;  // the player went away during a dump
inline constexpr int kMsgDumpIncomplete = 78;  // reads failed: the dump went to Data-incomplete.bin
inline constexpr int kMsgNoPlayerOnPort = 79;  // a run on a chosen port (--device) found none there

// The language file's text of IDS_<id>; for our own keys a built-in text when it is missing.
std::string DeviceMessage(const Messages& messages, int id);

}  // namespace qirvo
