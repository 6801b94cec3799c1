// Shared helpers for the tests: a scripted Prompter, a recording ProgressLog and notifier,
// scratch folders and small file helpers.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/progress_log.h"
#include "common/prompter.h"
#include "common/result.h"

namespace qirvo {

// A Problem in a failed expectation shows its reason.
inline void PrintTo(const Problem& problem, std::ostream* out) {
    *out << problem.reason;
}

}  // namespace qirvo

namespace qirvo::test {

// Records every message and question; answers questions and choosers from queues
// (default answers when a queue is empty: OK/Yes = defaultAnswer, choosers cancelled).
class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        std::string kind;  // "message", "okcancel", "yesno"
        std::string text;
        std::string caption;
        MessageIcon icon;
    };

    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskOkCancel(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    std::vector<std::filesystem::path> PickFiles(const std::string& title,
                                                 const std::string& filter, bool allowMultiple,
                                                 bool forSaving) override;
    std::optional<std::filesystem::path> PickFolder(const std::string& title) override;

    std::vector<Shown> shown;
    std::deque<bool> answers;  // consumed by AskOkCancel / AskYesNo
    bool defaultAnswer = true;
    std::deque<std::vector<std::filesystem::path>> files;      // consumed by PickFiles
    std::deque<std::optional<std::filesystem::path>> folders;  // consumed by PickFolder
    std::vector<std::string> pickTitles;  // titles and filters of the choosers, in order
    std::vector<std::string> pickFilters;

    std::vector<std::string> Texts() const;  // the texts shown, in order
};

class RecordingProgressLog : public ProgressLog {
public:
    void AppendLine(const std::string& text) override;
    void AppendLineAndShow(const std::string& text) override;
    void ReplaceLastLine(const std::string& text) override;
    void ReplaceLastLineAndShow(const std::string& text) override;

    std::vector<std::string> lines;       // the list as it stands
    std::vector<std::string> operations;  // "append:<text>", "append+show:<text>", ...
};

class RecordingNotifier : public UpgradeNotifier {
public:
    void UpgradeStarted() override { events.push_back("started"); }
    void BootDownloaded() override { events.push_back("boot-downloaded"); }
    void BootAreaWritten() override { events.push_back("boot-area-written"); }
    std::vector<std::string> events;
};

// A fresh folder under the build's temporary area, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteTextFile(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
std::string ReadTextFile(const std::filesystem::path& path);
// Deterministic pseudo-random bytes (for fixtures).
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// Where the build put the executables and the sample data (KestMedia.res, Language/, samples/).
std::filesystem::path ProgramDir();

// The bounds of every child that a test starts (RunCliProgram, RunBounded): an operation that
// would write or wait without end is stopped there (SIGXFSZ, SIGALRM) instead of filling the
// disk, and the test fails.
inline constexpr uint64_t kChildFileSizeLimit = 256ull << 20;
inline constexpr unsigned kChildTimeLimitSeconds = 300;

// Applies those bounds to the calling process (a child about to run the work).
void BoundThisProcess();

// Runs `work` in a forked child under those bounds; true when it returned true, false when it
// returned false or was stopped.
bool RunBounded(const std::function<bool()>& work);

// Runs the built qirvotool-cli with `args` in a child process, under the bounds above.
// `environment` entries "NAME=VALUE" are set for the child, entries "NAME" are removed from it.
struct CliRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};
CliRun RunCliProgram(const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {});

}  // namespace qirvo::test
