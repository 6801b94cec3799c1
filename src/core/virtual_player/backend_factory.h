// The one place where the programs choose their USB backend: the virtual players of the given
// folders, else those named by QIRVO_VIRTUAL_PLAYER, else libusb.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "usb/libusb_backend.h"
#include "usb/usb_backend.h"

namespace qirvo {

inline constexpr const char* kVirtualPlayerEnv = "QIRVO_VIRTUAL_PLAYER";
inline constexpr const char* kUdevRuleFile = "60-qirvotool.rules";

// Folders of a ':'-separated list; empty parts are skipped.
std::vector<std::string> SplitVirtualPlayerList(std::string_view list);
// The folders QIRVO_VIRTUAL_PLAYER names (none when unset or empty).
std::vector<std::string> VirtualPlayerDirsFromEnvironment();

// The virtual players of virtualDirs when it is not empty, else those of QIRVO_VIRTUAL_PLAYER
// when set, else libusb. `clock` must outlive the backend.
std::unique_ptr<UsbBackend> MakeUsbBackend(const std::vector<std::string>& virtualDirs,
                                           Clock& clock);

// A hint naming the udev rule when a device with this pair is attached and its latest open by
// this backend was refused (TransportResult::Denied); empty otherwise.
std::string AccessDeniedHint(UsbBackend& backend, uint16_t vendorId, uint16_t productId);

}  // namespace qirvo
