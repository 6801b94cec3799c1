/*
 * Exposes the simulated player through the tool's USB interfaces and gives tests direct control of
 * it. VirtualPlayer wraps one PlayerCore: setters edit its state through Change, which saves at
 * once, while NAND and counter calls reach the core's fields under its mutex. VirtualBackend owns
 * one VirtualPlayer per folder and lists the present ones as devices. It hands out pipes and boot
 * devices that share the core and pass the generation they were opened in to every call.
 * BeginOperation and EndOperation nest, and only the outermost pair holds and releases the NAND
 * files.
 */
#include "virtual_player/virtual_player.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/output_file.h"
#include "usb/commands.h"
#include "virtual_player/player_core.h"
#include "virtual_player/virtual_nand.h"
#include "virtual_player/virtual_player_state.h"

namespace qirvo {

namespace {

using Outcome = PlayerCore::Outcome;

class VirtualPipe final : public UsbPipe {
public:
    VirtualPipe(std::shared_ptr<PlayerCore> player, PipeKind kind, uint64_t generation)
        : player_(std::move(player)), kind_(kind), generation_(generation) {}

    // A timeout costs the caller's full timeout on the player's clock before it is reported, as a
    // stalled transfer would. Failed leaves the switch and reaches the same final return.
    TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
        switch (player_->PipeTransfer(kind_, generation_, buffer, length)) {
            case Outcome::Done:
                return TransportResult::Ok;
            case Outcome::TimedOut:
                player_->clock.Sleep(timeoutMs);
                return TransportResult::Timeout;
            case Outcome::Gone:
                return TransportResult::Gone;
            case Outcome::Failed:
                break;
        }
        return TransportResult::Failed;
    }

private:
    std::shared_ptr<PlayerCore> player_;
    PipeKind kind_;
    uint64_t generation_;
};

class VirtualBootDevice final : public UsbBootDevice {
public:
    VirtualBootDevice(std::shared_ptr<PlayerCore> player, uint64_t generation)
        : player_(std::move(player)), generation_(generation) {}

    // The timeout argument is unused; the result is whatever BootRequest returns for the
    // generation this device was opened in.
    TransportResult SendBootRequest(const uint8_t* data, size_t length, uint32_t) override {
        return player_->BootRequest(generation_, data, length);
    }

private:
    std::shared_ptr<PlayerCore> player_;
    uint64_t generation_;
};

}  // namespace

// --- free functions ---------------------------------------------------------------------------

std::string VirtualDevicePath(const std::filesystem::path& folder) {
    // The path is made absolute, normalized, and stripped of trailing slashes, so "p/", "./p" and
    // "p" give one device path, while "/" keeps its single slash.
    std::string text = std::filesystem::absolute(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return kVirtualPathPrefix + text;
}

bool IsVirtualPlayerFolder(const std::filesystem::path& folder) {
    // The error_code form does not throw; an error while checking counts as no player.
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / kPlayerIniName, ec);
}

std::optional<Problem> VirtualPlayerProblem(const std::filesystem::path& folder) {
    const Checked<PlayerState> state = LoadPlayerState(folder / kPlayerIniName);
    if (state) return std::nullopt;
    return Problem{state.reason()};
}

