// How qirvotool-cli shows a long operation (upgrade, erase, dump) with --progress: a live
// display redrawn a few times a second, JSON events for a program that follows the work, the
// plain log lines, or nothing. One row per player (one row for a single operation). Every call
// may come from any thread; a view serialises them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/progress_log.h"
#include "device_ops/upgrade_player.h"

namespace qirvo {

enum class ProgressMode { Auto, Bar, Plain, Json, None };

// The names --progress takes.
const std::map<std::string, ProgressMode>& ProgressModeNames();

// Auto becomes Bar on a terminal and Plain otherwise; the others stay.
ProgressMode ResolveProgressMode(ProgressMode mode, bool terminal);

class ProgressView {
public:
    virtual ~ProgressView() = default;
    // A phase begins ("writing", "erasing", ...).
    virtual void Phase(size_t row, const std::string& phase) = 0;
    // Bytes of the phase done of its total; `after` more bytes follow in later phases (the time
    // left counts them).
    virtual void Bytes(size_t row, uint64_t done, uint64_t total, uint64_t after = 0) = 0;
    // A line of the operation's log: a new one, or one that takes the place of the row's last.
    virtual void Line(size_t row, const std::string& text, bool replace) = 0;
    // The row's operation ended with this result (0: success) and closing message.
    virtual void Result(size_t row, int result, const std::string& message) = 0;
    // Everything has ended: the last drawing, the lines still held back.
    virtual void Close() = 0;
};

// The view of a mode other than Auto. `out` receives the display or the lines, `events` the
// JSON events. `rows` are the players' paths. Plain lines are prefixed with the path when
// `prefix` is set, and each row's lines are held back until final (its last line may still be
// replaced), so the output reads as the page's list ends up, player by player. `width` cuts the
// live display's lines (0: no limit).
std::unique_ptr<ProgressView> MakeProgressView(ProgressMode mode, std::ostream& out,
                                               std::ostream& events, Clock& clock,
                                               const std::vector<std::string>& rows, bool prefix,
                                               unsigned width);

// One row's log lines into a view.
class RowLog final : public ProgressLog {
public:
    RowLog(ProgressView& view, size_t row) : view_(view), row_(row) {}
    void AppendLine(const std::string& text) override { view_.Line(row_, text, false); }
    void AppendLineAndShow(const std::string& text) override { view_.Line(row_, text, false); }
    void ReplaceLastLine(const std::string& text) override { view_.Line(row_, text, true); }
    void ReplaceLastLineAndShow(const std::string& text) override { view_.Line(row_, text, true); }

private:
    ProgressView& view_;
    size_t row_;
};

// An upgrade's progress reports into one row: a phase at every change, the firmware bytes while
// it is written and verified (the verification counts as bytes still to come while writing).
class UpgradeRowProgress {
public:
    UpgradeRowProgress(ProgressView& view, size_t row) : view_(view), row_(row) {}
    void operator()(const UpgradeProgress& progress);

private:
    ProgressView& view_;
    size_t row_;
    bool started_ = false;
    UpgradePhase phase_ = UpgradePhase::Finding;
};

// The columns and the lines of the terminal on this file descriptor; 0 when it is none.
unsigned TerminalWidth(int fd);
unsigned TerminalRows(int fd);

}  // namespace qirvo
