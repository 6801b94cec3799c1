#include "device_ops/player_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qirvo {

namespace {

constexpr size_t kReadableNameLength = 80;
constexpr int kOpenAttempts = 5;

std::string Reason(int error) {
    return std::generic_category().message(error);
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Creates the folder when missing and makes sure it is a real folder of this user that nobody
// else may write into: the lock files in it decide who may command a player.
bool PrepareFolder(const std::filesystem::path& folder, std::string& problem) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create the lock folder " + folder.string() + ": " + Reason(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        problem = "cannot use the lock folder " + folder.string() + ": " + Reason(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        problem = "the lock folder " + folder.string() +
                  " is not a folder of this user that only this user may write into";
        return false;
    }
    return true;
}

// Who holds the lock, from what the holder wrote into the file.
std::string HolderText(int fd, const std::filesystem::path& file) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    const std::string holder =
        pid > 0 ? "process " + std::to_string(pid) : std::string("another operation");
    return "the player is in use by " + holder + " (lock file " + file.string() + ")";
}

}  // namespace

std::filesystem::path PlayerLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / "qirvotool";
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / ("qirvotool-" + std::to_string(::geteuid()));
}

std::filesystem::path PlayerLockFile(const std::filesystem::path& folder,
                                     const std::string& devicePath) {
    std::string name;
    for (char c : devicePath.substr(0, kReadableNameLength)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(devicePath)));
    return folder / (name + "-" + hash + ".lock");
}

PlayerLock::~PlayerLock() {
    Release();
}

PlayerLock::PlayerLock(PlayerLock&& other) noexcept
    : fd_(other.fd_), devicePath_(std::move(other.devicePath_)), file_(std::move(other.file_)) {
    other.fd_ = -1;
}

PlayerLock& PlayerLock::operator=(PlayerLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        devicePath_ = std::move(other.devicePath_);
        file_ = std::move(other.file_);
        other.fd_ = -1;
    }
    return *this;
}

void PlayerLock::Release() {
    if (fd_ < 0) return;
    // Removed while still locked: whoever opened the file meanwhile finds, once it has the
    // lock, that the path no longer leads to its file, and opens the path again.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
    devicePath_.clear();
    file_.clear();
}

PlayerLock TryLockPlayer(const std::string& devicePath, const std::filesystem::path& folder,
                         std::string* problem) {
    std::string why;
    auto refuse = [&](std::string text) {
        if (problem) *problem = std::move(text);
        return PlayerLock();
    };
    if (!PrepareFolder(folder, why)) return refuse(why);
    const std::filesystem::path file = PlayerLockFile(folder, devicePath);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return refuse("cannot open the lock file " + file.string() + ": " + Reason(errno));
        int r = 0;
        do {
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            const int error = errno;
            why = error == EWOULDBLOCK ? HolderText(fd, file)
                                       : "cannot lock " + file.string() + ": " + Reason(error);
            ::close(fd);
            return refuse(why);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // Who holds it, for the message of a refused operation.
            const std::string record = std::to_string(::getpid()) + "\n" + devicePath + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, record.data(), record.size(), 0) < 0) {
                // The record only names the holder; the lock holds without it.
            }
            PlayerLock lock;
            lock.fd_ = fd;
            lock.devicePath_ = devicePath;
            lock.file_ = file;
            return lock;
        }
        ::close(fd);  // the previous holder removed this file as it let go: take the new one
    }
    return refuse("cannot lock " + file.string() + ": it keeps changing");
}

std::string DescribePlayerLock(const std::string& devicePath, const std::filesystem::path& folder) {
    std::string why;
    if (!PrepareFolder(folder, why)) return why;
    const std::filesystem::path file = PlayerLockFile(folder, devicePath);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    why = HolderText(fd, file);
    ::close(fd);
    return why;
}

}  // namespace qirvo
