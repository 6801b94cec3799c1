/*
 * Turns a message key into text for the device operations. DeviceMessage first asks the language
 * table (Messages::Text) for the key's text; only when that comes back empty does it fall back to
 * BuiltInText, an English text for each of the fourteen keys 66 to 79. A language file can
 * therefore override any built-in text.
 */
#include "device_ops/device_messages.h"

namespace qirvo {

namespace {

// Returns string literals, so the pointer stays valid for the whole program and needs no freeing.
const char* BuiltInText(int id) {
    switch (id) {
        case kMsgTooFewBlocks:
            return "Fewer than twelve usable blocks among flash blocks 0 to 49: the boot area "
                   "cannot be written. The firmware was not installed.";
        case kMsgBootAreaDoesNotFit:
            return "The image's NAND boot programs do not fit the flash boot area. The flash was "
                   "not changed.";
        case kMsgIdBlockSearchFailed:
            return "Reading the flash failed while looking for the ID blocks. Nothing was dumped.";
        case kMsgPageTooLarge:
            return "Flash pages of more than 8 sectors cannot be dumped.";
        case kMsgDumpFileFailed:
            return "Data.bin cannot be created in the destination folder. Nothing was read.";
        case kMsgRangeTooLarge:
            return "The sector range lies beyond the flash address space.";
        case kMsgPlayerInUse:
            return "The player is in use by another operation (of this or another program), or "
                   "its lock cannot be taken. Nothing was sent to it; try again when the other "
                   "operation has finished.";
        case kMsgImageTooLarge:
            return "The image is larger than the player's flash. Nothing was written.";
        case kMsgEraseBeyondFlash:
            return "The range lies beyond the capacity of the flash. Nothing was erased.";
        // Written as a warning line rather than a failure: the operation itself had already
        // finished when the reset was refused.
        case kMsgNoRestart:
            return "Warning: the player did not restart. Unplug it and plug it in again.";
        case kMsgWaitLimit:
            return "The player stayed busy longer than the wait limit. The operation was stopped.";
        case kMsgDumpPlayerGone:
            return "The player stopped answering and is no longer attached, so the dump was "
                   "stopped. What was read is in Data-incomplete.bin; an earlier Data.bin was "
                   "kept.";
        case kMsgDumpIncomplete:
            return "Some pages could not be read; their bytes are 0xFF in the dump. It was saved "
                   "as Data-incomplete.bin; an earlier Data.bin was kept.";
        case kMsgNoPlayerOnPort:
            return "There is no player on this port. Check the port and that the player is "
                   "switched on.";
        // Any other key, including the classic ones, yields an empty string, so DeviceMessage
        // returns an empty string when the language file lacks that key.
        default:
            return "";
    }
}

}  // namespace

std::string DeviceMessage(const Messages& messages, int id) {
    std::string text = messages.Text(id);
    // A language entry that exists but is empty counts as missing, so the built-in text takes its
    // place.
    return text.empty() ? BuiltInText(id) : text;
}

}  // namespace qirvo
