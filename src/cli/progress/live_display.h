// The live display of --progress bar: one line per player, rewritten in place on a terminal:
// path, phase, percent, bytes done/total, MB/s and time left while bytes move; the log's last
// line in the other phases; the result at the end. Byte reports redraw at most every
// kRedrawMs of the Clock (a chunk is far shorter), phases and results at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/progress/progress_view.h"

namespace qirvo {

class LiveDisplay final : public ProgressView {
public:
    static constexpr uint32_t kRedrawMs = 250;

    LiveDisplay(std::ostream& out, Clock& clock, const std::vector<std::string>& rows,
                unsigned width);
    void Phase(size_t row, const std::string& phase) override;
    void Bytes(size_t row, uint64_t done, uint64_t total, uint64_t after) override;
    void Line(size_t row, const std::string& text, bool replace) override;
    void Result(size_t row, int result, const std::string& message) override;
    void Close() override;

    unsigned Redraws() const;
    // One row as it is drawn now.
    std::string RowText(size_t row) const;

private:
    struct Row {
        std::string path;
        std::string phase = "waiting";
        std::string note;  // the log's last line
        uint64_t done = 0;
        uint64_t total = 0;
        uint64_t after = 0;
        uint64_t moved = 0;  // bytes moved in all phases so far
        uint32_t firstByteTick = 0;
        bool bytesSeen = false;
        bool ended = false;
        int result = 0;
        std::string message;
    };
    std::string Format(const Row& row) const;
    void Draw(bool force);  // with the mutex held

    mutable std::mutex mutex_;
    std::ostream& out_;
    Clock& clock_;
    std::vector<Row> rows_;
    unsigned width_;
    size_t pathWidth_ = 0;
    bool drawn_ = false;
    bool closed_ = false;
    uint32_t lastDraw_ = 0;
    unsigned redraws_ = 0;
};

}  // namespace qirvo
