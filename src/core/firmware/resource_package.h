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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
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
// size limit. Otherwise a readable reason.
Checked<PackageHeader> ParsePackageHeader(const uint8_t* bytes, uint64_t fileLength);

// A data file as ResolveProgramFile finds it.
struct ProgramFile {
    std::filesystem::path path;
    uint64_t size = 0;
};

// Looks `name` up in the data folders (program folder, then ../share/qirvotool/): the file
// found and its length; nullopt when it cannot be opened.
std::optional<ProgramFile> ResolveProgramFile(const std::filesystem::path& programFolder,
                                              std::string_view name);

// The length of a file; nullopt when it cannot be opened or is a folder.
std::optional<uint64_t> GetFileLength(const std::filesystem::path& path);

// The three boot programs of a package as files: their paths and sizes.
using BootPrograms = std::array<BuildInput, 3>;

// Writes the three entries of the package, still encoded, to the temporary "UsbBoot.bin",
// "NandBoot1.bin" and "NandBoot2.bin" and gives their paths and sizes. The package header is
// checked before anything is written. Otherwise the reason of the failure.
Checked<BootPrograms> ExtractBootPrograms(const std::filesystem::path& packagePath);
// The same into `folder` instead of the private temporary folder, for work that may run beside
// another user of the temporary boot program files.
Checked<BootPrograms> ExtractBootPrograms(const std::filesystem::path& packagePath,
                                          const std::filesystem::path& folder);

// Copies boot entry 0 of an open firmware image into the temporary "UsbBoot.bin" and gives its
// path. The entry is checked against the image's length and the USB boot size limit first.
Checked<std::filesystem::path> ExtractUsbBootFromImage(std::istream& image);
// The same into `file`, for a run that keeps a temporary boot program of its own: nullopt when
// the file was written, otherwise why not.
std::optional<Problem> ExtractUsbBootFromImageTo(std::istream& image,
                                                 const std::filesystem::path& file);

// Deletes the temporary "UsbBoot.bin"; a missing file is no error.
void DeleteTempUsbBoot();

}  // namespace qirvo
