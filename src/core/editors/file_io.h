// Small helpers for the editors' binary file work: owned C streams, positioned reads and range
// copies. Positions and lengths are 64-bit; every read is checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qirvo::editors {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// std::fopen with the usual binary modes ("rb", "wb", "ab", "r+b").
FilePtr OpenFile(const std::filesystem::path& path, const char* mode);

// The length of an open file; nullopt when it cannot be measured.
std::optional<uint64_t> FileLength(std::FILE* f);

// Reads exactly `size` bytes at `position`.
bool ReadAt(std::FILE* f, uint64_t position, void* data, size_t size);
// Writes exactly `size` bytes at `position`.
bool WriteAt(std::FILE* f, uint64_t position, const void* data, size_t size);

// Receives the bytes of a copy in pieces; false stops the copy.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// Reads `count` bytes from `position` onward and hands them to `sink` in pieces. False when the
// file ends early, a read fails or the sink refuses.
bool CopyRange(std::FILE* f, uint64_t position, uint64_t count, const ByteSink& sink);

// A sink that appends to a C stream.
ByteSink AppendTo(std::FILE* out);

}  // namespace qirvo::editors
