// Real players through libusb.
#pragma once

#include <memory>

#include "usb/usb_backend.h"

namespace qirvo {

// A backend whose libusb context cannot be set up lists nothing and opens nothing.
std::unique_ptr<UsbBackend> MakeLibusbBackend();

}  // namespace qirvo
