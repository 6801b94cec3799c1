/*
 * Builds the progress view that a resolved mode asks for, and feeds an upgrade's progress reports
 * and the terminal's size into it. MakeProgressView picks the live display, the JSON events, the
 * held-back plain lines or a view that drops everything. Auto and Plain both end in the plain
 * lines, so a caller resolves Auto with ResolveProgressMode first. UpgradeRowProgress turns each
 * report into Phase and Bytes calls on its row. TerminalWidth and TerminalRows read the same
 * window size and give 0 when the descriptor is no terminal.
 */
#include "cli/progress/progress_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "cli/progress/json_events.h"
#include "cli/progress/live_display.h"

namespace qirvo {

namespace {

// The log lines, each row's last line held back until a new line makes it final, then written
// with the row's path in front (when asked to): the page's list as it ends up, player by player.
class PlainLines final : public ProgressView {
public:
    // pending_ starts with one empty slot per row; each later row index must be below rows.size(),
    // or at() throws.
    PlainLines(std::ostream& out, const std::vector<std::string>& rows, bool prefix)
        : out_(out), rows_(rows), pending_(rows.size()), prefix_(prefix) {}
    void Phase(size_t, const std::string&) override {}
    void Bytes(size_t, uint64_t, uint64_t, uint64_t) override {}
    // A new line first writes out the line being held, which makes that one final; a replacing
    // line only overwrites the slot. Example: "a" new, then "b" replacing, then "c" new writes
    // just "b" and holds "c".
    void Line(size_t row, const std::string& text, bool replace) override {
        std::lock_guard lock(mutex_);
        if (!replace) Flush(row);
        pending_.at(row) = text;
    }
    // The result and message are not written; the result only releases the row's held line.
    void Result(size_t row, int, const std::string&) override {
        std::lock_guard lock(mutex_);
        Flush(row);
    }
    void Close() override {
        std::lock_guard lock(mutex_);
        for (size_t row = 0; row < rows_.size(); ++row) Flush(row);
    }

private:
    // An empty slot writes nothing, so flushing a row twice prints its line once.
    void Flush(size_t row) {
        if (!pending_.at(row)) return;
        if (prefix_) out_ << rows_[row] << ": ";
        // Flushed at once, so each final line appears without waiting for the stream's buffer.
        out_ << *pending_[row] << '\n' << std::flush;
        pending_[row].reset();
    }

    std::mutex mutex_;
    std::ostream& out_;
    std::vector<std::string> rows_;
    std::vector<std::optional<std::string>> pending_;
    bool prefix_;
};

class Silent final : public ProgressView {
public:
    void Phase(size_t, const std::string&) override {}
    void Bytes(size_t, uint64_t, uint64_t, uint64_t) override {}
    void Line(size_t, const std::string&, bool) override {}
    void Result(size_t, int, const std::string&) override {}
    void Close() override {}
};

}  // namespace

const std::map<std::string, ProgressMode>& ProgressModeNames() {
    static const std::map<std::string, ProgressMode> names = {{"auto", ProgressMode::Auto},
                                                              {"bar", ProgressMode::Bar},
                                                              {"plain", ProgressMode::Plain},
                                                              {"json", ProgressMode::Json},
                                                              {"none", ProgressMode::None}};
    return names;
}

ProgressMode ResolveProgressMode(ProgressMode mode, bool terminal) {
    if (mode != ProgressMode::Auto) return mode;
    return terminal ? ProgressMode::Bar : ProgressMode::Plain;
}

std::unique_ptr<ProgressView> MakeProgressView(ProgressMode mode, std::ostream& out,
                                               std::ostream& events, Clock& clock,
                                               const std::vector<std::string>& rows, bool prefix,
                                               unsigned width) {
    switch (mode) {
        case ProgressMode::Bar:
            return std::make_unique<LiveDisplay>(out, clock, rows, width);
        case ProgressMode::Json:
            return std::make_unique<JsonEvents>(events, clock, rows);
        case ProgressMode::None:
            return std::make_unique<Silent>();
        case ProgressMode::Auto:
        case ProgressMode::Plain:
            break;
    }
    return std::make_unique<PlainLines>(out, rows, prefix);
}

// The first report always announces its phase, because started_ is false; later reports announce
// only a change of phase.
void UpgradeRowProgress::operator()(const UpgradeProgress& progress) {
    if (!started_ || progress.phase != phase_) {
        started_ = true;
        phase_ = progress.phase;
        view_.Phase(row_, UpgradePhaseName(progress.phase));
    }
    // A report with a zero total sends no bytes. While writing, `after` is the same total, so the
    // time left counts a verification of equal size; other phases add nothing.
    if (progress.total > 0)
        view_.Bytes(row_, progress.done, progress.total,
                    progress.phase == UpgradePhase::Writing ? progress.total : 0);
}

namespace {

winsize TerminalSize(int fd) {
    winsize size{};
    // A descriptor that is no terminal, or a failed ioctl, gives an all-zero size and so 0 columns
    // and 0 rows.
    if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return winsize{};
    return size;
}

}  // namespace

unsigned TerminalWidth(int fd) {
    return TerminalSize(fd).ws_col;
}

unsigned TerminalRows(int fd) {
    return TerminalSize(fd).ws_row;
}

}  // namespace qirvo