std::optional<Problem> CreateVirtualPlayer(const std::filesystem::path& folder,
                                           const VirtualPlayerSettings& settings) {
    // Geometry is checked before anything on disk is touched.
    if (std::optional<Problem> problem = CheckGeometry(settings.geometry)) return problem;
    std::error_code ec;
    // A folder that is not a player keeps its files: flash.bin and data.bin of someone else's
    // are never truncated.
    if (!IsVirtualPlayerFolder(folder)) {
        for (const char* name : {kFlashFileName, kDataFileName}) {
            // An existence check that itself errors is treated like an existing file, so the
            // folder is refused.
            if (std::filesystem::exists(folder / name, ec) || ec) {
                return Problem{(folder / name).string() +
                               " exists but the folder holds no virtual player; choose another "
                               "folder"};
            }
        }
    }
    // create_directories does not fail on an existing folder, so an existing player folder is
    // reused; Reset below then empties its flash.bin and data.bin.
    std::filesystem::create_directories(folder, ec);
    if (ec) return Problem{"cannot create " + folder.string() + ": " + ec.message()};

    PlayerState state;
    state.settings = settings;
    state.mode = settings.mode;
    VirtualNand nand(folder);
    // The flash files are made blank before player.ini is written.
    if (!nand.Reset()) return Problem{"cannot write the flash files in " + folder.string()};

    const std::string text = NewPlayerIniText(state);
    OutputFile ini;
    if (!ini.Open(folder / kPlayerIniName) || !ini.Write(text.data(), text.size()) ||
        !ini.Commit()) {
        return Problem{"cannot write " + (folder / kPlayerIniName).string()};
    }
    return std::nullopt;
}

// --- VirtualPlayer ----------------------------------------------------------------------------

VirtualPlayer::VirtualPlayer(const std::filesystem::path& folder, Clock& clock)
    : impl_(std::make_shared<PlayerCore>(folder, clock)) {}

VirtualPlayer::~VirtualPlayer() = default;

const std::filesystem::path& VirtualPlayer::Folder() const {
    return impl_->folder;
}
const std::string& VirtualPlayer::DevicePath() const {
    return impl_->devicePath;
}

bool VirtualPlayer::Exists() {
    auto lock = impl_->Enter();
    return impl_->loaded;
}

bool VirtualPlayer::Present() {
    auto lock = impl_->Enter();
    return impl_->Present();
}

// While the player is off the bus with a return planned, it reports the mode it will come back in.
// A return from flash comes back as Loader only when a valid ID block is stored. With None, the
// stored mode applies.
VirtualMode VirtualPlayer::Mode() {
    auto lock = impl_->Enter();
    switch (impl_->state.away) {
        case ReturnBoot::BootRom:
            return VirtualMode::BootRom;
        case ReturnBoot::Loader:
            return VirtualMode::Loader;
        case ReturnBoot::FromFlash:
            return impl_->HasIdBlock() ? VirtualMode::Loader : VirtualMode::BootRom;
        case ReturnBoot::None:
            break;
    }
    return impl_->state.mode;
}

VirtualPlayerSettings VirtualPlayer::Settings() {
    auto lock = impl_->Enter();
    return impl_->state.settings;
}

void VirtualPlayer::Unplug() {
    auto lock = impl_->Enter();
    impl_->GoUnplugged();
}

// Clears any pending departure before BootFromFlash runs, then calls DropTransfers and writes the
// state once with Save.
void VirtualPlayer::Plug() {
    auto lock = impl_->Enter();
    impl_->state.plugged = true;
    impl_->state.away = ReturnBoot::None;
    impl_->state.awayForGood = false;
    impl_->BootFromFlash();
    impl_->DropTransfers();
    impl_->Save();
}

void VirtualPlayer::SetBadBlocks(std::vector<uint32_t> blocks) {
    impl_->Change([&](PlayerState& s) { s.settings.badBlocks = std::move(blocks); });
}

void VirtualPlayer::SetReenumerateMs(uint32_t ms) {
    impl_->Change([&](PlayerState& s) { s.settings.reenumerateMs = ms; });
}

void VirtualPlayer::AddFault(const VirtualFault& fault) {
    impl_->Change([&](PlayerState& s) { s.faults.push_back(fault); });
}

void VirtualPlayer::ClearFaults() {
    // Empties the fault list and turns off the unplug, boot-refusal, not-ready and no-return
    // faults. The not-ready counters reported with them and the command counters keep their
    // values.
    impl_->Change([](PlayerState& s) {
        s.faults.clear();
        s.unplugAfter = 0;
        s.unplugPoint = UnplugPoint::AfterStatus;
        s.refuseBoot = false;
        s.noReturnAfterReset = false;
        s.notReadyLeft = 0;
    });
}

