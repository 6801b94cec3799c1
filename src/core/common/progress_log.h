// The upgrade's progress: lines in the upgrade page's message list, and the notifications the
// page answers with its own lines. All calls are synchronous: they complete before the caller
// goes on.
#pragma once

#include <string>

namespace qirvo {

class ProgressLog {
public:
    virtual ~ProgressLog() = default;
    virtual void AppendLine(const std::string& text) = 0;
    virtual void AppendLineAndShow(const std::string& text) = 0;
    // Removes the last line (if any) and appends the text.
    virtual void ReplaceLastLine(const std::string& text) = 0;
    virtual void ReplaceLastLineAndShow(const std::string& text) = 0;
};

class UpgradeNotifier {
public:
    virtual ~UpgradeNotifier() = default;
    virtual void UpgradeStarted() = 0;   // the worker is about to run the sequence
    virtual void BootDownloaded() = 0;   // the USB boot program was downloaded
    virtual void BootAreaWritten() = 0;  // the flash boot area was written; the player restarts
};

}  // namespace qirvo
