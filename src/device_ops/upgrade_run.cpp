/*
 * Writes an upgrade's progress lines to the log. RunUpgrade announces the start, runs the upgrade
 * sequence, then appends and shows one closing line chosen from the result.
 */
#include "device_ops/upgrade_run.h"
#include "config/message_ids.h"

namespace qirvo {

void UpgradeLines::UpgradeStarted() { log_.AppendLineAndShow(messages_.Text(msg::kUpgradeStarted)); }

void UpgradeLines::BootDownloaded() {
    // The download line is only appended; the view is shown once, with the writing line that
    // follows it.
    log_.AppendLine(messages_.Text(msg::kBootDownloaded));
    log_.AppendLineAndShow(messages_.Text(msg::kWritingBootArea));
}

void UpgradeLines::BootAreaWritten() { log_.AppendLineAndShow(messages_.Text(msg::kBootAreaWritten)); }

std::string UpgradeClosingLine(const Messages& messages, int result) {
    std::string closing = UpgradeClosingMessage(messages, result);
    // An empty configured text falls back to plain English, and only result 0 counts as success.
    if (closing.empty()) closing = result == 0 ? "The upgrade succeeded." : "The upgrade failed.";
    return closing;
}

int RunUpgrade(UpgradeContext& ctx, std::istream& image, const UpgradeRunningScope& /*running*/,
               std::string& devicePath) {
    ctx.notifier.UpgradeStarted();
    const int result = RunUpgradeSequence(ctx, devicePath, image);
    ctx.log.AppendLineAndShow(UpgradeClosingLine(ctx.messages, result));
    return result;
}

}  // namespace qirvo
