// Output files (generated images, new images, dumps) are written to a temporary file in the
// destination folder and renamed into place when complete: a failure leaves no partial file and
// keeps any earlier file at that path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/signal_cleanup.h"

namespace qirvo {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless Commit succeeded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target`. False when the folder cannot take it.
    bool Open(const std::filesystem::path& target);
    bool IsOpen() const { return file_ != nullptr; }

    bool Write(const void* data, size_t size);
    bool WriteAt(uint64_t position, const void* data, size_t size);
    uint64_t Position();
    bool Seek(uint64_t position);
    std::FILE* Handle() { return file_; }  // for readers of what was written

    // Flushes, closes and renames over the target. False (and nothing renamed) on any error,
    // including an earlier failed write.
    bool Commit();
    // Commit under another name in the same folder (when what was written turned out not to be
    // what the target's name promises).
    bool CommitAs(const std::filesystem::path& target);
    // Closes and removes the temporary file.
    void Discard();

    const std::filesystem::path& Target() const { return target_; }

private:
    // The stream's buffer: large writes leave it whole and at offsets that are multiples of its
    // size, whatever small piece (a 512-byte header) came first.
    static constexpr size_t kBufferSize = size_t{1} << 20;
    std::unique_ptr<char[]> buffer_;
    std::FILE* file_ = nullptr;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    CleanupRegistration registration_;  // the temporary file goes on an interruption
    bool failed_ = false;
};

// True when both paths name one existing file (same device and inode), whatever their texts.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out);

// Whether an input file can be read, and if not, which of the usual reasons holds, so that a
// message can tell a missing file from one without read permission. `detail` receives the
// system's text for an Unreadable file ("Permission denied").
enum class InputFileState { Readable, Missing, NotAFile, Unreadable };
InputFileState CheckInputFile(const std::filesystem::path& path, std::string* detail = nullptr);

}  // namespace qirvo
