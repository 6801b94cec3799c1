// One operation at a time per player, across threads, processes and users: an advisory lock
// keyed by the player's identity (PlayerIdentity: a virtual player's real folder, a USB port),
// so every name of one player leads to one lock. The lock is a file in a folder of the machine
// that every process finds whatever its environment, locked with flock(), so the kernel
// releases it when the holder ends, however it ends (a crash, kill -9); an interrupted process
// (SIGINT, SIGTERM, SIGHUP) also removes the file. Every
// device operation (upgrade, flash information, erase, dump) takes it after finding the player
// and before sending it anything; a second operation on that player is refused at once, while
// another player stays free. Two locks taken in one process conflict as well, so two pages of
// the desktop program never command one player together.
#pragma once

#include <filesystem>
#include <string>

#include "common/signal_cleanup.h"

namespace qirvo {

// /run/lock/qirvotool (/tmp/qirvotool-locks on a system without /run/lock): fixed paths, never
// taken from the environment, so that a desktop session and an SSH or sudo shell see each
// other's locks. The folder is shared by all users, sticky like /tmp.
std::filesystem::path PlayerLockFolder();

// The lock file of a device path inside `folder`: the player's identity with every character
// other than letters, digits, '.', '-' and '_' turned into '_' (cut to a readable length), then
// a hash of the whole identity, so that two players never share a file.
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
    CleanupRegistration registration_;  // the file goes when a signal ends the process
};

// Takes the lock of the player at `devicePath` without waiting. Not held when another operation
// holds it or the lock folder cannot be used; `problem` then says which (the holder's process
// id, or the folder and the reason). The folder is created with mode 1777 when missing; one
// that is not a real folder of root or of this user, or that others may write into without the
// sticky bit, is not used, and neither is a lock file that is a link or not a plain file.
PlayerLock TryLockPlayer(const std::string& devicePath,
                         const std::filesystem::path& folder = PlayerLockFolder(),
                         std::string* problem = nullptr);

// For a message after a refusal: who holds the lock of this player now, or what is wrong with
// the lock folder; empty when neither can be told.
std::string DescribePlayerLock(const std::string& devicePath,
                               const std::filesystem::path& folder = PlayerLockFolder());

}  // namespace qirvo
