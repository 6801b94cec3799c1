/*
 * Turns the upgrade's notifications into progress log lines and wraps RunUpgradeSequence with a
 * start line and a closing line. RunUpgrade leaves the process-wide running flag to the caller's
 * UpgradeRunningScope, which it takes only to prove that one exists; RunPlayerUpgrade instead sets
 * the station player's own flag around the same run.
 */
#include "device_ops/upgrade_run.h"
#include "config/message_ids.h"

namespace qirvo {

void UpgradeLines::UpgradeStarted() {
    log_.AppendLineAndShow(messages_.Text(msg::kUpgradeStarted));
}

void UpgradeLines::BootDownloaded() {
    log_.AppendLine(messages_.Text(msg::kBootDownloaded));
    log_.AppendLineAndShow(messages_.Text(msg::kWritingBootArea));
}

void UpgradeLines::BootAreaWritten() {
    log_.AppendLineAndShow(messages_.Text(msg::kBootAreaWritten));
}

std::string UpgradeClosingLine(const Messages& messages, int result, const std::string& port) {
    std::string closing = UpgradeClosingMessage(messages, result, port);
    if (closing.empty()) closing = result == 0 ? "The upgrade succeeded." : "The upgrade failed.";
    return closing;
}

namespace {

int RunWithLines(UpgradeContext& ctx, std::istream& image, std::string& devicePath) {
    ctx.notifier.UpgradeStarted();
    const int result = RunUpgradeSequence(ctx, devicePath, image);
    // Appended for every result, failures included, so each run's log ends with its verdict.
    ctx.log.AppendLineAndShow(UpgradeClosingLine(ctx.messages, result, ctx.port));
    return result;
}

}  // namespace

int RunUpgrade(UpgradeContext& ctx, std::istream& image, const UpgradeRunningScope& /*running*/,
               std::string& devicePath) {
    return RunWithLines(ctx, image, devicePath);
}

int RunPlayerUpgrade(UpgradeContext& ctx, std::istream& image, std::string& devicePath) {
    // Without a player state no running flag is set here.
    if (ctx.player == nullptr) return RunWithLines(ctx, image, devicePath);
    ctx.player->running = true;
    const int result = RunWithLines(ctx, image, devicePath);
    ctx.player->running = false;
    return result;
}

}  // namespace qirvo
