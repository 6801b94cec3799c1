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
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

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

// The lock files decide who may command a player: a folder that others may write into, or that
// is no folder of this user, is not used.
TEST(PlayerLockTest, UnsafeLockFolderIsRefused) {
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
}

TEST(PlayerLockTest, FolderIsTheRuntimeFolderOrAPrivateOneInTheTemporaryFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(PlayerLockFolder(), std::filesystem::path("/run/user/4242/qirvotool"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PlayerLockFolder(), std::filesystem::temp_directory_path() /
                                      ("qirvotool-" + std::to_string(::geteuid())));
    if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

}  // namespace
}  // namespace qirvo
