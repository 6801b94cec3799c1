/*
 * Keeps the virtual player's raw flash and logical sectors in two files and reads, programs and
 * erases byte ranges of them. Each call goes through Access, which uses the descriptor kept open
 * between Hold and Release or opens and closes its own. A missing file reads as blank: 0xFF for
 * flash.bin, zero for data.bin. Raw calls convert between the stored form, each sector's data
 * followed by its spare, and the wire form, all data then all spares. ProgramRaw is a read, AND
 * and write-back through ReadFlashBytes and WriteFlashBytes.
 */
#include "virtual_player/virtual_nand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "usb/commands.h"
#include "usb/crc16.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {

namespace {

// Reads what the file holds at offset; returns the number of bytes read (short at its end),
// or -1 on error.
ssize_t ReadAt(int fd, uint64_t offset, std::span<uint8_t> out) {
    // Loops because pread may return fewer bytes than asked or be interrupted by a signal. A zero
    // return means end of file, so the count comes back short instead of failing.
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Sets what a read left unfilled (a file shorter than the range) to `erased`.
bool ReadOrErased(int fd, uint64_t offset, std::span<uint8_t> out, uint8_t erased) {
    const ssize_t got = ReadAt(fd, offset, out);
    if (got < 0) return false;
    // The fill starts at the first byte the file did not supply; a full read fills nothing.
    std::fill(out.begin() + got, out.end(), erased);
    return true;
}

// Retries interrupted and partial writes until every byte is written or an error occurs.
bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A file open for one access: the held descriptor, or one of its own closed at the end. A file
// that is missing stays missing for a read (the caller then reads it as erased or zero).
class VirtualNand::Access {
public:
    enum Mode { Read, Update, Create };  // Update writes into a file only when it exists

    // A held file not yet open is opened read-write here and kept in File for later calls; O_CREAT
    // is added only in Create mode. If that open fails, or the file is not held, a private
    // descriptor is opened with the mode's flags and its errno is kept for missing().
    Access(File& file, bool held, Mode mode) {
        if (held && file.fd < 0) {
            file.fd = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC | (mode == Create ? O_CREAT : 0),
                             0644);
        }
        if (held && file.fd >= 0) {
            fd_ = file.fd;
            return;
        }
        // Also reached when a held open failed, so the error comes from this second open.
        own_ = true;
        const int flags = mode == Read ? O_RDONLY : mode == Update ? O_RDWR : O_RDWR | O_CREAT;
        fd_ = ::open(file.path.c_str(), flags | O_CLOEXEC, 0644);
        error_ = fd_ < 0 ? errno : 0;
    }
    ~Access() {
        if (own_ && fd_ >= 0) ::close(fd_);
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Only ENOENT counts as missing; any other open error is a real failure.
    bool missing() const { return fd_ < 0 && error_ == ENOENT; }

private:
    int fd_ = -1;
    int error_ = 0;
    bool own_ = false;
};

VirtualNand::VirtualNand(const std::filesystem::path& folder)
    : flash_{folder / kFlashFileName}, data_{folder / kDataFileName} {}

VirtualNand::~VirtualNand() {
    Release();
}

void VirtualNand::Hold() {
    held_ = true;
}

// Clears held_ first, so later accesses open their own descriptors again.
void VirtualNand::Release() {
    held_ = false;
    for (File* file : {&flash_, &data_}) {
        if (file->fd >= 0) ::close(file->fd);
        file->fd = -1;
    }
}

bool VirtualNand::ReadFlashBytes(uint64_t offset, std::span<uint8_t> out) const {
    Access fd(flash_, held_, Access::Read);
    // A missing flash reads as erased and succeeds. Any other failure also fills 0xFF but reports
    // false.
    if (!fd.ok()) {
        std::fill(out.begin(), out.end(), 0xFF);
        return fd.missing();  // a flash never written is all erased
    }
    return ReadOrErased(fd.get(), offset, out, 0xFF);
}

bool VirtualNand::WriteFlashBytes(uint64_t offset, std::span<const uint8_t> data) {
    Access fd(flash_, held_, Access::Create);
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // The file only holds what was written; the gap up to a write further on is erased bytes,
    // never a hole that would read as zeros.
    uint64_t end = static_cast<uint64_t>(st.st_size);
    // Fills the gap with 0xFF in chunks of at most 1 MiB. For a 1000-byte file written at offset
    // 5000, bytes 1000..4999 become 0xFF in one 4000-byte chunk, then the data goes at 5000.
    if (end < offset) {
        std::vector<uint8_t> erased(std::min<uint64_t>(offset - end, 1 << 20), 0xFF);
        while (end < offset) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(offset - end, erased.size()));
            if (!WriteAt(fd.get(), end, std::span<const uint8_t>(erased.data(), n))) return false;
            end += n;
        }
    }
    return WriteAt(fd.get(), offset, data);
}

// With count 2, the stored units D0 S0 D1 S1 come out as D0 D1 S0 S1. Data i goes to i ×
// kSectorSize, and spare i goes after all count data blocks.
bool VirtualNand::ReadRaw(uint64_t sector, uint32_t count, std::span<uint8_t> out) const {
    const size_t length = static_cast<size_t>(count) * kRawSectorSize;
    if (out.size() < length) return false;
    // Every byte is read or set to erased: no need to clear the buffer first.
    const auto stored = std::make_unique_for_overwrite<uint8_t[]>(length);
    if (!ReadFlashBytes(sector * kRawSectorSize, {stored.get(), length})) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* unit = stored.get() + i * kRawSectorSize;
        std::memcpy(out.data() + i * kSectorSize, unit, kSectorSize);
        std::memcpy(out.data() + count * kSectorSize + i * kSpareSize, unit + kSectorSize,
                    kSpareSize);
    }
    return true;
}

