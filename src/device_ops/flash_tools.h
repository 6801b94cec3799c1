// The flash tools operations below the file level: reading the flash chip information (after
// bringing the player into loader mode with the USB boot program of the resource package),
// erasing a block range or the whole chip, and dumping raw flash pages into "Data.bin".
// Questions and messages go through the Prompter (texts by key from the language file); nothing
// here shows a window of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "config/messages.h"
#include "common/clock.h"
#include "common/progress.h"
#include "common/prompter.h"
#include "usb/commands.h"
#include "usb/usb_backend.h"

namespace qirvo {

inline constexpr const char* kDumpFileName = "Data.bin";
inline constexpr uint32_t kMaxDumpPageSectors = 8;  // the dump's read buffer holds 8 raw sectors

struct FlashToolsContext {
    UsbBackend& backend;
    Clock& clock;
    uint16_t vendorId;  // the configured pair (ToolConfig)
    uint16_t productId;
    std::filesystem::path programFolder;  // where "KestMedia.res" is looked up
    const Messages& messages;
    Prompter& prompter;
};

// What the flash tools keep between operations: one instance for the page's lifetime.
struct FlashToolsState {
    std::string devicePath;   // as the last read found it; erase and dump use it
    FlashInfo info;           // of the last successful read
    bool haveInfo = false;    // erase and dump need a successful read first
    std::atomic<bool> bootDownloaded{false};  // a boot program was downloaded in this run
    std::atomic<bool> eraseRunning{false};
    std::atomic<int> progress{0};             // erase progress in percent
};

enum class FlashReadOutcome {
    Read,      // state.info holds the new information: show it, enable erase and dump
    Failed,    // a message was shown (or the question declined): the fields show "N/A"
    NotReady,  // the player did not become ready after the download: the fields stay as they are
};

// Reads the flash information. `showNotAvailable` is called whenever the information fields
// are to show "N/A" (also while waiting for the player after sending it to its boot ROM).
// Refused with IDS_59 before the player is touched while an upgrade runs.
FlashReadOutcome ReadFlashInformation(FlashToolsContext& ctx, FlashToolsState& state,
                                      const std::function<void()>& showNotAvailable = {});

struct EraseRequest {
    bool all = false;     // the whole first chip; the range texts are then ignored
    std::string startMb;  // the range, as typed (decimal megabytes)
    std::string sizeMb;   // blocks from the start up to start + size are erased
    // Read before every block (the full-erase box may change meanwhile); empty: a normal erase.
    std::function<bool()> forced;
};

// Refuses with IDS_52 when an erase runs already; otherwise marks one as running (the caller
// then runs RunErase, usually on a worker thread).
bool BeginErase(FlashToolsContext& ctx, FlashToolsState& state);

// The erase worker: erases block after block, skipping blocks the player answers with status 1
// (28), and stops at any other failure with IDS_50 naming the block. Progress in percent goes to
// state.progress and then to `progressChanged`. Ends with IDS_51, progress 0 and the
// running flag cleared. Returns 0, the failing command's code, or -1 for a refused request.
int RunErase(FlashToolsContext& ctx, FlashToolsState& state, const EraseRequest& request,
             const std::function<void()>& progressChanged = {});

struct DumpRequest {
    std::string firstSector;  // as typed (decimal)
    std::string lastSector;
    bool fromIdBlock = false;  // sector numbers count from the first ID block
    std::filesystem::path folder;
};

struct DumpResult {
    int64_t size = -1;        // bytes in Data.bin; -1 when refused or failed (a message was shown)
    uint64_t failedReads = 0; // reads that failed (what did not arrive is stored as 0xFF)
};

// Dumps raw flash pages into folder/"Data.bin" (written completely, then renamed into place).
// `progress` gets the share of pages read, in percent; `saved` gets the size of Data.bin once it
// is in place, before the closing message (so a page shows the size when that message appears).
DumpResult DumpFlash(FlashToolsContext& ctx, FlashToolsState& state, const DumpRequest& request,
                     const ProgressCallback& progress = {},
                     const std::function<void(int64_t size)>& saved = {});

}  // namespace qirvo
