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

// Every pipe transfer and boot download request is bounded by this time-out.
inline constexpr uint32_t kPipeTimeoutMs = 1000;
inline constexpr uint32_t kBootRequestTimeoutMs = 1000;
// Largest boot download request.
inline constexpr size_t kBootChunkSize = 4096;
// The boot download request on the wire: a vendor control OUT transfer to the device.
inline constexpr uint8_t kBootRequestType = 0x40;
inline constexpr uint8_t kBootRequest = 0x0C;
inline constexpr uint16_t kBootRequestValue = 0;
inline constexpr uint16_t kBootRequestIndex = 0;
// Device path prefixes.
inline constexpr const char* kUsbPathPrefix = "usb:";
inline constexpr const char* kVirtualPathPrefix = "virtual:";

// How one transfer, boot request or open of a device ended.
enum class TransportResult {
    Ok,       // completed, every byte moved
    Timeout,  // nothing completed within the time-out; the request was cancelled
    Gone,     // the device left the bus (unplugged, or re-enumerating after a mode change)
    Denied,   // the platform refuses this user access to the device
    Failed,   // any other failure: a stall, a short transfer, an I/O error, a bad argument
};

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
    // Moves one buffer of `length` bytes within timeoutMs. Ok only when all `length` bytes
    // moved: a short transfer is Failed. A transfer that timed out is cancelled before the call
    // returns and never touches the buffer afterwards.
    virtual TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) = 0;
};

// A device opened for boot download requests.
class UsbBootDevice {
public:
    virtual ~UsbBootDevice() = default;
    // One request of 0 to 4096 bytes; Ok when it completed and moved the whole chunk within
    // timeoutMs.
    virtual TransportResult SendBootRequest(const uint8_t* data, size_t length,
                                            uint32_t timeoutMs) = 0;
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
    // Why the latest OpenPipe or OpenBootDevice of this device failed; Ok when it succeeded or
    // was never tried. Denied tells a player this user may not open from an absent one.
    virtual TransportResult LastOpenResult(const std::string& devicePath) {
        (void)devicePath;
        return TransportResult::Ok;
    }
    // Through UsbOperation only.
    virtual void BeginOperation() {}
    virtual void EndOperation() {}
};

// One operation on the players (an upgrade, a flash tools run). While one lives, a backend may
// keep each device it opens open between commands (libusb: open with interface 0 claimed) instead
// of opening and closing it for every command; it still finds the device by its path before
// every command, so a player that re-enumerated is opened afresh. The last one to end closes
// what was kept.
class UsbOperation {
public:
    explicit UsbOperation(UsbBackend& backend) : backend_(backend) { backend_.BeginOperation(); }
    ~UsbOperation() { backend_.EndOperation(); }
    UsbOperation(const UsbOperation&) = delete;
    UsbOperation& operator=(const UsbOperation&) = delete;

private:
    UsbBackend& backend_;
};

}  // namespace qirvo