void VirtualPlayer::UnplugAfterCommands(uint32_t n, UnplugPoint point) {
    impl_->Change([&](PlayerState& s) {
        s.unplugAfter = n;
        s.unplugPoint = point;
    });
}

void VirtualPlayer::SetRefuseBootDownload(bool refuse) {
    impl_->Change([&](PlayerState& s) { s.refuseBoot = refuse; });
}

void VirtualPlayer::SetNotReady(int32_t polls, uint16_t first, uint16_t second) {
    impl_->Change([&](PlayerState& s) {
        // Any negative count is stored as -1.
        s.notReadyLeft = polls < 0 ? -1 : polls;
        s.notReadyFirst = first;
        s.notReadySecond = second;
    });
}

void VirtualPlayer::SetNoReturnAfterReset(bool noReturn) {
    impl_->Change([&](PlayerState& s) { s.noReturnAfterReset = noReturn; });
}

// The buffer starts as 0xFF and is returned whether or not the read succeeded, so a failed read
// shows as erased bytes.
std::vector<uint8_t> VirtualPlayer::ReadRaw(uint32_t sector, uint32_t count) {
    std::lock_guard lock(impl_->mutex);
    std::vector<uint8_t> out(static_cast<size_t>(count) * kRawSectorSize, 0xFF);
    impl_->nand.ReadRaw(sector, count, out);
    return out;
}

void VirtualPlayer::ProgramRaw(uint32_t sector, std::span<const uint8_t> data) {
    std::lock_guard lock(impl_->mutex);
    // Counts whole raw sectors in data; a trailing partial sector is left out, so 2.5 sectors'
    // worth programs 2.
    impl_->nand.ProgramRaw(sector, static_cast<uint32_t>(data.size() / kRawSectorSize), data);
}

// Uses Enter because the block size comes from the player state; the start sector is computed in
// 64 bits.
void VirtualPlayer::EraseBlock(uint32_t block) {
    auto lock = impl_->Enter();
    const uint32_t spb = impl_->state.settings.geometry.sectorsPerBlock;
    impl_->nand.EraseRaw(uint64_t{block} * spb, spb);
}

std::vector<uint8_t> VirtualPlayer::ReadData(uint32_t sector, uint32_t count) {
    std::lock_guard lock(impl_->mutex);
    // Sectors that were never written, or that fail to read, come back as zeros.
    std::vector<uint8_t> out(static_cast<size_t>(count) * kSectorSize, 0);
    impl_->nand.ReadData(sector, count, out);
    return out;
}

void VirtualPlayer::WriteData(uint32_t sector, std::span<const uint8_t> data) {
    std::lock_guard lock(impl_->mutex);
    // As with ProgramRaw, only whole sectors of data are written.
    impl_->nand.WriteData(sector, static_cast<uint32_t>(data.size() / kSectorSize), data);
}

bool VirtualPlayer::HasValidIdBlock() {
    auto lock = impl_->Enter();
    // A player whose state is not loaded never reports an ID block.
    return impl_->loaded && impl_->HasIdBlock();
}

uint32_t VirtualPlayer::CommandCount(uint8_t opcode) {
    std::lock_guard lock(impl_->mutex);
    // An 8-bit opcode indexes the 256 counters, so every value is in range.
    return impl_->opcodeCounts[opcode];
}

uint32_t VirtualPlayer::TotalCommands() {
    std::lock_guard lock(impl_->mutex);
    return impl_->totalCommands;
}

uint32_t VirtualPlayer::BootRequests() {
    std::lock_guard lock(impl_->mutex);
    return impl_->bootRequests;
}

uint32_t VirtualPlayer::BootDownloadsAccepted() {
    std::lock_guard lock(impl_->mutex);
    return impl_->bootAccepted;
}

