#include "device_ops/player_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace qirvo {
namespace {

const std::string kPlayer = "virtual:/players/one";

TEST(PlayerLockTest, OneHolderPerPlayerAlsoWithinOneProcess) {
    test::ScratchDir dir;
    const auto folder = dir / "locks";
    PlayerLock first = TryLockPlayer(kPlayer, folder);
    ASSERT_TRUE(first.Held());
    EXPECT_EQ(first.DevicePath(), kPlayer);
    // Shared by every user of the machine, sticky: nobody removes another's lock file.
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    std::string problem;
    EXPECT_FALSE(TryLockPlayer(kPlayer, folder, &problem).Held());
    EXPECT_NE(problem.find("in use by process " + std::to_string(::getpid())), std::string::npos)
        << problem;
    EXPECT_EQ(DescribePlayerLock(kPlayer, folder), problem);
    // Another player, even one whose path differs only in characters the file name cannot keep.
    EXPECT_TRUE(TryLockPlayer("virtual:/players/two", folder).Held());
    EXPECT_TRUE(TryLockPlayer("virtual:/players_one", folder).Held());

    PlayerLock moved = std::move(first);
    EXPECT_FALSE(TryLockPlayer(kPlayer, folder).Held());
    moved.Release();
    EXPECT_TRUE(TryLockPlayer(kPlayer, folder).Held());
    EXPECT_TRUE(std::filesystem::is_empty(folder));  // released locks leave no files behind
}

// A holder that is killed (kill -9 in the middle of an upgrade) frees the player: the kernel
// drops its lock.
TEST(PlayerLockTest, KilledHolderFreesThePlayer) {
    test::ScratchDir dir;
    const auto folder = dir / "locks";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PlayerLock lock = TryLockPlayer(kPlayer, folder);
        const char held = lock.Held() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    std::string problem;
    EXPECT_FALSE(TryLockPlayer(kPlayer, folder, &problem).Held());
    EXPECT_NE(problem.find("process " + std::to_string(child)), std::string::npos) << problem;

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(TryLockPlayer(kPlayer, folder).Held());
}

// The lock files decide who may command a player: a folder in which others could remove or
// replace lock files, or that is no folder, is not used; nor is a lock file that is a link or
// has a second name (the holder's record would be written through it).
TEST(PlayerLockTest, UnsafeLockFolderOrFileIsRefused) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    test::WriteTextFile(dir / "file", "");
    for (const char* name : {"open", "link", "file"}) {
        SCOPED_TRACE(name);
        std::string problem;
        EXPECT_FALSE(TryLockPlayer(kPlayer, dir / name, &problem).Held());
        EXPECT_NE(problem.find((dir / name).string()), std::string::npos) << problem;
    }

    const auto folder = dir / "locks";
    ASSERT_TRUE(TryLockPlayer(kPlayer, folder).Held());  // makes the folder
    const auto file = PlayerLockFile(folder, kPlayer);
    test::WriteTextFile(dir / "precious", "keep me");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        std::filesystem::remove(file);
        if (hard)
            std::filesystem::create_hard_link(dir / "precious", file);
        else
            std::filesystem::create_symlink(dir / "precious", file);
        std::string problem;
        EXPECT_FALSE(TryLockPlayer(kPlayer, folder, &problem).Held());
        EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
        EXPECT_EQ(test::ReadTextFile(dir / "precious"), "keep me");
    }
}

// One player, one lock, whatever name leads to it: a link to a virtual player's folder is the
// same player.
TEST(PlayerLockTest, EveryNameOfAPlayerTakesTheSameLock) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir / "player");
    std::filesystem::create_directory_symlink(dir / "player", dir / "link");
    const auto folder = dir / "locks";
    const std::string real = "virtual:" + (dir / "player").string();
    const std::string viaLink = "virtual:" + (dir / "link").string();
    EXPECT_EQ(PlayerLockFile(folder, real), PlayerLockFile(folder, viaLink));

    PlayerLock held = TryLockPlayer(viaLink, folder);
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(held.DevicePath(), viaLink);
    std::string problem;
    EXPECT_FALSE(TryLockPlayer(real, folder, &problem).Held());
    EXPECT_NE(problem.find("in use"), std::string::npos) << problem;
    EXPECT_NE(PlayerLockFile(folder, "virtual:" + (dir / "other").string()),
              PlayerLockFile(folder, real));
}

// The folder is a fixed one of the machine: a caller with another runtime or temporary folder
// (an SSH or sudo shell beside the desktop session) finds the same locks.
TEST(PlayerLockTest, FolderDoesNotDependOnTheEnvironment) {
    const std::filesystem::path usual = PlayerLockFolder();
    EXPECT_TRUE(usual == "/run/lock/qirvotool" || usual == "/tmp/qirvotool-locks") << usual;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        SCOPED_TRACE(variable);
        const char* saved = std::getenv(variable);
        const std::string previous = saved ? saved : "";
        ::setenv(variable, "/run/user/4242", 1);
        EXPECT_EQ(PlayerLockFolder(), usual);
        ::unsetenv(variable);
        EXPECT_EQ(PlayerLockFolder(), usual);
        if (saved) ::setenv(variable, previous.c_str(), 1);
    }
}

}  // namespace
}  // namespace qirvo
