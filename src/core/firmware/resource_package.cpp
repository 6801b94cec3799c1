/*
 * Builds and parses the resource package that holds the three boot programs, and copies boot
 * programs out of a package or a firmware image into files. ParsePackageHeader checks every entry
 * against the file length before ExtractBootPrograms reads any entry. The anonymous helpers
 * ReadAt, StreamLength and WriteBytes do all the stream work. ReadAt and StreamLength clear the
 * stream state and seek, so one stream can serve several reads in any order.
 */
#include "firmware/resource_package.h"

#include <fstream>
#include <istream>
#include <system_error>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/tool_config.h"

namespace qirvo {
namespace {

bool WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    // Truncates any earlier file. The state is tested after close, so a failed final flush also
    // returns false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Reads `size` bytes at `offset`; false when the stream holds fewer.
bool ReadAt(std::istream& in, uint64_t offset, uint32_t size, std::vector<char>& out) {
    // The buffer is zero-filled to the full size first. On a short read the tail stays zero, and
    // the gcount comparison reports the shortfall.
    out.assign(size, 0);
    // Clearing the state lets a stream that hit end of file in an earlier read seek again.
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
    // The stream is rewound to 0 before returning. A failed tellg (-1) gives length 0, so any
    // entry with a nonzero offset or size then fails its bounds check.
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

}  // namespace

std::vector<uint8_t> BuildResourcePackage(const std::array<std::vector<uint8_t>, 3>& entries) {
    // The header is zeroed first, so the layout is: count at 0, the three offset/size pairs at 4
    // to 27, and the two zero words at 28 to 35 left untouched.
    std::vector<uint8_t> out(kPackageHeaderSize, 0);
    StoreLe32(out.data(), kPackageEntryCount);
    // Entries follow the header back to back: sizes 100, 200 and 300 give offsets 36, 136 and 336.
    uint32_t offset = kPackageHeaderSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        StoreLe32(out.data() + 4 + 8 * i, offset);
        StoreLe32(out.data() + 8 + 8 * i, static_cast<uint32_t>(entries[i].size()));
        offset += static_cast<uint32_t>(entries[i].size());
    }
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

Checked<PackageHeader> ParsePackageHeader(const uint8_t* bytes, uint64_t fileLength) {
    static constexpr const char* kNames[kPackageEntryCount] = {
        "USB boot program", "NAND boot stage 1", "NAND boot stage 2"};
    PackageHeader out;
    // The count word is kept but not compared with 3; the loop always decodes all three pairs.
    out.count = LoadLe32(bytes);
    for (uint32_t i = 0; i < kPackageEntryCount; ++i) {
        SectionEntry e{LoadLe32(bytes + 4 + 8 * i), LoadLe32(bytes + 8 + 8 * i)};
        std::string where = std::string("package entry ") + std::to_string(i) + " (" + kNames[i] +
                            ", offset " + std::to_string(e.offset) + ", size " +
                            std::to_string(e.size) + ")";
        // The size limit is tested first, so an oversized entry is reported as such even when it
        // also runs past the file.
        if (e.size > kMaxPackageEntrySize) {
            return Problem{where + " is larger than " + std::to_string(kMaxPackageEntrySize) +
                           " bytes"};
        }
        // Widening to 64 bits keeps offset + size from wrapping. For example, offset 0xFFFFFFF0
        // with size 32 would wrap to 16 in 32 bits and pass the check.
        if (uint64_t{e.offset} + e.size > fileLength) {
            return Problem{where + " ends beyond the file's " + std::to_string(fileLength) +
                           " bytes"};
        }
        out.entries[i] = e;
    }
    return out;
}

std::optional<uint64_t> GetFileLength(const std::filesystem::path& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    // This test comes after the stream opened, so a folder gives nullopt even where opening it as
    // a stream succeeded.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

std::optional<ProgramFile> ResolveProgramFile(const std::filesystem::path& programFolder,
                                              std::string_view name) {
    // Whatever path FindDataFile gives is accepted only when GetFileLength can open it as a
    // regular file.
    std::filesystem::path path = FindDataFile(programFolder, name);
    std::optional<uint64_t> length = GetFileLength(path);
    if (!length) return std::nullopt;
    return ProgramFile{std::move(path), *length};
}

Checked<BootPrograms> ExtractBootPrograms(const std::filesystem::path& packagePath) {
    return ExtractBootPrograms(packagePath, PrivateTempFolder());
}

Checked<BootPrograms> ExtractBootPrograms(const std::filesystem::path& packagePath,
                                          const std::filesystem::path& folder) {
    std::ifstream in(packagePath, std::ios::binary);
    // An empty path gets the same message as a file that cannot be opened.
    if (packagePath.empty() || !in)
        return Problem{"cannot open the resource package " + packagePath.string()};
    uint64_t length = StreamLength(in);
    std::vector<char> header;
    // A failed read here can only mean the file holds fewer than 36 bytes.
    if (!ReadAt(in, 0, kPackageHeaderSize, header))
        return Problem{"the resource package is shorter than its 36-byte header"};
    const Checked<PackageHeader> package =
        ParsePackageHeader(reinterpret_cast<const uint8_t*>(header.data()), length);
    if (!package) return Problem{"the resource package is damaged: " + package.reason()};
    static constexpr const char* kTempNames[3] = {kUsbBootTempName, kNandBoot1TempName,
                                                  kNandBoot2TempName};
    BootPrograms items;
    for (uint32_t i = 0; i < kPackageEntryCount; ++i) {
        // Entry i goes to the i-th temporary name. The returned array therefore keeps the package
        // order: USB boot, NAND boot 1, NAND boot 2, which is also the order of the first three
        // boot slots of a FirmwareBuildList.
        std::filesystem::path path = folder / kTempNames[i];
        std::vector<char> bytes;
        if (!ReadAt(in, package->entries[i].offset, package->entries[i].size, bytes))
            return Problem{"cannot read package entry " + std::to_string(i)};
        if (!WriteBytes(path, bytes)) return Problem{"cannot write " + path.string()};
        items[i].path = path;
        // The recorded size is the header's entry size, the same number of bytes ReadAt read and
        // WriteBytes wrote.
        items[i].size = package->entries[i].size;
    }
    return items;
}

Checked<std::filesystem::path> ExtractUsbBootFromImage(std::istream& image) {
    // MakeTempPath gives the same path that DeleteTempUsbBoot later removes.
    std::filesystem::path path = MakeTempPath(kUsbBootTempName);
    if (std::optional<Problem> problem = ExtractUsbBootFromImageTo(image, path)) return *problem;
    return path;
}

std::optional<Problem> ExtractUsbBootFromImageTo(std::istream& image,
                                                 const std::filesystem::path& path) {
    // The length is measured before any read. StreamLength leaves the stream at position 0.
    uint64_t length = StreamLength(image);
    std::vector<char> header;
    if (!ReadAt(image, 0, kFirmwareHeaderSize, header))
        return Problem{"the image is shorter than its 512-byte header"};
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());
    // Only boot entry 0 is read from the raw header bytes; the magic, the file length and the rest
    // of the section table are not checked. Its offset word lies at 0x050 + 4 = 0x054 and its size
    // word at 0x058.
    uint32_t offset = LoadLe32(h + SectionEntryOffset(SectionGroupId::Boot, kBootUsbBoot));
    uint32_t size = LoadLe32(h + SectionEntryOffset(SectionGroupId::Boot, kBootUsbBoot) + 4);
    // The end is computed in 64 bits, so a large offset cannot wrap past the length check. A size
    // of 0 passes and produces an empty file.
    if (size > kMaxUsbBootSize || uint64_t{offset} + size > length) {
        return Problem{"the image's USB boot program (offset " + std::to_string(offset) +
                       ", size " + std::to_string(size) +
                       ") lies outside the file or exceeds 20480 bytes"};
    }
    std::vector<char> bytes;
    if (!ReadAt(image, offset, size, bytes))
        return Problem{"cannot read the image's USB boot program"};
    if (!WriteBytes(path, bytes)) return Problem{"cannot write " + path.string()};
    return std::nullopt;
}

void DeleteTempUsbBoot() {
    std::error_code ec;
    // The error_code overload keeps a missing file or a failed removal from throwing, and neither
    // is reported.
    std::filesystem::remove(MakeTempPath(kUsbBootTempName), ec);
}

}  // namespace qirvo
