// Finding attached players: the backend's device list, reduced to configured devices with one
// entry per device path, filtered by the configured vendor/product pair. Every scan is a fresh
// listing; nothing is shared between concurrent scans.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/tool_config.h"
#include "usb/usb_backend.h"

namespace qirvo {

// Bit 0 of bcdUSB tells the two modes apart; the player keeps its identifiers in both.
enum DeviceMode : int {
    BootRomMode = 1,  // bit 0 clear: only the boot download is possible
    LoaderMode = 2,   // bit 0 set: the loader runs and accepts device commands
};

DeviceMode ModeFromBcdUsb(uint16_t bcdUsb);
// "boot-rom" or "loader".
const char* DeviceModeName(DeviceMode mode);

// One attached player.
struct DeviceEntry {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdUsb = 0;
    std::string path;
    DeviceMode mode = BootRomMode;
};

// The steps of a scan as plain functions, each keeping the order of its input.
// Devices whose current configuration value is 0 are dropped.
std::vector<UsbDeviceInfo> DropUnconfigured(std::vector<UsbDeviceInfo> devices);
// Of entries with equal device paths only the first stays.
std::vector<UsbDeviceInfo> RemoveDuplicatePaths(std::vector<UsbDeviceInfo> devices);
// Keeps the devices with the given pair and sets their mode from bcdUSB.
std::vector<DeviceEntry> FilterPlayers(const std::vector<UsbDeviceInfo>& devices, uint16_t vendorId,
                                       uint16_t productId);

// The attached players with this pair, in the backend's listing order.
std::vector<DeviceEntry> ScanDevices(UsbBackend& backend, uint16_t vendorId, uint16_t productId);

// Number of players found; when at least one, `path` receives the first one's device path,
// otherwise it keeps what it held. Callers go on only with exactly one.
int FindPlayer(UsbBackend& backend, uint16_t vendorId, uint16_t productId, std::string& path);
int FindPlayer(UsbBackend& backend, const ToolConfig& config, std::string& path);

}  // namespace qirvo
