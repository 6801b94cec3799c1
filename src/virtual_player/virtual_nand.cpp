/*
 * Emulates a NAND flash and a plain data area for the virtual player with two files in its folder.
 * The flash file keeps raw units, each a sector's data followed by its spare bytes, at sector *
 * kRawSectorSize, and a missing file or any byte past its end reads as erased 0xFF. Programming
 * ANDs new bytes into the stored ones, so it can only clear bits, and only EraseRaw sets them back
 * to 0xFF. The data file keeps plain sectors and reads as zeros where nothing was written.
 * HoldsIdBlock reads a block's first raw sectors through ReadRaw and checks them against a tag,
 * CRCs and a marker after EncodeBlock.
 */
#include "virtual_player/virtual_nand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "usb/commands.h"
#include "usb/crc16.h"
#include "virtual_player/virtual_player.h"

namespace qirvo {

namespace {

class Fd {
public:
    // Files made through O_CREAT get mode 0644; on a failed open ok() is false and errno still
    // holds the reason for the caller.
    Fd(const std::filesystem::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Reads what the file holds at offset; returns the number of bytes read (short at its end),
// or -1 on error.
ssize_t ReadAt(int fd, uint64_t offset, std::span<uint8_t> out) {
    // Interrupted reads are retried and end of file stops the loop, so bytes past it keep what the
    // caller put there: a 100-byte file read for 50 bytes at 80 returns 20.
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAt(int fd, uint64_t offset, std::span<const uint8_t> data) {
    // Loops because pwrite may write fewer bytes than asked; an interrupted call is retried.
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

VirtualNand::VirtualNand(const std::filesystem::path& folder)
    : flashFile_(folder / kFlashFileName), dataFile_(folder / kDataFileName) {}

bool VirtualNand::ReadFlashBytes(uint64_t offset, std::span<uint8_t> out) const {
    // Filled first, so a missing file and a short read both leave erased bytes; errno tested below
    // is still that of the failed open.
    std::fill(out.begin(), out.end(), 0xFF);
    Fd fd(flashFile_, O_RDONLY);
    if (!fd.ok()) return errno == ENOENT;  // a flash never written is all erased
    return ReadAt(fd.get(), offset, out) >= 0;
}

bool VirtualNand::WriteFlashBytes(uint64_t offset, std::span<const uint8_t> data) {
    Fd fd(flashFile_, O_RDWR | O_CREAT);
    if (!fd.ok()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // The file only holds what was written; the gap up to a write further on is erased bytes,
    // never a hole that would read as zeros.
    uint64_t end = static_cast<uint64_t>(st.st_size);
    // Example: a 4096-byte file written at 10000 first gets 5904 bytes of 0xFF, in chunks of at
    // most 1 MiB.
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

bool VirtualNand::ReadRaw(uint64_t sector, uint32_t count, std::span<uint8_t> out) const {
    // out needs room for count raw units and is laid out as all sectors' data, then all spares:
    // for count 2, data0, data1, spare0, spare1, while the file interleaves each sector's data
    // with its spare.
    if (out.size() < static_cast<size_t>(count) * kRawSectorSize) return false;
    std::vector<uint8_t> stored(static_cast<size_t>(count) * kRawSectorSize);
    if (!ReadFlashBytes(sector * kRawSectorSize, stored)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* unit = stored.data() + i * kRawSectorSize;
        std::memcpy(out.data() + i * kSectorSize, unit, kSectorSize);
        std::memcpy(out.data() + count * kSectorSize + i * kSpareSize, unit + kSectorSize, kSpareSize);
    }
    return true;
}

bool VirtualNand::ProgramRaw(uint64_t sector, uint32_t count, std::span<const uint8_t> data) {
    if (data.size() < static_cast<size_t>(count) * kRawSectorSize) return false;
    std::vector<uint8_t> stored(static_cast<size_t>(count) * kRawSectorSize);
    // The current contents are read first because each stored byte is ANDed with the new one: 0xF0
    // programmed with 0x3C becomes 0x30 and stays so until erased. data uses ReadRaw's layout.
    if (!ReadFlashBytes(sector * kRawSectorSize, stored)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* unit = stored.data() + i * kRawSectorSize;
        const uint8_t* newData = data.data() + i * kSectorSize;
        const uint8_t* newSpare = data.data() + count * kSectorSize + i * kSpareSize;
        for (size_t k = 0; k < kSectorSize; ++k) unit[k] &= newData[k];
        for (size_t k = 0; k < kSpareSize; ++k) unit[kSectorSize + k] &= newSpare[k];
    }
    // Writing the range back also fills any gap before it with 0xFF through WriteFlashBytes.
    return WriteFlashBytes(sector * kRawSectorSize, stored);
}

bool VirtualNand::EraseRaw(uint64_t firstSector, uint64_t count) {
    struct stat st {};
    // A missing flash file needs no erase; any other stat failure is an error.
    if (::stat(flashFile_.c_str(), &st) != 0) return errno == ENOENT;
    // Past the end of the file everything reads erased already.
    const uint64_t fileEnd = static_cast<uint64_t>(st.st_size);
    const uint64_t begin = firstSector * kRawSectorSize;
    // The range is clamped to the file end and the file never shrinks: with 3 units stored,
    // erasing sectors 2 to 5 rewrites unit 2 only.
    const uint64_t end = std::min(fileEnd, (firstSector + count) * kRawSectorSize);
    if (begin >= end) return true;
    Fd fd(flashFile_, O_RDWR);
    if (!fd.ok()) return false;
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
    // Zero-filled first, so a missing data file or a read past its end gives zeros.
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length), 0);
    Fd fd(dataFile_, O_RDONLY);
    if (!fd.ok()) return errno == ENOENT;
    return ReadAt(fd.get(), sector * kSectorSize, out.first(length)) >= 0;
}

bool VirtualNand::WriteData(uint64_t sector, uint32_t count, std::span<const uint8_t> data) {
    const size_t length = static_cast<size_t>(count) * kSectorSize;
    if (data.size() < length) return false;
    Fd fd(dataFile_, O_RDWR | O_CREAT);
    if (!fd.ok()) return false;
    // No gap fill is needed: a hole before a write further on reads as zeros, as ReadData gives
    // for unwritten sectors anyway.
    return WriteAt(fd.get(), sector * kSectorSize, data.first(length));
}

bool VirtualNand::Reset() {
    for (const auto& file : {flashFile_, dataFile_}) {
        // O_TRUNC empties each file and O_CREAT makes a missing one, so the flash then reads
        // erased and the data area zero; a failure stops before the other file.
        Fd fd(file, O_RDWR | O_CREAT | O_TRUNC);
        if (!fd.ok()) return false;
    }
    return true;
}

bool VirtualNand::HoldsIdBlock(uint64_t block, uint32_t sectorsPerBlock, const BootKey& key) const {
    constexpr uint32_t kSectorsRead = 12;  // the header, the info, two kept, stage 1
    // A block with fewer sectors than those checked cannot hold the id block.
    if (sectorsPerBlock < kSectorsRead) return false;
    std::vector<uint8_t> raw(kSectorsRead * kRawSectorSize);
    if (!ReadRaw(block * sectorsPerBlock, kSectorsRead, raw)) return false;
    // Spares follow the 12 data sectors in ReadRaw's layout, so this is sector 0's spare.
    const uint8_t* spare0 = raw.data() + kSectorsRead * kSectorSize;
    if (spare0[2] != 0x69) return false;

    uint8_t header[kSectorSize];
    std::memcpy(header, raw.data(), kSectorSize);
    // EncodeBlock works on a copy, leaving raw as stored, which the CRC check below needs.
    EncodeBlock(header, kSectorSize, key);
    static constexpr uint8_t kTag[4] = {0x55, 0xAA, 0xF0, 0x0F};
    if (std::memcmp(header, kTag, sizeof kTag) != 0) return false;
    // Eight little-endian CRCs from header offset 0x50 must match the stored data of sectors 4 to
    // 11.
    for (uint32_t k = 0; k < 8; ++k) {
        const uint8_t* stage1Sector = raw.data() + (4 + k) * kSectorSize;
        if (LoadLe16(header + 0x50 + 2 * k) != ComputeCrc16(stage1Sector, kSectorSize)) return false;
    }
    uint8_t start[4];
    std::memcpy(start, raw.data() + 4 * kSectorSize, sizeof start);
    // The first four bytes of sector 4, passed through EncodeBlock with the key, must read "QVN1".
    EncodeBlock(start, sizeof start, key);
    return std::memcmp(start, "QVN1", 4) == 0;
}

}  // namespace qirvo
