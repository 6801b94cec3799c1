// The upgrade as the upgrade page and the CLI run it: the running flag, the start line, the
// sequence, and the closing line with the result's message.
#pragma once

#include <istream>
#include <string>

#include "common/progress_log.h"
#include "config/messages.h"
#include "device_ops/upgrade_sequence.h"

namespace qirvo {

// Marks an upgrade as running (upgradeRunning) for its lifetime. Made by the thread that starts
// the upgrade before a worker starts, so no exit guard or flash tools operation can look in
// between; it travels with the work and clears the flag when the upgrade has ended.
class UpgradeRunningScope {
public:
    UpgradeRunningScope() { upgradeRunning = true; }
    ~UpgradeRunningScope() { upgradeRunning = false; }
    UpgradeRunningScope(const UpgradeRunningScope&) = delete;
    UpgradeRunningScope& operator=(const UpgradeRunningScope&) = delete;
};

// The upgrade's notifications as lines of its progress log: started (IDS_19), boot program
// downloaded (IDS_20, IDS_21), boot area written (IDS_22).
class UpgradeLines final : public UpgradeNotifier {
public:
    UpgradeLines(const Messages& messages, ProgressLog& log) : messages_(messages), log_(log) {}
    void UpgradeStarted() override;
    void BootDownloaded() override;
    void BootAreaWritten() override;

private:
    const Messages& messages_;
    ProgressLog& log_;
};

// The closing line for a result: UpgradeClosingMessage, or a plain English verdict when that
// message has no text at all, so the log never ends in an empty line.
std::string UpgradeClosingLine(const Messages& messages, int result, const std::string& port = {});

// One whole upgrade while `running` marks it: the start line, RunUpgradeSequence, and the closing
// line, all through ctx.log and ctx.notifier. Returns the sequence's result; `devicePath`
// receives the player's path as the sequence last found it.
int RunUpgrade(UpgradeContext& ctx, std::istream& image, const UpgradeRunningScope& running,
               std::string& devicePath);

// The same for one player of a station (ctx.player set): its own running flag marks the run
// instead of the process-wide one.
int RunPlayerUpgrade(UpgradeContext& ctx, std::istream& image, std::string& devicePath);

}  // namespace qirvo
