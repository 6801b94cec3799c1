// The CLI's USB backend: virtual players from --virtual or QIRVO_VIRTUAL_PLAYER, else libusb.
#include <iostream>

#include "cli/cli_context.h"
#include "virtual_player/backend_factory.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {

UsbBackend& CliContext::Backend() {
    if (backend_) return *backend_;
    // A folder the virtual backend cannot use is left out of discovery; say why instead of
    // reporting no player.
    const std::vector<std::string> folders =
        virtualDirs.empty() ? VirtualPlayerDirsFromEnvironment() : virtualDirs;
    for (const std::string& folder : folders) {
        if (!IsVirtualPlayerFolder(folder)) {
            std::cerr << "warning: no virtual player in " << folder
                      << " (make one with `qirvotool-cli virtual create " << folder << "`)\n";
        } else if (const std::optional<Problem> problem = VirtualPlayerProblem(folder)) {
            std::cerr << "warning: the virtual player in " << folder
                      << " is left out: " << problem->reason << '\n';
        }
    }
    backend_ = MakeUsbBackend(virtualDirs, clock_);
    return *backend_;
}

}  // namespace qirvo