// data is in the wire layout, like ReadRaw's output. The stored bytes are read first so bits can
// only go from 1 to 0: old 0xF0 programmed with 0x3C stores 0x30. The whole range is then written
// back.
bool VirtualNand::ProgramRaw(uint64_t sector, uint32_t count, std::span<const uint8_t> data) {
    const size_t length = static_cast<size_t>(count) * kRawSectorSize;
    if (data.size() < length) return false;
    const auto stored = std::make_unique_for_overwrite<uint8_t[]>(length);
    if (!ReadFlashBytes(sector * kRawSectorSize, {stored.get(), length})) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* unit = stored.get() + i * kRawSectorSize;
        const uint8_t* newData = data.data() + i * kSectorSize;
        const uint8_t* newSpare = data.data() + count * kSectorSize + i * kSpareSize;
        for (size_t k = 0; k < kSectorSize; ++k) unit[k] &= newData[k];
        for (size_t k = 0; k < kSpareSize; ++k) unit[kSectorSize + k] &= newSpare[k];
    }
    return WriteFlashBytes(sector * kRawSectorSize, {stored.get(), length});
}

bool VirtualNand::EraseRaw(uint64_t firstSector, uint64_t count) {
    // Update mode leaves a missing file missing; it already reads as fully erased, so that case
    // succeeds.
    Access fd(flash_, held_, Access::Update);
    if (!fd.ok()) return fd.missing();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // Past the end of the file everything reads erased already.
    const uint64_t fileEnd = static_cast<uint64_t>(st.st_size);
    const uint64_t begin = firstSector * kRawSectorSize;
    // Only the part inside the file is overwritten. With the file ending where sector 10 starts,
    // erasing sectors 8..15 writes sectors 8 and 9; the rest lies past the end and already reads
    // as 0xFF.
    const uint64_t end = std::min(fileEnd, (firstSector + count) * kRawSectorSize);
    if (begin >= end) return true;
    std::vector<uint8_t> erased(std::min<uint64_t>(end - begin, 1 << 20), 0xFF);
    for (uint64_t at = begin; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, erased.size()));
        if (!WriteAt(fd.get(), at, std::span<const uint8_t>(erased.data(), n))) return false;
        at += n;
    }
    return true;
}

bool VirtualNand::ReadData(uint64_t sector, uint32_t count, std::span<uint8_t> out) const {
    const size_t length = static_cast<size_t>(count) * kSectorSize;
    if (out.size() < length) return false;
    Access fd(data_, held_, Access::Read);
    // A missing data.bin reads as zeros and succeeds. Only the first count sectors of out are
    // touched.
    if (!fd.ok()) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), 0);
        return fd.missing();
    }
    return ReadOrErased(fd.get(), sector * kSectorSize, out.first(length), 0);
}

bool VirtualNand::WriteData(uint64_t sector, uint32_t count, std::span<const uint8_t> data) {
    const size_t length = static_cast<size_t>(count) * kSectorSize;
    if (data.size() < length) return false;
    Access fd(data_, held_, Access::Create);
    if (!fd.ok()) return false;
    // A write past the end leaves a gap that reads back as zeros, the value of a never-written
    // logical sector.
    return WriteAt(fd.get(), sector * kSectorSize, data.first(length));
}

// Truncates both files to zero length, creating them if needed; the first open failure returns
// false.
bool VirtualNand::Reset() {
    for (const File* file : {&flash_, &data_}) {
        const int fd = ::open(file->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

bool VirtualNand::HoldsIdBlock(uint64_t block, uint32_t sectorsPerBlock, const BootKey& key) const {
    constexpr uint32_t kSectorsRead = 12;  // the header, the info, two kept, stage 1
    // Needs the header sector and sectors 4..11 from one block, so smaller blocks never qualify.
    if (sectorsPerBlock < kSectorsRead) return false;
    std::vector<uint8_t> raw(kSectorsRead * kRawSectorSize);
    if (!ReadRaw(block * sectorsPerBlock, kSectorsRead, raw)) return false;
    // In the wire layout the spares follow all 12 data sectors, so this is sector 0's spare.
    const uint8_t* spare0 = raw.data() + kSectorsRead * kSectorSize;
    if (spare0[2] != 0x69) return false;

    // Decoded in a copy; the CRCs below are taken over the sectors as stored.
    uint8_t header[kSectorSize];
    std::memcpy(header, raw.data(), kSectorSize);
    EncodeBlock(header, kSectorSize, key);
    static constexpr uint8_t kTag[4] = {0x55, 0xAA, 0xF0, 0x0F};
    if (std::memcmp(header, kTag, sizeof kTag) != 0) return false;
    for (uint32_t k = 0; k < 8; ++k) {
        const uint8_t* stage1Sector = raw.data() + (4 + k) * kSectorSize;
        // Entry k is the little-endian value at 0x50 + 2k for sector 4 + k; for k = 3, bytes
        // 0x56..0x57 check sector 7.
        if (LoadLe16(header + 0x50 + 2 * k) != ComputeCrc16(stage1Sector, kSectorSize))
            return false;
    }
    // Only the first four bytes of sector 4 are decoded and compared.
    uint8_t start[4];
    std::memcpy(start, raw.data() + 4 * kSectorSize, sizeof start);
    EncodeBlock(start, sizeof start, key);
    return std::memcmp(start, "QVN1", 4) == 0;
}

}  // namespace qirvo
