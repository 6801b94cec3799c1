// Pipe transport: open the IN or OUT pipe of a player in loader mode and move one buffer per
// call, every call bounded by kPipeTimeoutMs. The command protocol is the only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "usb/usb_backend.h"

namespace qirvo {

// kind 0 = IN pipe, 1 = OUT pipe. nullptr for an empty path or another kind (the backend is then
// not asked) and when the backend cannot open the pipe.
std::unique_ptr<UsbPipe> OpenPipe(UsbBackend& backend, const std::string& devicePath, int kind);

// Ok when the whole request completed within the time-out; a null pipe is Failed.
TransportResult WritePipe(UsbPipe* pipe, size_t length, const uint8_t* data);
TransportResult ReadPipe(UsbPipe* pipe, size_t length, uint8_t* buffer);

}  // namespace qirvo
