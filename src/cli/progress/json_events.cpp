/*
 * Writes every progress event of every row as one compact JSON object per line on the given
 * stream. One mutex serialises the writes, so lines from several upgrade threads never interleave.
 * Each row starts in the "waiting" phase. Phase, Line and Result always write, while Bytes is
 * throttled per row. Each event carries the row's path and the milliseconds since construction,
 * computed by unsigned 32-bit subtraction, so a wrapped tick count still gives the right
 * difference.
 */
#include "cli/progress/json_events.h"

#include <nlohmann/json.hpp>

namespace qirvo {

namespace {

void Write(std::ostream& out, const nlohmann::ordered_json& event) {
    // Texts from a language file that are not valid UTF-8 are written with replacements.
    out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
        << std::flush;
}

}  // namespace

JsonEvents::JsonEvents(std::ostream& out, Clock& clock, const std::vector<std::string>& rows)
    : out_(out), clock_(clock), start_(clock.TickCount()) {
    for (const std::string& path : rows) {
        Row row;
        row.path = path;
        rows_.push_back(row);
    }
}

void JsonEvents::Phase(size_t row, const std::string& phase) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    r.phase = phase;
    Write(out_, {{"path", r.path},
                 {"event", "phase"},
                 {"phase", phase},
                 {"done", 0},
                 {"total", 0},
                 {"elapsedMs", static_cast<uint32_t>(clock_.TickCount() - start_)}});
}

void JsonEvents::Bytes(size_t row, uint64_t done, uint64_t total, uint64_t /*after*/) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    const uint32_t now = clock_.TickCount();
    // A row's first progress event and any event with done at or past total always go out; others
    // wait kEventMs. For example, with lastEvent at 1000, an event at 1200 is skipped and one at
    // 1250 is written. evented is never reset, so a new phase's first bytes can still be
    // throttled.
    if (r.evented && done < total && static_cast<uint32_t>(now - r.lastEvent) < kEventMs) return;
    r.evented = true;
    r.lastEvent = now;
    Write(out_, {{"path", r.path},
                 {"event", "progress"},
                 {"phase", r.phase},
                 {"done", done},
                 {"total", total},
                 {"elapsedMs", static_cast<uint32_t>(now - start_)}});
}

void JsonEvents::Line(size_t row, const std::string& text, bool replace) {
    std::lock_guard lock(mutex_);
    const Row& r = rows_.at(row);
    Write(out_, {{"path", r.path},
                 {"event", "line"},
                 {"phase", r.phase},
                 {"text", text},
                 {"replace", replace},
                 {"elapsedMs", static_cast<uint32_t>(clock_.TickCount() - start_)}});
}

void JsonEvents::Result(size_t row, int result, const std::string& message) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    // After the result, the row's phase stays "done" for any later line events.
    r.phase = "done";
    Write(out_, {{"path", r.path},
                 {"event", "result"},
                 {"phase", "done"},
                 {"result", result},
                 {"message", message},
                 {"elapsedMs", static_cast<uint32_t>(clock_.TickCount() - start_)}});
}

}  // namespace qirvo
