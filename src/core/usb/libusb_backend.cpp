// Real players through libusb-1.0: bulk transfers on claimed interface 0, the boot download
// request as a vendor control transfer. Every open takes a fresh device list, so a path stays
// valid across re-enumeration on the same port. Outside an operation each pipe opens, claims,
// releases and closes the device itself; during one (UsbOperation) the device stays open and
// claimed from one command to the next, because opening and closing per command costs as much
// as the transfers of an upgrade.
#include <libusb.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "usb/libusb_backend.h"

namespace qirvo {

namespace {

std::string PathOf(libusb_device* device) {
    std::string path = kUsbPathPrefix + std::to_string(libusb_get_bus_number(device));
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < depth; ++i) {
        path += (i == 0 ? '-' : '.');
        path += std::to_string(ports[i]);
    }
    return path;
}

// The current configuration value, read from the cached descriptors without opening the
// device. A device whose configuration cannot be learned is taken as configured: opening it
// will tell.
uint8_t ConfigurationOf(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    const int result = libusb_get_active_config_descriptor(device, &config);
    if (result == LIBUSB_ERROR_NOT_FOUND) return 0;
    if (result != 0) return 1;
    const uint8_t value = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
    return value;
}

TransportResult ResultOf(int libusbError) {
    switch (libusbError) {
        case LIBUSB_SUCCESS:
            return TransportResult::Ok;
        case LIBUSB_ERROR_TIMEOUT:
            return TransportResult::Timeout;
        case LIBUSB_ERROR_NO_DEVICE:
            return TransportResult::Gone;
        case LIBUSB_ERROR_ACCESS:
            return TransportResult::Denied;
        default:
            return TransportResult::Failed;
    }
}

// The first bulk endpoint of interface 0 in the wanted direction; 0 when there is none.
uint8_t BulkEndpoint(libusb_device* device, PipeKind kind) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return 0;
    uint8_t found = 0;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        const uint8_t wanted = kind == PipeKind::In ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT;
        for (int i = 0; i < alt.bNumEndpoints && found == 0; ++i) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[i];
            if ((ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
                (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == wanted) {
                found = ep.bEndpointAddress;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// One opened device, shared by the pipes and boot requests that use it: interface 0 is claimed
// the first time a pipe needs it, and released when the handle is closed with its last user.
struct DeviceHandle {
    explicit DeviceHandle(libusb_device_handle* h) : handle(h) {}
    ~DeviceHandle() {
        if (claimed) libusb_release_interface(handle, 0);
        libusb_close(handle);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    libusb_device_handle* const handle;
    bool claimed = false;  // guarded by the backend's mutex
};
using SharedHandle = std::shared_ptr<DeviceHandle>;

class LibusbPipe final : public UsbPipe {
public:
    LibusbPipe(SharedHandle device, uint8_t endpoint)
        : device_(std::move(device)), endpoint_(endpoint) {}

    // The synchronous transfer cancels a timed-out request and waits for the cancellation
    // before it returns, so the buffer is never touched afterwards. Fewer bytes than asked is
    // no success: the rest of the buffer would hold stale data.
    TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
        if (length > static_cast<size_t>(INT_MAX)) return TransportResult::Failed;
        int transferred = 0;
        const int result = libusb_bulk_transfer(device_->handle, endpoint_, buffer,
                                                static_cast<int>(length), &transferred, timeoutMs);
        if (result == 0 && static_cast<size_t>(transferred) != length)
            return TransportResult::Failed;
        return ResultOf(result);
    }

private:
    SharedHandle device_;
    uint8_t endpoint_;
};

class LibusbBootDevice final : public UsbBootDevice {
public:
    explicit LibusbBootDevice(SharedHandle device) : device_(std::move(device)) {}

    TransportResult SendBootRequest(const uint8_t* data, size_t length,
                                    uint32_t timeoutMs) override {
        if (length > kBootChunkSize) return TransportResult::Failed;
        const int result = libusb_control_transfer(
            device_->handle, kBootRequestType, kBootRequest, kBootRequestValue, kBootRequestIndex,
            const_cast<uint8_t*>(data), static_cast<uint16_t>(length), timeoutMs);
        if (result >= 0) {
            return result == static_cast<int>(length) ? TransportResult::Ok
                                                      : TransportResult::Failed;
        }
        return ResultOf(result);
    }

private:
    SharedHandle device_;
};

class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend() {
        if (libusb_init(&context_) != 0) context_ = nullptr;
    }
    ~LibusbBackend() override {
        held_.clear();  // kept handles close before their context goes
        if (context_ != nullptr) libusb_exit(context_);
    }
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    std::vector<UsbDeviceInfo> ListDevices() override {
        std::vector<UsbDeviceInfo> devices;
        DeviceList list(context_);
        for (ssize_t i = 0; i < list.count; ++i) {
            libusb_device* device = list.devices[i];
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
            UsbDeviceInfo info;
            info.vendorId = descriptor.idVendor;
            info.productId = descriptor.idProduct;
            info.bcdUsb = descriptor.bcdUSB;
            info.configurationValue = ConfigurationOf(device);
            info.path = PathOf(device);
            devices.push_back(std::move(info));
        }
        return devices;
    }

    std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) override {
        DeviceList list(context_);
        libusb_device* device = list.Find(devicePath);
        const uint8_t endpoint = device != nullptr ? BulkEndpoint(device, kind) : 0;
        if (endpoint == 0) {
            Note(devicePath, device == nullptr ? TransportResult::Gone : TransportResult::Failed);
            return nullptr;
        }
        SharedHandle handle = Acquire(devicePath, device, true);
        if (!handle) return nullptr;
        return std::make_unique<LibusbPipe>(std::move(handle), endpoint);
    }

    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) override {
        DeviceList list(context_);
        libusb_device* device = list.Find(devicePath);
        if (device == nullptr) {
            Note(devicePath, TransportResult::Gone);
            return nullptr;
        }
        SharedHandle handle = Acquire(devicePath, device, false);
        if (!handle) return nullptr;
        return std::make_unique<LibusbBootDevice>(std::move(handle));
    }

    TransportResult LastOpenResult(const std::string& devicePath) override {
        std::lock_guard lock(mutex_);
        const auto found = openResults_.find(devicePath);
        return found == openResults_.end() ? TransportResult::Ok : found->second;
    }

    void BeginOperation() override {
        std::lock_guard lock(mutex_);
        ++operations_;
    }

    void EndOperation() override {
        std::lock_guard lock(mutex_);
        if (operations_ > 0 && --operations_ == 0) held_.clear();
    }

private:
    // The handle of `device`, found at `devicePath` in a fresh list: during an operation the one
    // kept from an earlier command while the same device is still there (a player that
    // re-enumerated is a new device and is opened afresh), otherwise a new one. `claim` claims
    // interface 0 for pipes. nullptr when the device cannot be opened or claimed.
    SharedHandle Acquire(const std::string& devicePath, libusb_device* device, bool claim) {
        std::lock_guard lock(mutex_);
        SharedHandle handle;
        const auto kept = held_.find(devicePath);
        if (kept != held_.end() && libusb_get_device(kept->second->handle) == device) {
            handle = kept->second;
        } else {
            if (kept != held_.end()) held_.erase(kept);
            libusb_device_handle* opened = nullptr;
            if (const int r = libusb_open(device, &opened); r != 0) {
                openResults_[devicePath] = ResultOf(r);
                return nullptr;
            }
            libusb_set_auto_detach_kernel_driver(opened, 1);
            handle = std::make_shared<DeviceHandle>(opened);
            if (operations_ > 0) held_[devicePath] = handle;
        }
        if (claim && !handle->claimed) {
            if (const int r = libusb_claim_interface(handle->handle, 0); r != 0) {
                openResults_[devicePath] = ResultOf(r);
                return nullptr;
            }
            handle->claimed = true;
        }
        openResults_[devicePath] = TransportResult::Ok;
        return handle;
    }

    struct DeviceList {
        explicit DeviceList(libusb_context* context) {
            if (context == nullptr) return;
            count = libusb_get_device_list(context, &devices);
            if (count < 0) count = 0;
        }
        ~DeviceList() {
            if (devices != nullptr) libusb_free_device_list(devices, 1);
        }
        DeviceList(const DeviceList&) = delete;
        DeviceList& operator=(const DeviceList&) = delete;

        libusb_device* Find(const std::string& path) const {
            for (ssize_t i = 0; i < count; ++i) {
                if (PathOf(devices[i]) == path) return devices[i];
            }
            return nullptr;
        }

        libusb_device** devices = nullptr;
        ssize_t count = 0;
    };

    // Notes how the latest open of the device ended.
    void Note(const std::string& devicePath, TransportResult result) {
        std::lock_guard lock(mutex_);
        openResults_[devicePath] = result;
    }

    libusb_context* context_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, TransportResult> openResults_;
    int operations_ = 0;                        // operations under way (UsbOperation)
    std::map<std::string, SharedHandle> held_;  // devices kept open while one is
};

}  // namespace

std::unique_ptr<UsbBackend> MakeLibusbBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace qirvo
