/*
 * Draws one text line per row and redraws all rows in place: the cursor moves up by the row count,
 * and each line is erased and rewritten. Every update takes the mutex, changes its row and calls
 * Draw. Phase, Result and Close force a redraw, while Bytes and Line redraw at most every
 * kRedrawMs, and nothing is drawn after Close. A row shows its phase with a note, or percent,
 * megabytes, rate and time left while bytes arrive, then ok or failed with a message.
 */
#include "cli/progress/live_display.h"

#include <algorithm>
#include <cstdio>

namespace qirvo {

namespace {

std::string Megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes with one digit, so 1500000 bytes gives "1.5".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string MinutesSeconds(uint64_t seconds) {
    char text[32];
    // Minutes without a limit and two-digit seconds: 125 gives "2:05", 3725 gives "62:05".
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// At most `columns` characters (UTF-8 sequences counted as one), so that a line never wraps
// and the cursor arithmetic of the redraw stays right.
std::string CutToColumns(const std::string& text, unsigned columns) {
    // Zero means no limit. Continuation bytes are skipped, so the cut falls at the start of the
    // first character past the limit: "abcd" cut to 3 gives "abc".
    if (columns == 0) return text;
    unsigned seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return text.substr(0, i);
    }
    return text;
}

}  // namespace

LiveDisplay::LiveDisplay(std::ostream& out, Clock& clock, const std::vector<std::string>& rows,
                         unsigned width)
    : out_(out), clock_(clock), width_(width) {
    for (const std::string& path : rows) {
        Row row;
        row.path = path;
        rows_.push_back(row);
        pathWidth_ = std::max(pathWidth_, path.size());
    }
}

std::string LiveDisplay::Format(const Row& row) const {
    std::string line = Padded(row.path, pathWidth_) + "  ";
    if (row.ended) {
        line += row.result == 0 ? Padded("ok", 14)
                                : Padded("failed (" + std::to_string(row.result) + ")", 14);
        line += row.message;
    } else if (row.total > 0) {
        line += Padded(row.phase, 14);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3u%%",
                      static_cast<unsigned>(row.done * 100 / row.total));
        line += std::string(percent) + "  " + Megabytes(row.done) + "/" + Megabytes(row.total) +
                " MB  ";
        // The rate is bytes moved since the row's first Bytes call, divided by the elapsed ms. For
        // example, 2000000 bytes in 1000 ms is 2000 bytes per ms, or 2.0 MB/s. With 10 MB total, 4
        // MB done and nothing after, 6000000 / 2000 = 3000 ms shows "0:03 left". The after bytes
        // are added to what remains.
        const uint32_t ms = clock_.TickCount() - row.firstByteTick;
        if (row.moved > 0 && ms > 0) {
            const double perMs = static_cast<double>(row.moved) / ms;
            const uint64_t left = row.total - std::min(row.done, row.total) + row.after;
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.1f MB/s", perMs * 1000.0 / 1e6);
            line += std::string(rate) + "  " +
                    MinutesSeconds(static_cast<uint64_t>(left / perMs / 1000.0 + 0.5)) + " left";
        } else {
            line += "-.- MB/s  -:-- left";
        }
    } else {
        line += Padded(row.phase, 14) + row.note;
    }
    // One column is left free, so a full-width line does not wrap and break the upward cursor
    // move.
    return CutToColumns(line, width_ > 0 ? width_ - 1 : 0);
}

void LiveDisplay::Draw(bool force) {
    if (closed_) return;
    const uint32_t now = clock_.TickCount();
    // Unforced draws within kRedrawMs of the last one are skipped; the first draw always goes out.
    if (!force && drawn_ && static_cast<uint32_t>(now - lastDraw_) < kRedrawMs) return;
    // Back to the first row, then every row rewritten in place.
    if (drawn_) out_ << "\x1b[" << rows_.size() << 'A';
    for (const Row& row : rows_) out_ << "\r\x1b[2K" << Format(row) << '\n';
    out_ << std::flush;
    drawn_ = true;
    lastDraw_ = now;
    ++redraws_;
}

void LiveDisplay::Phase(size_t row, const std::string& phase) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    r.phase = phase;
    // bytesSeen, firstByteTick and moved are kept, so the rate counts from the row's first bytes
    // across all its phases.
    r.done = r.total = r.after = 0;  // the log's last line stays: it often names the new phase
    Draw(true);
}

void LiveDisplay::Bytes(size_t row, uint64_t done, uint64_t total, uint64_t after) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    if (!r.bytesSeen) {
        r.bytesSeen = true;
        r.firstByteTick = clock_.TickCount();
    }
    // Only forward movement adds to moved, so done falling back in a new phase does not lower the
    // rate.
    if (done > r.done) r.moved += done - r.done;
    r.done = done;
    r.total = total;
    r.after = after;
    Draw(false);
}

void LiveDisplay::Line(size_t row, const std::string& text, bool /*replace*/) {
    std::lock_guard lock(mutex_);
    // The replace flag is ignored, because a row shows only its latest note.
    rows_.at(row).note = text;
    Draw(false);
}

void LiveDisplay::Result(size_t row, int result, const std::string& message) {
    std::lock_guard lock(mutex_);
    Row& r = rows_.at(row);
    r.ended = true;
    r.result = result;
    r.message = message;
    Draw(true);
}

void LiveDisplay::Close() {
    std::lock_guard lock(mutex_);
    // A final forced draw shows every row's last state before further draws are stopped.
    Draw(true);
    closed_ = true;
}

unsigned LiveDisplay::Redraws() const {
    // The count and the row text are read under the mutex, so they agree with what Draw last
    // wrote.
    std::lock_guard lock(mutex_);
    return redraws_;
}

std::string LiveDisplay::RowText(size_t row) const {
    std::lock_guard lock(mutex_);
    return Format(rows_.at(row));
}

}  // namespace qirvo
