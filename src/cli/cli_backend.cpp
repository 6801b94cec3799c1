// The CLI's USB backend: virtual players from --virtual or QIRVO_VIRTUAL_PLAYER, else libusb.
#include "cli/cli_context.h"
#include "virtual_player/backend_factory.h"

namespace qirvo {

UsbBackend& CliContext::Backend() {
    if (!backend_) backend_ = MakeUsbBackend(virtualDirs, clock_);
    return *backend_;
}

}  // namespace qirvo
