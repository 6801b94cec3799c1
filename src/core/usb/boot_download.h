// The boot download to a player in boot-ROM mode: the boot program followed by its CRC-16
// (high byte first), sent in requests of 4096 bytes, the last one shorter, or followed by an
// empty request when the stream fills its last request exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "usb/usb_backend.h"

namespace qirvo {

inline constexpr int kBootDownloadOk = 0;
inline constexpr int kBootTransferFailed = -1;
inline constexpr int kBootOpenFailed = -2;

// The program bytes and their CRC, high byte first.
std::vector<uint8_t> BuildBootStream(std::span<const uint8_t> program);

// Downloads a program held in memory: 0, -1 (a request failed) or -2 (device not opened).
int DownloadBootProgram(UsbBackend& usb, const std::string& devicePath,
                        std::span<const uint8_t> program);

// Downloads the program in `file`. An empty file path only opens and closes the device (0 or
// -2). A file that cannot be read is -1.
int DownloadBoot(UsbBackend& usb, const std::string& devicePath, const std::filesystem::path& file);

}  // namespace qirvo
