/*
 * Implements the stream helpers. Each positioned call first seeks with fseeko and then moves the
 * whole count or reports failure, so offsets past 2 GiB work wherever off_t is 64-bit. CopyRange
 * streams a range through one reused buffer of at most 64 KiB into any ByteSink, for example the
 * one AppendTo builds.
 */
#include "editors/file_io.h"

#include <sys/types.h>

#include <algorithm>

namespace qirvo::editors {

FilePtr OpenFile(const std::filesystem::path& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

std::optional<uint64_t> FileLength(std::FILE* f) {
    // The length is found by seeking to the end, which leaves the stream positioned there; every
    // reader below seeks again before it reads.
    if (::fseeko(f, 0, SEEK_END) != 0) return std::nullopt;
    off_t end = ::ftello(f);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

bool ReadAt(std::FILE* f, uint64_t position, void* data, size_t size) {
    if (::fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    return std::fread(data, 1, size, f) == size;
}

bool WriteAt(std::FILE* f, uint64_t position, const void* data, size_t size) {
    if (::fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    return std::fwrite(data, 1, size, f) == size;
}

bool CopyRange(std::FILE* f, uint64_t position, uint64_t count, const ByteSink& sink) {
    if (::fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    // The buffer holds min(count, 65536) bytes, so a count of 150000 goes out as 65536, 65536 and
    // 18928. A count of 0 makes an empty buffer, skips the loop and returns true once the seek
    // succeeds.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1 << 16)));
    while (count > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        // A short read, such as a file that ends early, returns false; pieces already handed to
        // the sink are not taken back.
        if (std::fread(buffer.data(), 1, piece, f) != piece) return false;
        if (!sink(buffer.data(), piece)) return false;
        count -= piece;
    }
    return true;
}

ByteSink AppendTo(std::FILE* out) {
    // Only the stream pointer is captured, so the stream must outlive the sink. It writes at the
    // stream's current position.
    return
        [out](const uint8_t* data, size_t size) { return std::fwrite(data, 1, size, out) == size; };
}

}  // namespace qirvo::editors
