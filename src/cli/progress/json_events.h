// The JSON events of --progress json: one object per line for every event of every player,
// written to stderr so that a bench script or another program can follow each player:
//   {"path":..., "event":"phase",    "phase":..., "done":0, "total":0, "elapsedMs":...}
//   {"path":..., "event":"progress", "phase":..., "done":..., "total":..., "elapsedMs":...}
//   {"path":..., "event":"line",     "phase":..., "text":..., "elapsedMs":...}
//   {"path":..., "event":"result",   "phase":"done", "result":..., "message":..., "elapsedMs":...}
// Progress events of one player come at most every kEventMs of the Clock, and always at the end
// of a phase's bytes. The events of one player are in the order they happened; its last one is
// its result.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/progress/progress_view.h"

namespace qirvo {

class JsonEvents final : public ProgressView {
public:
    static constexpr uint32_t kEventMs = 250;

    JsonEvents(std::ostream& out, Clock& clock, const std::vector<std::string>& rows);
    void Phase(size_t row, const std::string& phase) override;
    void Bytes(size_t row, uint64_t done, uint64_t total, uint64_t after) override;
    void Line(size_t row, const std::string& text, bool replace) override;
    void Result(size_t row, int result, const std::string& message) override;
    void Close() override {}

private:
    struct Row {
        std::string path;
        std::string phase = "waiting";
        uint32_t lastEvent = 0;
        bool evented = false;
    };

    std::mutex mutex_;
    std::ostream& out_;
    Clock& clock_;
    uint32_t start_;
    std::vector<Row> rows_;
};

}  // namespace qirvo
