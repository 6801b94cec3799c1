// The resource package "KestMedia.res" (the three boot programs, stored encoded) and the small
// file operations around it: data files beside the program, file lengths, and the temporary boot
// program files in the private temporary folder.
//
// Package layout (32-bit little-endian words): entry count (3); offset and size of entry 0 (USB
// boot program), entry 1 (NAND boot stage 1), entry 2 (NAND boot stage 2); two zero words; then
// the entries back to back from byte 36.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_image.h"

namespace qirvo {

inline constexpr const char* kResourcePackageName = "KestMedia.res";
inline constexpr const char* kFont12Name = "Font12.bin";
inline constexpr const char* kFont16Name = "Font16.bin";
inline constexpr const char* kCharsetName = "GBK.bin";

// Temporary boot program files (in the private temporary folder).
inline constexpr const char* kUsbBootTempName = "UsbBoot.bin";
inline constexpr const char* kNandBoot1TempName = "NandBoot1.bin";
inline constexpr const char* kNandBoot2TempName = "NandBoot2.bin";

inline constexpr uint32_t kPackageHeaderSize = 36;
inline constexpr uint32_t kPackageEntryCount = 3;
// The largest entry the package reader takes.
inline constexpr uint32_t kMaxPackageEntrySize = 131072;

// PackageHeader: only the three offset/size pairs are used.
struct PackageHeader {
    uint32_t count = 0;
    std::array<SectionEntry, kPackageEntryCount> entries;
};

// A package made of three entries already in the boot encoding (the header is laid out here).
std::vector<uint8_t> BuildResourcePackage(const std::array<std::vector<uint8_t>, 3>& entries);

// Decodes the 36 header bytes and checks every entry against the file length and the entry
// size limit. False with a readable reason otherwise.
bool ParsePackageHeader(const uint8_t* bytes, uint64_t fileLength, PackageHeader& out,
                        std::string& reason);

// Looks `name` up in the data folders (program folder, then ../share/qirvotool/) and returns the
// length of the file found, with its path in `out`; -1 and an empty `out` when it cannot be
// opened.
int64_t ResolveProgramFile(const std::filesystem::path& programFolder, std::string_view name,
                           std::filesystem::path& out);

// The length of a file, -1 when it cannot be opened.
int64_t GetFileLength(const std::filesystem::path& path);

// Writes the three entries of the package, still encoded, to the temporary "UsbBoot.bin",
// "NandBoot1.bin" and "NandBoot2.bin", and records their paths and sizes in items 0 to 2. The
// package header is checked before anything is written. False (with a reason) on failure.
bool ExtractBootPrograms(const std::filesystem::path& packagePath, std::array<BuildInput, 3>& items,
                         std::string* reason = nullptr);
// The same into `folder` instead of the private temporary folder, for work that may run beside
// another user of the temporary boot program files.
bool ExtractBootPrograms(const std::filesystem::path& packagePath,
                         const std::filesystem::path& folder, std::array<BuildInput, 3>& items,
                         std::string* reason = nullptr);

// Copies boot entry 0 of an open firmware image into the temporary "UsbBoot.bin" and returns its
// path. The entry is checked against the image's length and the USB boot size limit first.
bool ExtractUsbBootFromImage(std::istream& image, std::filesystem::path& out,
                             std::string* reason = nullptr);
// The same into `file`, for a run that keeps a temporary boot program of its own.
bool ExtractUsbBootFromImageTo(std::istream& image, const std::filesystem::path& file,
                               std::string* reason = nullptr);

// Deletes the temporary "UsbBoot.bin"; a missing file is no error.
void DeleteTempUsbBoot();

}  // namespace qirvo
