// One operation at a time per player, across threads and processes: an advisory lock keyed by
// the player's device path. The lock is a file in the user's runtime folder locked with flock(),
// so the kernel releases it when the holder ends, however it ends (a crash, kill -9). Every
// device operation (upgrade, flash information, erase, dump) takes it after finding the player
// and before sending it anything; a second operation on that player is refused at once, while
// another player stays free. Two locks taken in one process conflict as well, so two pages of
// the desktop program never command one player together.
#pragma once

#include <filesystem>
#include <string>

namespace qirvo {

// $XDG_RUNTIME_DIR/qirvotool when the variable names an absolute folder, else
// <system temporary folder>/qirvotool-<uid>.
std::filesystem::path PlayerLockFolder();

// The lock file of a device path inside `folder`: the path with every character other than
// letters, digits, '.', '-' and '_' turned into '_' (cut to a readable length), then a hash of
// the whole path, so that two paths never share a file.
std::filesystem::path PlayerLockFile(const std::filesystem::path& folder,
                                     const std::string& devicePath);

class PlayerLock {
public:
    PlayerLock() = default;  // holds nothing
    ~PlayerLock();
    PlayerLock(PlayerLock&& other) noexcept;
    PlayerLock& operator=(PlayerLock&& other) noexcept;
    PlayerLock(const PlayerLock&) = delete;
    PlayerLock& operator=(const PlayerLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    const std::string& DevicePath() const { return devicePath_; }
    // Gives the lock up (also done by the destructor).
    void Release();

private:
    friend PlayerLock TryLockPlayer(const std::string&, const std::filesystem::path&, std::string*);
    int fd_ = -1;
    std::string devicePath_;
    std::filesystem::path file_;
};

// Takes the lock of the player at `devicePath` without waiting. Not held when another operation
// holds it or the lock folder cannot be used; `problem` then says which (the holder's process
// id, or the folder and the reason). The folder is created with mode 0700 when missing; one that
// is not a real folder owned by this user, or that others may write, is not used.
PlayerLock TryLockPlayer(const std::string& devicePath,
                         const std::filesystem::path& folder = PlayerLockFolder(),
                         std::string* problem = nullptr);

// For a message after a refusal: who holds the lock of this player now, or what is wrong with
// the lock folder; empty when neither can be told.
std::string DescribePlayerLock(const std::string& devicePath,
                               const std::filesystem::path& folder = PlayerLockFolder());

}  // namespace qirvo
