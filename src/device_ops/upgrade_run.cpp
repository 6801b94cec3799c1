#include "device_ops/upgrade_run.h"

namespace qirvo {

void UpgradeLines::UpgradeStarted() { log_.AppendLineAndShow(messages_.Text(19)); }

void UpgradeLines::BootDownloaded() {
    log_.AppendLine(messages_.Text(20));
    log_.AppendLineAndShow(messages_.Text(21));
}

void UpgradeLines::BootAreaWritten() { log_.AppendLineAndShow(messages_.Text(22)); }

std::string UpgradeClosingLine(const Messages& messages, int result) {
    std::string closing = UpgradeClosingMessage(messages, result);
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
