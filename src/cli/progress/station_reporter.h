// The station's reports into a progress view: each player's log lines and progress into its
// row, its outcome as the row's result.
#pragma once

#include <memory>
#include <vector>

#include "cli/progress/progress_view.h"
#include "device_ops/upgrade_station.h"

namespace qirvo {

class ViewReporter final : public StationReporter {
public:
    ViewReporter(ProgressView& view, size_t players) : view_(view) {
        for (size_t i = 0; i < players; ++i) {
            logs_.push_back(std::make_unique<RowLog>(view, i));
            progress_.push_back(std::make_unique<UpgradeRowProgress>(view, i));
        }
    }
    ProgressLog& Log(size_t player) override { return *logs_.at(player); }
    // Each row's progress state is touched only by its player's thread.
    void Progress(size_t player, const UpgradeProgress& progress) override {
        (*progress_.at(player))(progress);
    }
    void Finished(size_t player, const StationOutcome& outcome) override {
        view_.Result(player, outcome.result, outcome.message);
    }

private:
    ProgressView& view_;
    std::vector<std::unique_ptr<RowLog>> logs_;
    std::vector<std::unique_ptr<UpgradeRowProgress>> progress_;
};

}  // namespace qirvo
