/*
 * Provides the doubles and helpers shared by the test suites. There is a prompter that records
 * every prompt and answers from queued replies, and a progress log that records both its visible
 * lines and each call. There are also a self-deleting temporary folder, whole-file read and write
 * helpers, seeded byte patterns, and fork-based runners that bound a child's file size and run
 * time.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qirvo::test {

void ScriptedPrompter::ShowMessage(const std::string& text, const std::string& caption,
                                   MessageIcon icon) {
    shown.push_back({"message", text, caption, icon});
}

bool ScriptedPrompter::AskOkCancel(const std::string& text, const std::string& caption,
                                   MessageIcon icon) {
    shown.push_back({"okcancel", text, caption, icon});
    // Both question kinds share one answer queue and consume it in order; once it is empty, every
    // question gets defaultAnswer.
    if (answers.empty()) return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedPrompter::AskYesNo(const std::string& text, const std::string& caption,
                                MessageIcon icon) {
    shown.push_back({"yesno", text, caption, icon});
    if (answers.empty()) return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

std::vector<std::filesystem::path> ScriptedPrompter::PickFiles(const std::string& title,
                                                               const std::string& filter, bool,
                                                               bool) {
    pickTitles.push_back(title);
    pickFilters.push_back(filter);
    // With no queued choice the dialog counts as cancelled: an empty list here, and no folder in
    // PickFolder.
    if (files.empty()) return {};
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<std::filesystem::path> ScriptedPrompter::PickFolder(const std::string& title) {
    pickTitles.push_back(title);
    // An empty filter keeps pickFilters aligned, index for index, with pickTitles.
    pickFilters.push_back(std::string());
    if (folders.empty()) return std::nullopt;
    auto f = folders.front();
    folders.pop_front();
    return f;
}

std::vector<std::string> ScriptedPrompter::Texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
}

void RecordingProgressLog::AppendLine(const std::string& text) {
    lines.push_back(text);
    // `lines` is what the log shows, while `operations` keeps every call in order with its kind,
    // so tests can tell a replace from an append.
    operations.push_back("append:" + text);
}
void RecordingProgressLog::AppendLineAndShow(const std::string& text) {
    lines.push_back(text);
    operations.push_back("append+show:" + text);
}
void RecordingProgressLog::ReplaceLastLine(const std::string& text) {
    // Replacing in an empty log just appends the line.
    if (!lines.empty()) lines.pop_back();
    lines.push_back(text);
    operations.push_back("replace:" + text);
}
void RecordingProgressLog::ReplaceLastLineAndShow(const std::string& text) {
    if (!lines.empty()) lines.pop_back();
    lines.push_back(text);
    operations.push_back("replace+show:" + text);
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qirvo-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only access.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Owner permissions are restored on the folder first, so it is still removed after a test took
    // them away; errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Checked after writing, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::string ReadTextFile(const std::filesystem::path& path) {
    auto b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // The seed is scrambled first; then each byte is the top byte of the state after three
    // shift-and-xor steps, so the same size and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

std::filesystem::path ProgramDir() {
    return QIRVO_PROGRAM_DIR;
}

void BoundThisProcess() {
    const rlimit size{kChildFileSizeLimit, kChildFileSizeLimit};
    // A process that writes past the size limit gets write errors or SIGXFSZ, and the alarm's
    // SIGALRM ends it after the time limit.
    setrlimit(RLIMIT_FSIZE, &size);
    alarm(kChildTimeLimitSeconds);
}

bool RunBounded(const std::function<bool()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        BoundThisProcess();
        // _exit skips the exit handlers and static destructors copied from the parent, and the
        // exit code carries work's result.
        _exit(work() ? 0 : 1);
    }
    int wstatus = 0;
    // False when fork fails, when the child is killed by a signal such as those the limits raise,
    // or when work returned false.
    return pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

CliRun RunCliProgram(const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) {
    ScratchDir scratch;
    const std::filesystem::path outFile = scratch / "stdout.txt";
    const std::filesystem::path errFile = scratch / "stderr.txt";
    std::vector<std::string> argv = {(ProgramDir() / "qirvotool-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        BoundThisProcess();
        // An entry of the form NAME=value sets the variable, and a bare NAME removes it from the
        // child's environment.
        for (const std::string& entry : environment) {
            const size_t eq = entry.find('=');
            if (eq == std::string::npos)
                unsetenv(entry.c_str());
            else
                setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        // Reached only when execv fails; 127 reports that the program could not start.
        _exit(127);
    }
    CliRun run;
    int wstatus = 0;
    // A child ended by a signal leaves run.status at its default.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    }
    run.out = ReadTextFile(outFile);
    run.err = ReadTextFile(errFile);
    return run;
}

}  // namespace qirvo::test
