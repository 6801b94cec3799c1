#include "usb/pipes.h"

namespace qirvo {

std::unique_ptr<UsbPipe> OpenPipe(UsbBackend& backend, const std::string& devicePath, int kind) {
    if (devicePath.empty()) return nullptr;
    if (kind != static_cast<int>(PipeKind::In) && kind != static_cast<int>(PipeKind::Out)) {
        return nullptr;
    }
    return backend.OpenPipe(devicePath, static_cast<PipeKind>(kind));
}

TransportResult WritePipe(UsbPipe* pipe, size_t length, const uint8_t* data) {
    if (pipe == nullptr) return TransportResult::Failed;
    // The backend's transfer takes a mutable buffer for both directions; an OUT transfer only
    // reads it.
    return pipe->Transfer(const_cast<uint8_t*>(data), length, kPipeTimeoutMs);
}

TransportResult ReadPipe(UsbPipe* pipe, size_t length, uint8_t* buffer) {
    if (pipe == nullptr) return TransportResult::Failed;
    return pipe->Transfer(buffer, length, kPipeTimeoutMs);
}

}  // namespace qirvo
