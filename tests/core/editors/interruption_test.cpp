// Interrupting the editors: SIGINT, SIGTERM or SIGHUP in the middle of an export or a replacement
// ends the process with 128 + the signal and leaves no temporary file, no half-written output and
// no part of a set behind. Each case runs in a child process whose temporary folder lies in a
// scratch folder of its own, so that what stays behind can be seen.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "common/signal_cleanup.h"
#include "common/temp_folder.h"
#include "editors/ui_export.h"
#include "editors/ui_replace.h"
#include "editors/ui_resource.h"
#include "support/editor_fixture.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::ScriptedPrompter;
using Bytes = std::vector<uint8_t>;

std::map<std::string, Bytes> FolderContent(const fs::path& folder) {
    std::map<std::string, Bytes> content;
    if (!fs::exists(folder)) return content;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        content[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? ReadFile(entry.path()) : Bytes{};
    return content;
}

// Runs `body` in a child process with the signal handlers of the CLI and its temporary folder
// under `tmp`; the wait status of the child. Exit status 99: the child's temporary folder did
// not lie under `tmp` (it must be made in the child, not inherited).
int InChild(const fs::path& tmp, const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        InstallCleanupSignalHandlers();
        if (PrivateTempFolder().parent_path() != tmp) ::_exit(99);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class InterruptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path samples = test::ProgramDir() / "samples";
        firmware = test::BuildFirmware(
            dir.path(), "fw.bin", {ReadFile(samples / "Ui1.uis"), ReadFile(samples / "Ui2.uis")},
            test::MakeSystemCode(1024, 1, 5));
        before = ReadFile(firmware);
    }

    // Opens the firmware and unpacks resource r, so that the temporary folder holds files.
    void Unpack(UiEditSession& session, uint32_t r, Prompter& prompter) {
        OpenOldFirmware(session, firmware, prompter);
        ChooseBaseName(session, 77);
        if (ExtractUiImages(session, r, prompter) != 1) ::_exit(98);
    }

    ScratchDir dir;
    ScratchDir tmp;
    fs::path firmware;
    Bytes before;
};

TEST_F(InterruptionTest, AnInterruptedExportLeavesTheFolderAsItWas) {
    const fs::path folder = dir / "export";
    {
        // An earlier export of the other resource is in the folder.
        ScriptedPrompter prompter;
        UiEditSession session;
        OpenOldFirmware(session, firmware, prompter);
        ASSERT_TRUE(ExportUiImages(session, 1, folder, prompter));
    }
    const auto earlier = FolderContent(folder);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int status = InChild(tmp.path(), [&] {
            ScriptedPrompter prompter;
            UiEditSession session;
            Unpack(session, 0, prompter);
            // The third of eight images is written when the signal comes.
            int calls = 0;
            ExportUiImages(session, 0, folder, prompter, [&](int) {
                if (++calls == 3) ::raise(signal);
            });
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(FolderContent(folder), earlier);
        EXPECT_TRUE(FolderContent(tmp.path()).empty());
    }
}

TEST_F(InterruptionTest, AnInterruptedReplacementLeavesNoFileBehind) {
    const fs::path bmps = test::IndependentBmps();
    for (int at : {10, 48, 80}) {
        SCOPED_TRACE(at);
        int status = InChild(tmp.path(), [&] {
            ScriptedPrompter prompter;
            UiEditSession session;
            Unpack(session, 0, prompter);
            ReplaceRequest rq;
            rq.start = 3;
            rq.end = 5;
            rq.screenWidth = rq.screenHeight = 100;
            for (const char* name : {"new3(3,-2).bmp", "new4(0,7).bmp", "new5.bmp"})
                rq.newImages.push_back({name, bmps / name});
            rq.newFirmwarePath = dir / "new.bin";
            WriteReplacedFirmware(session, rq, prompter, [&](int value) {
                if (value == at) ::raise(SIGTERM);
            });
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_TRUE(FolderContent(tmp.path()).empty());
        // Only the firmware and its inputs, unchanged: no new image, no hidden part of one.
        EXPECT_EQ(ReadFile(firmware), before);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().rfind(".new.bin", 0), 0u) << entry.path();
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
    }
}

// The helper the desktop program calls when it must end while a worker writes: the same removal
// without a signal.
TEST_F(InterruptionTest, RegisteredPathsCanBeRemovedWithoutASignal) {
    int status = InChild(tmp.path(), [&] {
        ScriptedPrompter prompter;
        UiEditSession session;
        Unpack(session, 1, prompter);
        test::WriteTextFile(dir / "partial", "half");
        CleanupRegistration partial(dir / "partial", CleanupRegistration::Kind::File);
        RemoveRegisteredPaths();
        ::_exit(fs::exists(dir / "partial") || fs::exists(PrivateTempFolder()) ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(FolderContent(tmp.path()).empty());
}

}  // namespace
}  // namespace qirvo
