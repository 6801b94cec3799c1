#include "firmware/resource_package.h"

#include <fstream>
#include <istream>
#include <system_error>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/tool_config.h"

namespace qirvo {
namespace {

void SetReason(std::string* reason, std::string text) {
    if (reason != nullptr) *reason = std::move(text);
}

bool WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Reads `size` bytes at `offset`; false when the stream holds fewer.
bool ReadAt(std::istream& in, uint64_t offset, uint32_t size, std::vector<char>& out) {
    out.assign(size, 0);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) return false;
    in.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<uint32_t>(in.gcount()) == size;
}

uint64_t StreamLength(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

}  // namespace

std::vector<uint8_t> BuildResourcePackage(const std::array<std::vector<uint8_t>, 3>& entries) {
    std::vector<uint8_t> out(kPackageHeaderSize, 0);
    StoreLe32(out.data(), kPackageEntryCount);
    uint32_t offset = kPackageHeaderSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        StoreLe32(out.data() + 4 + 8 * i, offset);
        StoreLe32(out.data() + 8 + 8 * i, static_cast<uint32_t>(entries[i].size()));
        offset += static_cast<uint32_t>(entries[i].size());
    }
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

bool ParsePackageHeader(const uint8_t* bytes, uint64_t fileLength, PackageHeader& out,
                        std::string& reason) {
    static constexpr const char* kNames[kPackageEntryCount] = {
        "USB boot program", "NAND boot stage 1", "NAND boot stage 2"};
    out = PackageHeader{};
    out.count = LoadLe32(bytes);
    for (uint32_t i = 0; i < kPackageEntryCount; ++i) {
        SectionEntry e{LoadLe32(bytes + 4 + 8 * i), LoadLe32(bytes + 8 + 8 * i)};
        std::string where = std::string("package entry ") + std::to_string(i) + " (" + kNames[i] +
                            ", offset " + std::to_string(e.offset) + ", size " +
                            std::to_string(e.size) + ")";
        if (e.size > kMaxPackageEntrySize) {
            reason = where + " is larger than " + std::to_string(kMaxPackageEntrySize) + " bytes";
            return false;
        }
        if (uint64_t{e.offset} + e.size > fileLength) {
            reason = where + " ends beyond the file's " + std::to_string(fileLength) + " bytes";
            return false;
        }
        out.entries[i] = e;
    }
    return true;
}

int64_t GetFileLength(const std::filesystem::path& path) {
    if (path.empty()) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return -1;
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    return end < 0 ? -1 : static_cast<int64_t>(end);
}

int64_t ResolveProgramFile(const std::filesystem::path& programFolder, std::string_view name,
                           std::filesystem::path& out) {
    out = FindDataFile(programFolder, name);
    int64_t length = GetFileLength(out);
    if (length < 0) out.clear();
    return length;
}

bool ExtractBootPrograms(const std::filesystem::path& packagePath, std::array<BuildInput, 3>& items,
                         std::string* reason) {
    return ExtractBootPrograms(packagePath, PrivateTempFolder(), items, reason);
}

bool ExtractBootPrograms(const std::filesystem::path& packagePath,
                         const std::filesystem::path& folder, std::array<BuildInput, 3>& items,
                         std::string* reason) {
    std::ifstream in(packagePath, std::ios::binary);
    if (packagePath.empty() || !in) {
        SetReason(reason, "cannot open the resource package " + packagePath.string());
        return false;
    }
    uint64_t length = StreamLength(in);
    std::vector<char> header;
    if (!ReadAt(in, 0, kPackageHeaderSize, header)) {
        SetReason(reason, "the resource package is shorter than its 36-byte header");
        return false;
    }
    PackageHeader package;
    std::string why;
    if (!ParsePackageHeader(reinterpret_cast<const uint8_t*>(header.data()), length, package,
                            why)) {
        SetReason(reason, "the resource package is damaged: " + why);
        return false;
    }
    static constexpr const char* kTempNames[3] = {kUsbBootTempName, kNandBoot1TempName,
                                                  kNandBoot2TempName};
    for (uint32_t i = 0; i < kPackageEntryCount; ++i) {
        std::filesystem::path path = folder / kTempNames[i];
        std::vector<char> bytes;
        if (!ReadAt(in, package.entries[i].offset, package.entries[i].size, bytes)) {
            SetReason(reason, "cannot read package entry " + std::to_string(i));
            return false;
        }
        if (!WriteBytes(path, bytes)) {
            SetReason(reason, "cannot write " + path.string());
            return false;
        }
        items[i].path = path;
        items[i].size = package.entries[i].size;
    }
    return true;
}

bool ExtractUsbBootFromImage(std::istream& image, std::filesystem::path& out, std::string* reason) {
    const std::filesystem::path path = MakeTempPath(kUsbBootTempName);
    if (!ExtractUsbBootFromImageTo(image, path, reason)) return false;
    out = path;
    return true;
}

bool ExtractUsbBootFromImageTo(std::istream& image, const std::filesystem::path& path,
                               std::string* reason) {
    uint64_t length = StreamLength(image);
    std::vector<char> header;
    if (!ReadAt(image, 0, kFirmwareHeaderSize, header)) {
        SetReason(reason, "the image is shorter than its 512-byte header");
        return false;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());
    uint32_t offset = LoadLe32(h + SectionEntryOffset(SectionGroupId::Boot, kBootUsbBoot));
    uint32_t size = LoadLe32(h + SectionEntryOffset(SectionGroupId::Boot, kBootUsbBoot) + 4);
    if (size > kMaxUsbBootSize || uint64_t{offset} + size > length) {
        SetReason(reason, "the image's USB boot program (offset " + std::to_string(offset) +
                              ", size " + std::to_string(size) +
                              ") lies outside the file or exceeds 20480 bytes");
        return false;
    }
    std::vector<char> bytes;
    if (!ReadAt(image, offset, size, bytes)) {
        SetReason(reason, "cannot read the image's USB boot program");
        return false;
    }
    if (!WriteBytes(path, bytes)) {
        SetReason(reason, "cannot write " + path.string());
        return false;
    }
    return true;
}

void DeleteTempUsbBoot() {
    std::error_code ec;
    std::filesystem::remove(MakeTempPath(kUsbBootTempName), ec);
}

}  // namespace qirvo
