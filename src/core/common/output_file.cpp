/*
 * Writes an output file through a temporary file beside its target, registered for removal on an
 * interruption, and gives it the target's name by renaming it on Commit. Open comes first. Write,
 * Seek and WriteAt record any failure in failed_, which Commit checks, so one failed write fails
 * the whole file. Discard and the destructor remove a temporary file that was never committed. The
 * other functions compare paths, read a whole file, and tell why an input file cannot be read.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qirvo {

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::filesystem::path& target) {
    // Reopening first drops any unfinished temporary file from an earlier Open.
    Discard();
    target_ = target;
    failed_ = false;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // Target "out/a.img" gives "out/.a.img.XXXXXX"; mkstemp replaces the X's in place.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    DeferredSignals deferred;  // an interruption finds the temporary file registered
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    // Registered while signals are still deferred, so no interruption falls between creation and
    // registration.
    registration_.Register(pattern, CleanupRegistration::Kind::File);
    // mkstemp creates 0600; an output file gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "w+b");
    // When fdopen fails, the descriptor is closed, the file removed and the registration released,
    // so nothing is left behind.
    if (file_ == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        registration_.Release();
        return false;
    }
    // The buffer is allocated once and kept across later Opens.
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    temp_ = pattern;
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (file_ == nullptr) return false;
    // Once set, failed_ stays true until the next Open, so later writes also report failure.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool OutputFile::WriteAt(uint64_t position, const void* data, size_t size) {
    return Seek(position) && Write(data, size);
}

uint64_t OutputFile::Position() {
    if (file_ == nullptr) return 0;
    long pos = std::ftell(file_);
    // ftell reports an error as -1, which is returned here as position 0.
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

bool OutputFile::Seek(uint64_t position) {
    if (file_ == nullptr) return false;
    if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) failed_ = true;
    return !failed_;
}

bool OutputFile::Commit() {
    if (file_ == nullptr) return false;
    // The data is flushed and synced before the rename. fclose runs even when an earlier step
    // failed, so the stream is always closed.
    bool ok = !failed_ && std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    // The temporary file is removed when any step failed, including the rename itself.
    if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(temp_.c_str());
    registration_.Release();
    temp_.clear();
    return ok;
}

bool OutputFile::CommitAs(const std::filesystem::path& target) {
    target_ = target;
    return Commit();
}

void OutputFile::Discard() {
    // After a successful Commit, file_ is null and temp_ is empty, so Discard does nothing.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        registration_.Release();
        temp_.clear();
    }
}

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    // Any error, such as a path that does not exist, counts as not the same file.
    return !ec && same;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Space is reserved only for a regular file, whose size is known in advance.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
    // Whole blocks at a time (a folder opens but its read fails).
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // After a read error, nothing partial is returned.
    if (!ok) out.clear();
    return ok;
}

InputFileState CheckInputFile(const std::filesystem::path& path, std::string* detail) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // An empty path counts as Missing, because the empty() check skips stat.
        if (errno == ENOENT || errno == ENOTDIR || path.empty()) return InputFileState::Missing;
        if (detail != nullptr) *detail = std::strerror(errno);
        return InputFileState::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) return InputFileState::NotAFile;
    // stat can succeed without read permission, so the file is opened once to find out whether it
    // can be read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (detail != nullptr) *detail = std::strerror(errno);
        return InputFileState::Unreadable;
    }
    ::close(fd);
    return InputFileState::Readable;
}

}  // namespace qirvo
