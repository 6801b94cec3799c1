// The virtual player: a simulated player behind the UsbBackend interface, speaking what a real
// one speaks (boot ROM, loader, NAND). Its whole state lives in a folder so that separate
// processes see the same player:
//   player.ini  geometry, mode, timing, faults and the live state (profile format)
//   flash.bin   raw NAND, 528 bytes per raw sector (512 data, 16 spare); bytes past the end of
//               the file read as erased (0xFF); the file grows only as far as it is written
//   data.bin    the loader's logical sectors, 512 bytes each from 0 (sparse; unwritten read 0)
// Waits and re-enumeration run on the Clock given to the backend, so under a FakeClock every
// time-out and every absence passes in virtual time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "usb/usb_backend.h"
#include "virtual_player/player_settings.h"

namespace qirvo {

// bcdUSB of the two modes.
inline constexpr uint16_t kBootRomBcdUsb = 0x0200;
inline constexpr uint16_t kLoaderBcdUsb = 0x0201;

// Creates the folder when needed and writes a fresh player into it: player.ini from the
// settings, an erased flash.bin and an empty data.bin. An existing player there is reset.
// nullopt on success, else the reason.
std::optional<Problem> CreateVirtualPlayer(const std::filesystem::path& folder,
                                           const VirtualPlayerSettings& settings);
bool IsVirtualPlayerFolder(const std::filesystem::path& folder);
// nullopt when the folder holds a usable player; else why it does not: no player.ini, or the
// section, key and value of player.ini that cannot be used (such a player is not on the bus).
std::optional<Problem> VirtualPlayerProblem(const std::filesystem::path& folder);
// "virtual:" followed by the absolute, normalised folder.
std::string VirtualDevicePath(const std::filesystem::path& folder);

struct PlayerCore;  // the simulated player itself (player_core.h)

// One player folder as the backend and tests see it. Thread-safe. Every change a test makes is
// saved in player.ini; changes made there by another process are picked up on the next use.
class VirtualPlayer {
public:
    VirtualPlayer(const std::filesystem::path& folder, Clock& clock);
    ~VirtualPlayer();
    VirtualPlayer(const VirtualPlayer&) = delete;
    VirtualPlayer& operator=(const VirtualPlayer&) = delete;

    const std::filesystem::path& Folder() const;
    const std::string& DevicePath() const;
    bool Exists();  // the folder holds a player

    // State.
    bool Present();      // on the bus now (plugged in and not away re-enumerating)
    VirtualMode Mode();  // the mode it is in, or comes back in
    VirtualPlayerSettings Settings();
    void Unplug();  // gone until Plug
    void Plug();    // power-cycles: boots from flash as after a reset, present at once
    void SetBadBlocks(std::vector<uint32_t> blocks);
    void SetReenumerateMs(uint32_t ms);

    // Faults.
    void AddFault(const VirtualFault& fault);
    void ClearFaults();  // the listed faults and every setting below
    // Gone after the Nth command counted over all commands from now (command blocks and boot
    // download requests alike); 0 disarms.
    void UnplugAfterCommands(uint32_t n, UnplugPoint point = UnplugPoint::AfterStatus);
    void SetRefuseBootDownload(bool refuse);  // every boot download request fails
    // "Not ready" for the next `polls` TestUnitReady commands (-1: for ever), with these counters.
    void SetNotReady(int32_t polls, uint16_t first, uint16_t second);
    void SetNoReturnAfterReset(bool noReturn);  // a reset leaves the bus for good (until Plug)

    // Flash and data, past the protocol.
    std::vector<uint8_t> ReadRaw(uint32_t sector, uint32_t count);    // wire layout of a raw read
    void ProgramRaw(uint32_t sector, std::span<const uint8_t> data);  // NAND programming (AND)
    void EraseBlock(uint32_t block);
    std::vector<uint8_t> ReadData(uint32_t sector, uint32_t count);
    void WriteData(uint32_t sector, std::span<const uint8_t> data);
    // What a reset would boot into: true when a valid ID block lies in blocks 0..49.
    bool HasValidIdBlock();

    // Counters of this process.
    uint32_t CommandCount(uint8_t opcode);
    uint32_t TotalCommands();  // command blocks received
    uint32_t BootRequests();   // boot download requests received
    uint32_t BootDownloadsAccepted();
    void ResetCounters();

private:
    friend class VirtualBackend;
    std::shared_ptr<PlayerCore> impl_;
};

// The backend over one or more player folders sharing one clock.
class VirtualBackend final : public UsbBackend {
public:
    VirtualBackend(const std::vector<std::filesystem::path>& folders, Clock& clock);
    ~VirtualBackend() override;

    std::vector<UsbDeviceInfo> ListDevices() override;
    std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) override;
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) override;
    // During an operation each player keeps flash.bin and data.bin open.
    void BeginOperation() override;
    void EndOperation() override;

    size_t PlayerCount() const { return players_.size(); }
    VirtualPlayer& Player(size_t index) { return *players_.at(index); }
    VirtualPlayer* PlayerByPath(const std::string& devicePath);

private:
    std::vector<std::unique_ptr<VirtualPlayer>> players_;
    std::mutex operationMutex_;
    int operations_ = 0;
};

}  // namespace qirvo