// Only the counters are zeroed; faults and player state stay as they are.
void VirtualPlayer::ResetCounters() {
    std::lock_guard lock(impl_->mutex);
    impl_->opcodeCounts.fill(0);
    impl_->totalCommands = 0;
    impl_->bootRequests = 0;
    impl_->bootAccepted = 0;
}

// --- VirtualBackend ---------------------------------------------------------------------------

VirtualBackend::VirtualBackend(const std::vector<std::filesystem::path>& folders, Clock& clock) {
    // Creates one player per folder, in the given order, which is also the order ListDevices
    // reports them.
    for (const auto& folder : folders)
        players_.push_back(std::make_unique<VirtualPlayer>(folder, clock));
}

VirtualBackend::~VirtualBackend() = default;

std::vector<UsbDeviceInfo> VirtualBackend::ListDevices() {
    std::vector<UsbDeviceInfo> devices;
    for (auto& player : players_) {
        PlayerCore& p = *player->impl_;
        auto lock = p.Enter();
        // Players off the bus are left out. bcdUsb below follows the stored mode, not a pending
        // return.
        if (!p.Present()) continue;
        UsbDeviceInfo info;
        info.vendorId = p.state.settings.vendorId;
        info.productId = p.state.settings.productId;
        info.bcdUsb = p.state.mode == VirtualMode::Loader ? kLoaderBcdUsb : kBootRomBcdUsb;
        info.configurationValue = 1;
        info.path = p.devicePath;
        devices.push_back(std::move(info));
    }
    return devices;
}

void VirtualBackend::BeginOperation() {
    std::lock_guard operationLock(operationMutex_);
    // Only the first of nested BeginOperation calls holds the files; later ones just count.
    if (operations_++ > 0) return;
    for (auto& player : players_) {
        std::lock_guard lock(player->impl_->mutex);
        player->impl_->nand.Hold();
    }
}

void VirtualBackend::EndOperation() {
    std::lock_guard operationLock(operationMutex_);
    // An End with no operation open is ignored; only the End that brings the count to zero
    // releases the files.
    if (operations_ == 0 || --operations_ > 0) return;
    for (auto& player : players_) {
        std::lock_guard lock(player->impl_->mutex);
        player->impl_->nand.Release();
    }
}

VirtualPlayer* VirtualBackend::PlayerByPath(const std::string& devicePath) {
    // A linear match on DevicePath; an unknown path gives nullptr, so no pipe or boot device is
    // opened.
    for (auto& player : players_) {
        if (player->DevicePath() == devicePath) return player.get();
    }
    return nullptr;
}

std::unique_ptr<UsbPipe> VirtualBackend::OpenPipe(const std::string& devicePath, PipeKind kind) {
    VirtualPlayer* player = PlayerByPath(devicePath);
    if (player == nullptr) return nullptr;
    std::shared_ptr<PlayerCore> p = player->impl_;
    // Every command opens its OUT pipe first: player.ini is looked at once per command, there
    // (and for an IN pipe of a player this process has not looked at yet).
    std::unique_lock lock(p->mutex);
    if (kind == PipeKind::Out || !p->loaded) p->Sync();
    // A player in its boot ROM has no bulk pipes.
    if (!p->Present() || p->state.mode != VirtualMode::Loader) return nullptr;
    // The pipe keeps the core alive and records the current generation, which PipeTransfer
    // receives with each transfer.
    return std::make_unique<VirtualPipe>(p, kind, p->generation);
}

std::unique_ptr<UsbBootDevice> VirtualBackend::OpenBootDevice(const std::string& devicePath) {
    VirtualPlayer* player = PlayerByPath(devicePath);
    if (player == nullptr) return nullptr;
    std::shared_ptr<PlayerCore> p = player->impl_;
    auto lock = p->Enter();
    // Unlike OpenPipe there is no mode check here: any present player gets a boot device.
    if (!p->Present()) return nullptr;
    return std::make_unique<VirtualBootDevice>(p, p->generation);
}

}  // namespace qirvo
