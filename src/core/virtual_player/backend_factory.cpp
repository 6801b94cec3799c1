/*
 * Chooses the USB backend the programs run on and explains a refused open. The virtual folders
 * come from the caller, or, when that list is empty, from the ':'-separated environment variable.
 * With no folders at all the libusb backend is built. AccessDeniedHint asks the backend for its
 * configured devices and returns a udev hint for the first one with the given vendor/product pair
 * whose latest open was Denied.
 */
#include "virtual_player/backend_factory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "usb/discovery.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {

std::vector<std::string> SplitVirtualPlayerList(std::string_view list) {
    std::vector<std::string> folders;
    size_t start = 0;
    // The test is start <= size so that the part after the last ':' is read too; e.g. "a::b:"
    // gives "a" and "b", and the empty parts between and after the colons are skipped.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> VirtualPlayerDirsFromEnvironment() {
    const char* value = std::getenv(kVirtualPlayerEnv);
    return value == nullptr ? std::vector<std::string>{} : SplitVirtualPlayerList(value);
}

std::unique_ptr<UsbBackend> MakeUsbBackend(const std::vector<std::string>& virtualDirs,
                                           Clock& clock) {
    // A caller's non-empty list wins; the environment is read only when it is empty.
    const std::vector<std::string> dirs =
        virtualDirs.empty() ? VirtualPlayerDirsFromEnvironment() : virtualDirs;
    if (dirs.empty()) return MakeLibusbBackend();
    std::vector<std::filesystem::path> folders(dirs.begin(), dirs.end());
    return std::make_unique<VirtualBackend>(folders, clock);
}

std::string AccessDeniedHint(UsbBackend& backend, uint16_t vendorId, uint16_t productId) {
    for (const UsbDeviceInfo& device : DropUnconfigured(backend.ListDevices())) {
        if (device.vendorId != vendorId || device.productId != productId ||
            backend.LastOpenResult(device.path) != TransportResult::Denied) {
            continue;
        }
        char pair[16];
        std::snprintf(pair, sizeof pair, "%04x:%04x", vendorId, productId);
        return "The player at " + device.path + " (" + pair +
               ") cannot be opened by this user: no permission. Install the udev rule " +
               kUdevRuleFile +
               " shipped in data/ (copy it to /etc/udev/rules.d/, run "
               "`udevadm control --reload` and plug the player in again); a player with "
               "another vendor/product pair needs its own line there, matching VeloraCfg.ini.";
    }
    return {};
}

}  // namespace qirvo
