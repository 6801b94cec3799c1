#include "device_ops/flash_tools.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "common/output_file.h"
#include "config/message_ids.h"
#include "device_ops/boot_area.h"
#include "device_ops/poll.h"
#include "device_ops/upgrade_sequence.h"
#include "firmware/resource_package.h"
#include "usb/boot_download.h"
#include "usb/discovery.h"

namespace qirvo {

namespace {

constexpr uint32_t kNotReadyPollMs = 500;
constexpr int kBootRomAttempts = 50;
constexpr uint32_t kBootRomAttemptMs = 100;
constexpr int kLoaderAttempts = 50;
constexpr uint32_t kLoaderAttemptMs = 500;
constexpr uint64_t kSectorsPerMb = 2048;
constexpr uint64_t kSectorLimit = 0x100000000ull;  // device commands address 32-bit sectors

// A decimal integer as typed, blanks around it allowed; false for anything else or overflow.
bool ParseDecimal(const std::string& text, int64_t& value) {
    auto begin = text.find_first_not_of(" \t");
    auto end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

void Show(FlashToolsContext& ctx, int id) {
    ctx.prompter.Show(ctx.messages.Text(id));
}

void Notify(const std::function<void()>& f) {
    if (f) f();
}

// Erase and dump work with the information of the last successful read, never during an upgrade.
bool MayUseFlash(FlashToolsContext& ctx, const FlashToolsState& state) {
    if (state.haveInfo && !upgradeRunning.load()) return true;
    Show(ctx, msg::kFlashInfoFailedOrUpgrade);
    return false;
}

// Takes the lock of the player at state.devicePath for one operation: into `own`, released when
// the operation ends, or into the state when it holds the player across operations (then a
// lock it holds already for that path serves). False with IDS_72 shown when another operation
// has the player.
bool LockPlayer(FlashToolsContext& ctx, FlashToolsState& state, PlayerLock& own) {
    if (state.holdPlayer && state.heldLock.Held() &&
        state.heldLock.DevicePath() == state.devicePath)
        return true;
    PlayerLock lock = TryLockPlayer(state.devicePath);
    if (!lock.Held()) {
        Show(ctx, msg::kPlayerInUse);
        return false;
    }
    (state.holdPlayer ? state.heldLock : own) = std::move(lock);
    return true;
}

// The player is still there to answer: attached at its path and running its loader.
bool PlayerAttached(FlashToolsContext& ctx, const std::string& path) {
    for (const DeviceEntry& p : ScanDevices(ctx.backend, ctx.vendorId, ctx.productId))
        if (p.path == path && p.mode == LoaderMode) return true;
    return false;
}

// Counts the players the read may take (every attached one, or the one on the context's port);
// when there is one at least, `path` receives the first one's path and `mode` its mode.
int FindTarget(FlashToolsContext& ctx, std::string& path, DeviceMode* mode = nullptr) {
    std::vector<DeviceEntry> players = ScanDevices(ctx.backend, ctx.vendorId, ctx.productId);
    if (!ctx.port.empty()) {
        std::erase_if(players, [&](const DeviceEntry& p) { return p.path != ctx.port; });
        path = ctx.port;
    }
    if (!players.empty()) {
        path = players.front().path;
        if (mode) *mode = players.front().mode;
    }
    return static_cast<int>(players.size());
}

// Waits while the player answers "not ready" (the loader may still be busy), as the caller's
// policy says: IDS_54 at every answer and no limit for the page. False when the wait was ended.
bool WaitWhileNotReady(FlashToolsContext& ctx, const std::string& path) {
    const uint32_t start = ctx.clock.TickCount();
    uint16_t first = 0;
    uint16_t second = 0;
    for (uint32_t answers = 1;
         TestUnitReady(ctx.backend, ctx.clock, path, first, second) == kCommandNotReady;
         ++answers) {
        if (ctx.notReady) {
            if (!ctx.notReady(answers)) return false;
        } else {
            Show(ctx, msg::kNotReadyTryAgain);
        }
        if (WaitLimitReached(ctx.clock, start, ctx.busyWaitLimitMs)) {
            Show(ctx, msg::kWaitLimit);
            return false;
        }
        ctx.clock.Sleep(kNotReadyPollMs);
    }
    return true;
}

}  // namespace

FlashReadOutcome ReadFlashInformation(FlashToolsContext& ctx, FlashToolsState& state,
                                      const std::function<void()>& showNotAvailable) {
    const UsbOperation operation(ctx.backend);
    auto fail = [&](int id) {
        Show(ctx, id);
        Notify(showNotAvailable);
        return FlashReadOutcome::Failed;
    };
    // The player belongs to a running upgrade: it is not sent to its boot ROM underneath it.
    if (upgradeRunning.load()) return fail(msg::kFlashInfoFailedOrUpgrade);

    if (state.bootDownloaded.load() &&
        !ctx.prompter.AskYesNo(ctx.messages.Text(msg::kBootAlreadyDownloaded), std::string(),
                               MessageIcon::Question)) {
        Notify(showNotAvailable);
        return FlashReadOutcome::Failed;
    }

    std::vector<DeviceEntry> players = ScanDevices(ctx.backend, ctx.vendorId, ctx.productId);
    DeviceMode mode = BootRomMode;
    if (!ctx.port.empty()) {
        // One port: what else is attached does not matter.
        if (FindTarget(ctx, state.devicePath, &mode) == 0) return fail(msg::kNoPlayerOnPort);
    } else {
        int count = FindPlayer(ctx.backend, ctx.vendorId, ctx.productId, state.devicePath);
        if (players.empty() || count == 0) return fail(msg::kNoPlayer);
        if (players.size() > 1 || count > 1) return fail(msg::kSeveralPlayers);
        mode = players.front().mode;
    }
    PlayerLock lock;
    if (!LockPlayer(ctx, state, lock)) {
        Notify(showNotAvailable);
        return FlashReadOutcome::Failed;
    }

    if (mode == LoaderMode) {
        if (!WaitWhileNotReady(ctx, state.devicePath)) {
            Notify(showNotAvailable);
            return FlashReadOutcome::Failed;
        }
        if (EnterBootRomMode(ctx.backend, ctx.clock, state.devicePath) != kCommandOk)
            return fail(msg::kBootRomNotEntered);
        // Found or not, the read goes on (a missing player fails the download below).
        PollAttempts(ctx.clock, kBootRomAttempts, kBootRomAttemptMs, [&] {
            if (FindTarget(ctx, state.devicePath) > 0) return true;
            Notify(showNotAvailable);
            return false;
        });
    }

    const std::optional<ProgramFile> package =
        ResolveProgramFile(ctx.programFolder, kResourcePackageName);
    if (!package) return fail(msg::kNoResourcePackage);
    const Checked<BootPrograms> boot = ExtractBootPrograms(package->path);
    if (!boot) return fail(msg::kBootProgramsNotExtracted);
    if (DownloadBoot(ctx.backend, state.devicePath, (*boot)[0].path) != kBootDownloadOk)
        return fail(msg::kBootDownloadFailed);
    state.bootDownloaded = true;
    DeleteTempUsbBoot();

    const bool ready = PollAttempts(ctx.clock, kLoaderAttempts, kLoaderAttemptMs, [&] {
        FindTarget(ctx, state.devicePath);
        uint16_t first = 0;
        uint16_t second = 0;
        return TestUnitReady(ctx.backend, ctx.clock, state.devicePath, first, second) == kCommandOk;
    });
    if (!ready) {
        Show(ctx, msg::kNotReadyAfterBoot);
        return FlashReadOutcome::NotReady;
    }

    // The page keeps the last good information; a geometry without sectors per block or per
    // page cannot be worked with and counts as a failed read.
    FlashInfo info;
    int r = DecodeFlashInfo(ctx.backend, ctx.clock, state.devicePath, info);
    if (r != kCommandOk || upgradeRunning.load() || info.SectorsPerBlock() == 0 ||
        info.SectorsPerPage() == 0)
        return fail(msg::kFlashInfoFailedOrUpgrade);
    state.info = info;
    state.haveInfo = true;
    return FlashReadOutcome::Read;
}

bool BeginErase(FlashToolsContext& ctx, FlashToolsState& state) {
    bool expected = false;
    if (!state.eraseRunning.compare_exchange_strong(expected, true)) {
        Show(ctx, msg::kEraseRunning);
        return false;
    }
    return true;
}

int RunErase(FlashToolsContext& ctx, FlashToolsState& state, const EraseRequest& request,
             const std::function<void()>& progressChanged) {
    const UsbOperation operation(ctx.backend);
    auto setProgress = [&](int percent) {
        state.progress = percent;
        Notify(progressChanged);
    };
    auto finish = [&](int result) {
        state.eraseRunning = false;
        return result;
    };
    if (!MayUseFlash(ctx, state)) return finish(-1);
    PlayerLock lock;
    if (!LockPlayer(ctx, state, lock)) return finish(-1);

    // Sectors: first S and amount A.
    uint64_t start = 0;
    uint64_t amount = 0;
    if (request.all) {
        amount = state.info.ChipSectors();
    } else {
        int64_t startMb = 0;
        int64_t sizeMb = 0;
        if (IsBlank(request.startMb) || IsBlank(request.sizeMb) ||
            !ParseDecimal(request.startMb, startMb) || !ParseDecimal(request.sizeMb, sizeMb) ||
            startMb < 0 || sizeMb < 0) {
            Show(ctx, msg::kEnterEraseRange);
            return finish(-1);
        }
        // Whole megabytes never wrap: a start of 4096 MB is not block 0.
        if (static_cast<uint64_t>(startMb) + static_cast<uint64_t>(sizeMb) >=
            kSectorLimit / kSectorsPerMb) {
            Show(ctx, msg::kRangeTooLarge);
            return finish(-1);
        }
        start = static_cast<uint64_t>(startMb) * kSectorsPerMb;
        amount = static_cast<uint64_t>(sizeMb) * kSectorsPerMb;
        // The player refuses blocks past its end one by one and the erase would end as if it
        // had done its work: such a range is refused as a whole.
        if (start + amount > FlashCapacitySectors(state.info)) {
            Show(ctx, msg::kEraseBeyondFlash);
            return finish(-1);
        }
    }

    // Blocks F up to (not including) E. Above 0 the second field is a size: the range ends at
    // S + A, as it does for a range from 0. A range erases whole blocks only: one that begins or
    // ends inside a block (blocks that do not divide a megabyte, or of 2 MB and more) would erase
    // data outside it or nothing at all, and is refused naming the block size.
    const uint64_t b = state.info.SectorsPerBlock();
    if (!request.all && (start % b != 0 || amount % b != 0 || amount == 0)) {
        ctx.prompter.Show(ctx.messages.Format(msg::kEraseNotWholeBlocks,
                                              {static_cast<long long>(b * 512 / 1024)}));
        return finish(-1);
    }
    const uint64_t firstBlock = (start + b - 1) / b;
    const uint64_t endBlock = (start + amount + b - 1) / b;
    for (uint64_t k = firstBlock; k < endBlock; ++k) {
        const bool forced = request.forced && request.forced();
        const uint32_t block = static_cast<uint32_t>(k);
        int r = forced ? ForceEraseBlocks(ctx.backend, ctx.clock, state.devicePath, block, 1)
                       : EraseBlocks(ctx.backend, ctx.clock, state.devicePath, block, 1);
        if (r != kCommandOk && r != kCommandStatusFailed) {
            ctx.prompter.Show(
                ctx.messages.Format(msg::kEraseFailedAtBlock, {static_cast<long long>(k)}));
            setProgress(0);
            return finish(r);
        }
        setProgress(static_cast<int>(k * 100 / endBlock));
        if (request.blocks) request.blocks(k + 1 - firstBlock, endBlock - firstBlock);
    }
    ctx.prompter.ShowSuccess(ctx.messages.Text(msg::kEraseFinished));
    setProgress(0);
    return finish(0);
}

namespace {

// The sector that the dump's sector numbers count from: 0, or the first sector of the first ID
// block. nullopt when the ID blocks could not be searched or none was found (a message was
// shown).
std::optional<int64_t> DumpBase(FlashToolsContext& ctx, const FlashToolsState& state,
                                const DumpRequest& request) {
    if (!request.fromIdBlock) return 0;
    std::vector<uint16_t> found;
    if (FindIdBlocks({ctx.backend, ctx.clock, state.devicePath}, state.info, 0, found) != 0) {
        Show(ctx, msg::kIdBlockSearchFailed);
        return std::nullopt;
    }
    if (found.empty()) {
        Show(ctx, msg::kNoIdBlock);
        return std::nullopt;
    }
    return static_cast<int64_t>(found.front()) * state.info.SectorsPerBlock();
}

// The pages a dump reads.
struct DumpRange {
    int64_t first = 0;  // the first sector
    uint32_t pageSectors = 0;
    int64_t pageSize = 0;  // bytes
    uint64_t pages = 0;
};

// The range the request asks for, counted from `base`; nullopt when it is refused (a message
// was shown).
std::optional<DumpRange> CheckDumpRange(FlashToolsContext& ctx, const FlashInfo& info,
                                        const DumpRequest& request, int64_t base) {
    if (IsBlank(request.firstSector) || IsBlank(request.lastSector)) {
        Show(ctx, msg::kEnterSectorRange);
        return std::nullopt;
    }
    int64_t first = 0;
    int64_t last = 0;
    if (!ParseDecimal(request.firstSector, first) || !ParseDecimal(request.lastSector, last)) {
        Show(ctx, msg::kEnterSectorRange);
        return std::nullopt;
    }
    const int64_t limit = static_cast<int64_t>(kSectorLimit);
    if (first >= limit || last >= limit || first <= -limit || last <= -limit) {
        Show(ctx, msg::kRangeTooLarge);
        return std::nullopt;
    }
    first += base;
    last += base;
    if (first < 0 || last < 0) {
        Show(ctx, msg::kNegativeSector);
        return std::nullopt;
    }
    // last = first - 1 is the empty dump; a last sector further down would make the length
    // negative, and as a page count it would never end.
    if (last < first - 1) {
        Show(ctx, msg::kDumpLastBeforeFirst);
        return std::nullopt;
    }
    // From the sectors per page: the 16-bit page size field wraps for pages of 128 sectors.
    const int64_t pageSize = static_cast<int64_t>(info.SectorsPerPage()) * 512;
    const int64_t length = (last - first + 1) * 512;
    if (length % pageSize != 0) {
        Show(ctx, msg::kDumpNotPages);
        return std::nullopt;
    }
    if (request.folder.empty()) {
        Show(ctx, msg::kChooseFolder);
        return std::nullopt;
    }
    const uint32_t pageSectors = info.SectorsPerPage();
    if (pageSectors > kMaxDumpPageSectors) {
        Show(ctx, msg::kPageTooLarge);
        return std::nullopt;
    }
    if (static_cast<uint64_t>(last) >= kSectorLimit) {
        Show(ctx, msg::kRangeTooLarge);
        return std::nullopt;
    }
    // The player answers sectors past its end with erased bytes, and the dump would end as a
    // success: a range past the capacity (of all populated chips, as the erase counts it) is
    // refused as a whole.
    if (last >= first && static_cast<uint64_t>(last) >= FlashCapacitySectors(info)) {
        Show(ctx, msg::kDumpBeyondFlash);
        return std::nullopt;
    }
    return DumpRange{first, pageSectors, pageSize, static_cast<uint64_t>(length / pageSize)};
}

// Reads the range page by page into `out`. A page that does not arrive is stored as 0xFF and
// counted; when the player has gone, the reading stops there (result.playerGone).
void ReadDumpPages(FlashToolsContext& ctx, const std::string& devicePath, const DumpRange& range,
                   OutputFile& out, DumpResult& result,
                   const std::function<void(const DumpProgress&)>& progress) {
    std::vector<uint8_t> buffer(kMaxDumpPageSectors * kRawSectorSize);
    DumpProgress done;
    done.pagesTotal = range.pages;
    while (done.pagesDone < done.pagesTotal) {
        // A page the player does not deliver leaves erased bytes, never the page before.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        const uint32_t sector = static_cast<uint32_t>(
            range.first + static_cast<int64_t>(range.pageSectors * done.pagesDone));
        std::span<uint8_t> raw(buffer.data(), range.pageSectors * kRawSectorSize);
        const bool read =
            ReadRawSectors(ctx.backend, ctx.clock, devicePath, sector,
                           static_cast<uint16_t>(range.pageSectors), raw) == kCommandOk;
        ++done.pagesDone;
        if (!read) {
            ++done.failedReads;
            // Reading on from a player that has gone would time out page after page.
            result.playerGone = !PlayerAttached(ctx, devicePath);
        }
        if (!result.playerGone) out.Write(buffer.data(), static_cast<size_t>(range.pageSize));
        if (progress) progress(done);
        if (result.playerGone) break;
    }
    result.failedReads = done.failedReads;
}

}  // namespace

DumpResult DumpFlash(FlashToolsContext& ctx, FlashToolsState& state, const DumpRequest& request,
                     const std::function<void(const DumpProgress&)>& progress,
                     const std::function<void(int64_t size)>& saved) {
    const UsbOperation operation(ctx.backend);
    DumpResult result;
    if (!MayUseFlash(ctx, state)) return result;
    PlayerLock lock;
    if (!LockPlayer(ctx, state, lock)) return result;

    const std::optional<int64_t> base = DumpBase(ctx, state, request);
    if (!base) return result;
    const std::optional<DumpRange> range = CheckDumpRange(ctx, state.info, request, *base);
    if (!range) return result;

    OutputFile out;
    if (!out.Open(request.folder / kDumpFileName)) {
        Show(ctx, msg::kDumpFileFailed);
        return result;
    }
    ReadDumpPages(ctx, state.devicePath, *range, out, result, progress);

    // Into place under the name that says whether it is complete, then the closing message.
    const uint64_t written = out.Position();
    const bool complete = result.failedReads == 0;
    result.file = request.folder / (complete ? kDumpFileName : kIncompleteDumpFileName);
    if (!out.CommitAs(result.file)) {
        Show(ctx, msg::kDumpFileFailed);
        return result;
    }
    result.size = static_cast<int64_t>(written);
    if (saved) saved(result.size);
    if (complete) {
        ctx.prompter.ShowSuccess(ctx.messages.Text(msg::kDumpFinished));
    } else {
        Show(ctx, result.playerGone ? msg::kDumpPlayerGone : msg::kDumpIncomplete);
    }
    return result;
}

}  // namespace qirvo
