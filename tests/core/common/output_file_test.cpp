#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/guarded.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "support/test_support.h"

namespace qirvo {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::WriteTextFile;

TEST(OutputFile, CommitReplacesTargetOnlyWhenComplete) {
    ScratchDir dir;
    auto target = dir / "out.bin";
    WriteTextFile(target, "earlier");
    {
        OutputFile out;
        ASSERT_TRUE(out.Open(target));
        ASSERT_TRUE(out.Write("new", 3));
        EXPECT_EQ(ReadTextFile(target), "earlier");  // nothing visible before Commit
        // Dropped without Commit: the earlier file stays, no temporary file is left.
    }
    EXPECT_EQ(ReadTextFile(target), "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    OutputFile out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(out.Write("abcdef", 6));
    ASSERT_TRUE(out.WriteAt(1, "X", 1));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadTextFile(target), "aXcdef");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(OutputFile, FolderThatCannotTakeTheFileFailsToOpen) {
    ScratchDir dir;
    OutputFile out;
    EXPECT_FALSE(out.Open(dir / "missing" / "out.bin"));
    EXPECT_FALSE(out.Commit());
}

TEST(OutputFile, SameFileSeesThroughDifferentTexts) {
    ScratchDir dir;
    WriteTextFile(dir / "a.bin", "x");
    std::filesystem::create_directory(dir / "sub");
    EXPECT_TRUE(IsSameFile(dir / "a.bin", dir / "sub" / ".." / "a.bin"));
    std::filesystem::create_hard_link(dir / "a.bin", dir / "b.bin");
    EXPECT_TRUE(IsSameFile(dir / "a.bin", dir / "b.bin"));
    EXPECT_FALSE(IsSameFile(dir / "a.bin", dir / "missing.bin"));
}

TEST(TempFolder, IsPrivateAndStable) {
    const auto& folder = PrivateTempFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(MakeTempPath("UsbBoot.bin"), folder / "UsbBoot.bin");
    EXPECT_EQ(&PrivateTempFolder(), &folder);
}

TEST(Bytes, LittleAndBigEndianRoundTrip) {
    uint8_t b[4];
    StoreLe32(b, 0x76543210);
    EXPECT_EQ(b[0], 0x10);
    EXPECT_EQ(b[3], 0x76);
    EXPECT_EQ(LoadLe32(b), 0x76543210u);
    StoreBe32(b, 0x01020304);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(LoadBe32(b), 0x01020304u);
    StoreBe16(b, 0xABCD);
    EXPECT_EQ(LoadBe16(b), 0xABCD);
    EXPECT_EQ(LoadLe16(b), 0xCDAB);
}

TEST(FakeClock, SleepAdvancesVirtualTime) {
    FakeClock clock(100);
    clock.Sleep(1500);
    EXPECT_EQ(clock.TickCount(), 1600u);
    clock.Advance(uint64_t{1} << 32);
    EXPECT_EQ(clock.TickCount(), 1600u);  // wraps like a 32-bit tick counter
}

}  // namespace
}  // namespace qirvo

namespace qirvo {
namespace {

// A process that leaves by _Exit (the desktop program, when the user quits during an upgrade)
// removes its private folder first. Runs in a fresh child process, so the folder of this one
// stays.
TEST(TempFolderDeathTest, RemovedBeforeAnAbruptExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::filesystem::path file = MakeTempPath("UsbBoot.bin");
            test::WriteTextFile(file, "boot");
            RemovePrivateTempFolder();
            std::_Exit(std::filesystem::exists(file.parent_path()) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qirvo

namespace qirvo {
namespace {

// A file without read permission is told apart from a missing one. The unreadable case runs in
// a child that is not root (root reads everything).
TEST(InputFile, MissingNotAFileAndUnreadableAreToldApart) {
    ScratchDir dir;
    WriteTextFile(dir / "ok.bin", "x");
    WriteTextFile(dir / "closed.bin", "x");
    ::chmod((dir / "closed.bin").c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(CheckInputFile(dir / "ok.bin"), InputFileState::Readable);
    EXPECT_EQ(CheckInputFile(dir / "absent.bin"), InputFileState::Missing);
    EXPECT_EQ(CheckInputFile(dir / "ok.bin" / "below"), InputFileState::Missing);
    EXPECT_EQ(CheckInputFile(dir.path()), InputFileState::NotAFile);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The scratch folder's parents must let "nobody" through; /tmp does.
            if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(2);
            std::string detail;
            InputFileState state = CheckInputFile(dir / "closed.bin", &detail);
            std::_Exit(state == InputFileState::Unreadable && detail == "Permission denied" ? 0
                                                                                            : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// An exception inside a guarded operation becomes a message and the failure value.
TEST(RunGuarded, TurnsExceptionsIntoAMessage) {
    test::ScriptedPrompter prompter;
    EXPECT_EQ(RunGuarded(prompter, -1, []() -> int { throw std::bad_alloc(); }), -1);
    EXPECT_FALSE(RunGuarded(prompter, false, []() -> bool { throw std::runtime_error("disk"); }));
    EXPECT_TRUE(RunGuarded(prompter, false, [] { return true; }));
    EXPECT_EQ(prompter.Texts(),
              (std::vector<std::string>{kOutOfMemoryMessage, "The operation failed: disk"}));
}

}  // namespace
}  // namespace qirvo
