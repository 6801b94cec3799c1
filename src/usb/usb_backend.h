// The whole platform surface of the device layer: list the attached USB devices, open a bulk
// pipe of a device and move one buffer with a time-out, send one boot download request.
// Implemented by libusb (real players) and by the virtual player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qirvo {

struct UsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdUsb = 0;
    uint8_t configurationValue = 0;  // current configuration; 0 = not configured
    std::string path;                // usb:BUS-PORT[.PORT...] or virtual:/absolute/folder
};

// One opened bulk pipe (IN = first bulk IN endpoint of interface 0, OUT = first bulk OUT).
class UsbPipe {
public:
    virtual ~UsbPipe() = default;
    // Moves one buffer of `length` bytes; true when the transfer completed within timeoutMs.
    // A transfer that timed out is cancelled before the call returns and never touches the
    // buffer afterwards. The number of bytes actually moved is not reported.
    virtual bool Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) = 0;
};

// A device opened for boot download requests.
class UsbBootDevice {
public:
    virtual ~UsbBootDevice() = default;
    // One request of 0 to 4096 bytes; true when it completed and moved the whole chunk within
    // timeoutMs.
    virtual bool SendBootRequest(const uint8_t* data, size_t length, uint32_t timeoutMs) = 0;
};

enum class PipeKind : int { In = 0, Out = 1 };

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // Attached devices in the backend's listing order.
    virtual std::vector<UsbDeviceInfo> ListDevices() = 0;
    // nullptr when the device or pipe cannot be opened.
    virtual std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) = 0;
    // nullptr when the device cannot be opened.
    virtual std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) = 0;
};

}  // namespace qirvo
