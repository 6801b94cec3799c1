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

#include "common/clock.h"
#include "common/progress.h"
#include "common/prompter.h"
#include "config/messages.h"
#include "device_ops/player_lock.h"
#include "usb/commands.h"
#include "usb/usb_backend.h"

namespace qirvo {

inline constexpr const char* kDumpFileName = "Data.bin";
// Where a dump goes when pages could not be read: an earlier Data.bin, complete, is kept.
inline constexpr const char* kIncompleteDumpFileName = "Data-incomplete.bin";
inline constexpr uint32_t kMaxDumpPageSectors = 8;  // the dump's read buffer holds 8 raw sectors

struct FlashToolsContext {
    UsbBackend& backend;
    Clock& clock;
    uint16_t vendorId;  // the configured pair (ToolConfig)
    uint16_t productId;
    std::filesystem::path programFolder;  // where "KestMedia.res" is looked up
    const Messages& messages;
    Prompter& prompter;
    // A read of the flash information waits while the player answers "not ready": without a
    // limit (0, the page) or up to this long, then IDS_76.
    uint32_t busyWaitLimitMs = 0;
    // Called at every "not ready" answer of that wait with its number (1, 2, ...); false ends
    // the read (the callback said why). Empty (the page): IDS_54 is shown each time.
    std::function<bool(uint32_t answer)> notReady = {};
    // The player to read. Empty (the page): the only attached player (IDS_2 for none, IDS_4
    // for several). A device path: the player on that port, whatever else is attached; every
    // scan looks at that port only (IDS_79 when it has none).
    std::string port = {};
};

// What the flash tools keep between operations: one instance for the page's lifetime.
struct FlashToolsState {
    std::string devicePath;                   // as the last read found it; erase and dump use it
    FlashInfo info;                           // of the last successful read
    bool haveInfo = false;                    // erase and dump need a successful read first
    std::atomic<bool> bootDownloaded{false};  // a boot program was downloaded in this run
    std::atomic<bool> eraseRunning{false};
    std::atomic<int> progress{0};  // erase progress in percent

    // Every operation holds the player's lock while it runs (player_lock.h) and is refused with
    // IDS_72 when another operation holds it. With holdPlayer set, the lock taken by the read
    // is kept for the erase or dump that follows (one command-line run is one operation); the
    // page leaves it clear, so that the upgrade page may use the player between operations.
    bool holdPlayer = false;
    PlayerLock heldLock;
};

enum class FlashReadOutcome {
    Read,      // state.info holds the new information: show it, enable erase and dump
    Failed,    // a message was shown (or the question declined): the fields show "N/A"
    NotReady,  // the player did not become ready after the download: the fields stay as they are
};

// Reads the flash information. `showNotAvailable` is called whenever the information fields
// are to show "N/A" (also while waiting for the player after sending it to its boot ROM).
// Refused with IDS_59 before the player is touched while an upgrade runs, and with IDS_72 when
// another operation holds the player.
FlashReadOutcome ReadFlashInformation(FlashToolsContext& ctx, FlashToolsState& state,
                                      const std::function<void()>& showNotAvailable = {});

struct EraseRequest {
    bool all = false;     // the whole first chip; the range texts are then ignored
    std::string startMb;  // the range, as typed (decimal megabytes)
    std::string sizeMb;   // blocks from the start up to start + size are erased
    // Read before every block (the full-erase box may change meanwhile); empty: a normal erase.
    std::function<bool()> forced;
    // After every block: the blocks of the range done so far and in all (for a live display).
    std::function<void(uint64_t done, uint64_t total)> blocks = {};
};

// Refuses with IDS_52 when an erase runs already; otherwise marks one as running (the caller
// then runs RunErase, usually on a worker thread).
bool BeginErase(FlashToolsContext& ctx, FlashToolsState& state);

// The erase worker: erases block after block, skipping blocks the player answers with status 1
// (28), and stops at any other failure with IDS_50 naming the block. A range that reaches past
// the capacity of the flash is refused (IDS_74) before any command. Progress in percent goes to
// state.progress and then to `progressChanged`. Ends with IDS_51 (a success message), progress 0
// and the running flag cleared. Returns 0, the failing command's code, or -1 for a refused
// request.
int RunErase(FlashToolsContext& ctx, FlashToolsState& state, const EraseRequest& request,
             const std::function<void()>& progressChanged = {});

struct DumpRequest {
    std::string firstSector;  // as typed (decimal)
    std::string lastSector;
    bool fromIdBlock = false;  // sector numbers count from the first ID block
    std::filesystem::path folder;
};

struct DumpProgress {
    uint64_t pagesDone = 0;  // pages asked for so far
    uint64_t pagesTotal = 0;
    uint64_t failedReads = 0;  // of those, the pages that did not arrive
};

struct DumpResult {
    int64_t size = -1;  // bytes in the file; -1 when refused or failed (a message was shown)
    std::filesystem::path file;  // Data.bin, or Data-incomplete.bin when reads failed
    uint64_t failedReads = 0;    // reads that failed (what did not arrive is stored as 0xFF)
    bool playerGone = false;     // the player left the bus (or its loader): the dump stopped there
};

// Dumps raw flash pages into folder/"Data.bin" (written completely, then renamed into place)
// and shows IDS_65 as a success message. A page that cannot be read is stored as 0xFF and the
// dump reads on, unless the player is no longer attached in loader mode: then it stops (IDS_77).
// When any read failed, the bytes go to folder/"Data-incomplete.bin" instead (IDS_78 or IDS_77),
// so an earlier Data.bin is never replaced by an incomplete one. `progress` is called after
// every page; `saved` gets the size of the file once it is in place, before the closing message
// (so a page shows the size when that message appears).
DumpResult DumpFlash(FlashToolsContext& ctx, FlashToolsState& state, const DumpRequest& request,
                     const std::function<void(const DumpProgress&)>& progress = {},
                     const std::function<void(int64_t size)>& saved = {});

}  // namespace qirvo
