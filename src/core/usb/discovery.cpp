/*
 * Turns the backend's device list into the attached players through a chain of steps, each taking
 * and returning a list by value. ScanDevices runs them in order: unconfigured devices are dropped,
 * repeated paths are reduced to their first entry, and the vendor/product pair is matched.
 * FindPlayer reduces that result to a count and the first path.
 */
#include "usb/discovery.h"

#include <algorithm>

namespace qirvo {

DeviceMode ModeFromBcdUsb(uint16_t bcdUsb) {
    // 0x0201 gives LoaderMode and 0x0200 gives BootRomMode.
    return (bcdUsb & 1) != 0 ? LoaderMode : BootRomMode;
}

const char* DeviceModeName(DeviceMode mode) {
    return mode == LoaderMode ? "loader" : "boot-rom";
}

std::vector<UsbDeviceInfo> DropUnconfigured(std::vector<UsbDeviceInfo> devices) {
    std::erase_if(devices, [](const UsbDeviceInfo& d) { return d.configurationValue == 0; });
    return devices;
}

std::vector<UsbDeviceInfo> RemoveDuplicatePaths(std::vector<UsbDeviceInfo> devices) {
    std::vector<UsbDeviceInfo> kept;
    kept.reserve(devices.size());
    for (auto& device : devices) {
        // Each device is compared only against the entries already kept, before it is moved, so
        // moved-from entries are never read.
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const UsbDeviceInfo& k) {
            return k.path == device.path;
        });
        if (!seen) kept.push_back(std::move(device));
    }
    return kept;
}

std::vector<DeviceEntry> FilterPlayers(const std::vector<UsbDeviceInfo>& devices, uint16_t vendorId,
                                       uint16_t productId) {
    std::vector<DeviceEntry> players;
    for (const auto& device : devices) {
        // Both identifiers must match; the mode comes only from bcdUSB.
        if (device.vendorId != vendorId || device.productId != productId) continue;
        players.push_back(DeviceEntry{device.vendorId, device.productId, device.bcdUsb, device.path,
                                      ModeFromBcdUsb(device.bcdUsb)});
    }
    return players;
}

std::vector<DeviceEntry> ScanDevices(UsbBackend& backend, uint16_t vendorId, uint16_t productId) {
    // Unconfigured devices go before duplicates are removed, so a configured entry survives when
    // an unconfigured one shares its path and comes first.
    return FilterPlayers(RemoveDuplicatePaths(DropUnconfigured(backend.ListDevices())), vendorId,
                         productId);
}

int FindPlayer(UsbBackend& backend, uint16_t vendorId, uint16_t productId, std::string& path) {
    const auto players = ScanDevices(backend, vendorId, productId);
    if (!players.empty()) path = players.front().path;
    return static_cast<int>(players.size());
}

int FindPlayer(UsbBackend& backend, const ToolConfig& config, std::string& path) {
    return FindPlayer(backend, config.vendorId, config.productId, path);
}

}  // namespace qirvo
