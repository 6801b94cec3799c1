/*
 * Gives the text of a device message. The language file's text for the id is used when there is
 * one; otherwise a built-in English text is used for the few ids listed here.
 */
#include "device_ops/device_messages.h"

namespace qirvo {

namespace {

// Unknown ids give an empty string.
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
        default:
            return "";
    }
}

}  // namespace

std::string DeviceMessage(const Messages& messages, int id) {
    std::string text = messages.Text(id);
    // An empty result means neither the messages nor the built-in table know the id.
    return text.empty() ? BuiltInText(id) : text;
}

}  // namespace qirvo
