/*
 * Keeps the flag that marks an upgrade as running, and turns an upgrade result code into the text
 * of its closing message.
 */
#include "device_ops/upgrade_sequence.h"

namespace qirvo {

// Read by the main window's exit handling, which asks the user before closing while this is true.
std::atomic<bool> upgradeRunning{false};

int UpgradeResultMessageId(int result) {
    switch (result) {
        case 0: return 1;
        case 1: return 2;
        case 3: return 16;
        case 5: return 8;
        case 6: return 4;
        case 7: return 3;
        case kUpgradeTooFewBlocks: return 66;
        case 11: return 13;
        case kUpgradeBootAreaDoesNotFit: return 67;
        case 15: return 5;
        case 17: return 12;
        case 18: return 9;
        case 19: return 14;
        case 20: return 15;
        case 25: return 10;
        case 26: return 11;
        case -1: return 7;
        case -2: return 6;
        default: return 17;
    }
}

std::string UpgradeClosingMessage(const Messages& messages, int result) {
    int id = UpgradeResultMessageId(result);
    std::string text = messages.Text(id);
    // The configured text wins. When it is empty, the two named failure codes get a built-in
    // English sentence, and any other code returns the empty text.
    if (!text.empty()) return text;
    if (result == kUpgradeTooFewBlocks)
        return "Upgrade failed: fewer than twelve usable blocks among flash blocks 0 to 49; "
               "the boot area was not touched.";
    if (result == kUpgradeBootAreaDoesNotFit)
        return "Upgrade failed: the image's NAND boot programs do not fit the flash boot area; "
               "the boot area was not touched.";
    return text;
}

}  // namespace qirvo
