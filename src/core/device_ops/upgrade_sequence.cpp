#include "device_ops/upgrade_sequence.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/message_ids.h"
#include "device_ops/boot_area.h"
#include "device_ops/image_stream.h"
#include "device_ops/player_lock.h"
#include "device_ops/poll.h"
#include "firmware/resource_package.h"
#include "usb/boot_download.h"
#include "usb/commands.h"
#include "usb/discovery.h"

namespace qirvo {

std::atomic<bool> upgradeRunning{false};

namespace {

constexpr uint32_t kBusyPollMs = 500;
constexpr uint32_t kBootRomSettleMs = 1500;
constexpr int kWaitAttempts = 10;
constexpr uint32_t kWaitAttemptMs = 500;
constexpr uint32_t kChunkSize = 16384;
constexpr uint16_t kChunkSectors = kChunkSize / 512;
constexpr uint32_t kRefreshEveryChunks = 16;

// The first kind of busy wait ends on any answer other than busy; the second kind ends the
// whole run with 7 on an answer other than ready.
enum class BusyWaitKind { AnyAnswer, MustBeReady };

// Polls TestUnitReady every 500 ms for as long as the player answers busy (or until the
// context's limit), keeping one progress line under a heading. Returns 0, 7 for a second-kind
// wait that ends without "ready", or 16 when the limit was reached.
int BusyWait(UpgradeContext& ctx, const std::string& path, BusyWaitKind kind) {
    bool busySeen = false;
    bool headingShown = false;
    uint16_t first = 0;
    uint16_t second = 0;
    unsigned busyFirst = 0;  // the progress pair of the last busy answer
    unsigned busySecond = 0;
    auto progressLine = [&] {
        return ctx.messages.Format(msg::kBusyCounter, {busyFirst, busySecond});
    };

    const uint32_t start = ctx.clock.TickCount();
    int r = TestUnitReady(ctx.backend, ctx.clock, path, first, second);
    while (r == kCommandNotReady) {
        busySeen = true;
        busyFirst = first;
        busySecond = second;
        if (!headingShown) {
            ctx.log.AppendLine(ctx.messages.Text(msg::kPlayerBusy));
            headingShown = true;
            ctx.log.AppendLineAndShow(progressLine());
        } else {
            ctx.log.ReplaceLastLineAndShow(progressLine());  // the previous progress line goes
        }
        if (WaitLimitReached(ctx.clock, start, ctx.busyWaitLimitMs)) return kUpgradeWaitLimit;
        ctx.clock.Sleep(kBusyPollMs);
        r = TestUnitReady(ctx.backend, ctx.clock, path, first, second);
    }
    if (kind == BusyWaitKind::MustBeReady && r != kCommandOk) return kUpgradeNotReadyAfterRestart;
    if (busySeen) {
        ctx.log.ReplaceLastLine(progressLine());
        ctx.log.AppendLineAndShow(ctx.messages.Text(msg::kPlayerReady));
    }
    return 0;
}

// The players the run may take: every attached one, or the one on its port.
std::vector<DeviceEntry> Candidates(UpgradeContext& ctx) {
    std::vector<DeviceEntry> players = ScanDevices(ctx.backend, ctx.vendorId, ctx.productId);
    if (!ctx.port.empty())
        std::erase_if(players, [&](const DeviceEntry& p) { return p.path != ctx.port; });
    return players;
}

// Counts the players and, when there is one at least, takes the first one's path.
int Rescan(UpgradeContext& ctx, std::string& devicePath) {
    if (ctx.port.empty()) return FindPlayer(ctx.backend, ctx.vendorId, ctx.productId, devicePath);
    devicePath = ctx.port;
    return static_cast<int>(Candidates(ctx).size());
}

void Report(UpgradeContext& ctx, UpgradePhase phase, uint64_t done = 0, uint64_t total = 0) {
    if (ctx.progress) ctx.progress(UpgradeProgress{phase, done, total});
}

int CountResult(int players) {
    if (players == 0) return kUpgradeNoPlayer;
    if (players > 1) return kUpgradeSeveralPlayers;
    return 0;
}

}  // namespace

int RunUpgradeSequence(UpgradeContext& ctx, std::string& devicePath, std::istream& image) {
    const UsbOperation operation(ctx.backend);
    // Find the player and the mode it is in.
    Report(ctx, UpgradePhase::Finding);
    std::vector<DeviceEntry> players = Candidates(ctx);
    Rescan(ctx, devicePath);
    if (int r = CountResult(static_cast<int>(players.size())); r != 0) return r;
    // Nothing else may command this player until the run ends.
    const PlayerLock lock = TryLockPlayer(devicePath);
    if (!lock.Held()) return kUpgradePlayerInUse;

    if (players.front().mode != BootRomMode) {
        // The loader runs: one flash information query (unused), wait while busy, back to ROM.
        Report(ctx, UpgradePhase::SwitchingToBootRom);
        FlashInfo unused;
        DecodeFlashInfo(ctx.backend, ctx.clock, devicePath, unused);
        if (int r = BusyWait(ctx, devicePath, BusyWaitKind::AnyAnswer); r != 0) return r;
        if (int r = EnterBootRomMode(ctx.backend, ctx.clock, devicePath); r != kCommandOk) return r;
        ctx.clock.Sleep(kBootRomSettleMs);
        if (int r = CountResult(Rescan(ctx, devicePath)); r != 0) return r;
    }

    // The image's USB boot program; a failed download leaves its temporary file in place. A
    // player of a station has a file of its own.
    Report(ctx, UpgradePhase::DownloadingBoot);
    const bool ownFile = ctx.player != nullptr && !ctx.player->bootFile.empty();
    std::filesystem::path usbBoot;
    if (ownFile) {
        usbBoot = ctx.player->bootFile;
        if (ExtractUsbBootFromImageTo(image, usbBoot)) return kUpgradeUsbBootFileFailed;
    } else {
        Checked<std::filesystem::path> extracted = ExtractUsbBootFromImage(image);
        if (!extracted) return kUpgradeUsbBootFileFailed;
        usbBoot = *extracted;
    }
    if (int r = DownloadBoot(ctx.backend, devicePath, usbBoot); r != kBootDownloadOk) return r;
    if (ownFile) {
        std::error_code ec;
        std::filesystem::remove(usbBoot, ec);
    } else {
        DeleteTempUsbBoot();
    }
    if (ctx.player != nullptr) ctx.player->bootDownloaded = true;
    ctx.notifier.BootDownloaded();

    Report(ctx, UpgradePhase::WaitingForLoader);
    const bool ready = PollAttempts(ctx.clock, kWaitAttempts, kWaitAttemptMs, [&] {
        Rescan(ctx, devicePath);  // its count is not examined
        uint16_t first = 0;
        uint16_t second = 0;
        return TestUnitReady(ctx.backend, ctx.clock, devicePath, first, second) == kCommandOk;
    });
    if (!ready) return kUpgradeNotReadyAfterBoot;

    Report(ctx, UpgradePhase::WritingBootArea);
    FlashInfo info;
    if (int r = WriteBootArea({ctx.backend, ctx.clock, devicePath}, image, info, ctx.bootKey);
        r != 0)
        return r;
    ctx.notifier.BootAreaWritten();

    Report(ctx, UpgradePhase::WaitingForRestart);
    if (!PollAttempts(ctx.clock, kWaitAttempts, kWaitAttemptMs,
                      [&] { return Rescan(ctx, devicePath) == 1; }))
        return kUpgradeNoPlayer;

    if (int r = BusyWait(ctx, devicePath, BusyWaitKind::MustBeReady); r != 0) return r;
    ctx.log.AppendLineAndShow(ctx.messages.Text(msg::kWritingFirmware));
    if (int r = WriteFirmwareArea(ctx, devicePath, image); r != 0) return r;
    // The image is written and verified: success either way, but a player that refused the
    // reset still runs its boot program, and the technician has to know.
    Report(ctx, UpgradePhase::Restarting);
    if (ResetDevice(ctx.backend, ctx.clock, devicePath) != kCommandOk)
        ctx.log.AppendLineAndShow(ctx.messages.Text(msg::kNoRestart));
    Report(ctx, UpgradePhase::Done);
    return kUpgradeOk;
}

int WriteFirmwareArea(UpgradeContext& ctx, const std::string& devicePath, std::istream& image) {
    const std::optional<uint64_t> measured = StreamLength(image);
    if (!measured || *measured % kChunkSize != 0) return kUpgradeBadImageLength;
    const uint64_t length = *measured;
    const long long totalKiB = static_cast<long long>(length / 1024);
    const uint64_t chunks = length / kChunkSize;
    uint64_t reported = 0;
    auto line = [&](int id) {
        return ctx.messages.Format(id, {totalKiB, static_cast<long long>(reported / 1024)});
    };

    std::vector<uint8_t> chunk(kChunkSize);
    std::vector<uint8_t> readBack(kChunkSize);
    ctx.log.AppendLine(line(msg::kWrittenAmount));
    Report(ctx, UpgradePhase::Writing, 0, length);
    for (uint64_t i = 0; i < chunks; ++i) {
        // An image that can no longer be read counts as a failed write (or read-back below).
        if (!ReadStreamAt(image, i * kChunkSize, chunk.data(), kChunkSize))
            return kUpgradeWriteChunkFailed;
        if (WriteSectors(ctx.backend, ctx.clock, devicePath,
                         static_cast<uint32_t>(i * kChunkSectors), kChunkSectors,
                         chunk) != kCommandOk)
            return kUpgradeWriteChunkFailed;
        Report(ctx, UpgradePhase::Writing, (i + 1) * kChunkSize, length);
        if (i % kRefreshEveryChunks == 0) {
            reported = kChunkSize * i;
            ctx.log.ReplaceLastLineAndShow(line(msg::kWrittenAmount));
        }
    }
    // The last line of each loop shows the whole amount, not the last refresh before it.
    reported = length;
    ctx.log.ReplaceLastLineAndShow(line(msg::kWrittenAmount));

    reported = 0;
    ctx.log.AppendLine(ctx.messages.Text(msg::kFirmwareWritten));
    ctx.log.AppendLine(line(msg::kVerifiedAmount));
    Report(ctx, UpgradePhase::Verifying, 0, length);
    for (uint64_t i = 0; i < chunks; ++i) {
        if (!ReadStreamAt(image, i * kChunkSize, chunk.data(), kChunkSize))
            return kUpgradeReadChunkFailed;
        if (ReadSectors(ctx.backend, ctx.clock, devicePath,
                        static_cast<uint32_t>(i * kChunkSectors), kChunkSectors,
                        readBack) != kCommandOk)
            return kUpgradeReadChunkFailed;
        if (std::memcmp(chunk.data(), readBack.data(), kChunkSize) != 0)
            return kUpgradeVerifyMismatch;
        Report(ctx, UpgradePhase::Verifying, (i + 1) * kChunkSize, length);
        if (i % kRefreshEveryChunks == 0) {
            reported = kChunkSize * i;
            ctx.log.ReplaceLastLineAndShow(line(msg::kVerifiedAmount));
        }
    }
    reported = length;
    ctx.log.ReplaceLastLineAndShow(line(msg::kVerifiedAmount));
    return kUpgradeOk;
}

int UpgradeResultMessageId(int result) {
    switch (result) {
        case kUpgradeOk:
            return msg::kUpgradeOk;
        case kUpgradeNoPlayer:
            return msg::kNoPlayer;
        case kUpgradeNotReadyAfterBoot:
            return msg::kNotReadyAfterDownload;
        case kUpgradeFlashInfoFailed:
            return msg::kFlashInfoNotRead;
        case kUpgradeSeveralPlayers:
            return msg::kSeveralPlayers;
        case kUpgradeNotReadyAfterRestart:
            return msg::kNoAnswerAfterRestart;
        case kUpgradeTooFewBlocks:
            return msg::kTooFewBlocks;
        case kUpgradeBadImageLength:
            return msg::kImageSizeNotChunks;
        case kUpgradeBootAreaDoesNotFit:
            return msg::kBootAreaDoesNotFit;
        case kUpgradeImageTooLarge:
            return msg::kImageTooLarge;
        case kUpgradePlayerInUse:
            return msg::kPlayerInUse;
        case kUpgradeUsbBootFileFailed:
            return msg::kBootFileNotWritten;
        case kUpgradeWaitLimit:
            return msg::kWaitLimit;
        case kUpgradeVerifyMismatch:
            return msg::kVerifyFailed;
        case kUpgradeEraseBootAreaFailed:
            return msg::kBootAreaEraseFailed;
        case kUpgradeWriteChunkFailed:
            return msg::kFirmwareWriteFailed;
        case kUpgradeReadChunkFailed:
            return msg::kFirmwareReadBackFailed;
        case kUpgradeWritePageFailed:
            return msg::kWriteFailed;
        case kUpgradeReadPageFailed:
            return msg::kReadFailed;
        case kBootTransferFailed:
            return msg::kBootDownloadFailed;
        case kBootOpenFailed:
            return msg::kBootDeviceNotOpened;
        default:
            return msg::kUnexpectedError;
    }
}

std::string UpgradeClosingMessage(const Messages& messages, int result, const std::string& port) {
    if (!port.empty() && result == kUpgradeNoPlayer) return messages.Text(msg::kNoPlayerOnPort);
    return messages.Text(UpgradeResultMessageId(result));
}

const char* UpgradePhaseName(UpgradePhase phase) {
    switch (phase) {
        case UpgradePhase::Finding:
            return "finding";
        case UpgradePhase::SwitchingToBootRom:
            return "boot-rom";
        case UpgradePhase::DownloadingBoot:
            return "boot-download";
        case UpgradePhase::WaitingForLoader:
            return "loader-wait";
        case UpgradePhase::WritingBootArea:
            return "boot-area";
        case UpgradePhase::WaitingForRestart:
            return "restart-wait";
        case UpgradePhase::Writing:
            return "writing";
        case UpgradePhase::Verifying:
            return "verifying";
        case UpgradePhase::Restarting:
            return "restarting";
        case UpgradePhase::Done:
            return "done";
    }
    return "";
}

}  // namespace qirvo
