// The simulated player behind a VirtualPlayer and its pipes. Internal to the virtual player:
// the state-file sync and the bus are in player_core.cpp, the loader's command service in
// loader_service.cpp, the boot ROM in boot_rom.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "usb/usb_backend.h"
#include "virtual_player/virtual_nand.h"
#include "virtual_player/virtual_player_state.h"

namespace qirvo {

struct PlayerCore {
    // Identifies one version of player.ini: a save renames a new file into place.
    struct FileSignature {
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        bool operator==(const FileSignature&) const = default;
    };

    enum class Outcome { Done, Failed, TimedOut, Gone };
    enum class Phase { Idle, OutData, InData, Status };

    // The command the player is serving.
    struct Command {
        uint8_t opcode = 0;
        uint32_t address = 0;
        uint16_t count = 0;
        std::array<uint8_t, 4> tag{};
        size_t dataLength = 0;
        std::vector<uint8_t> inData;
        uint8_t status = 0;
        uint16_t first = 0;
        uint16_t second = 0;
        // Faults that struck this command.
        bool dataTimeout = false;
        bool statusTimeout = false;
        uint32_t statusTimeoutsLeft = 0;  // with statusTimeout: 0 = the status never comes
        bool wrongSignature = false;
        bool wrongTag = false;
        bool statusFail = false;
        bool corruptRead = false;
        bool unplugAfterStatus = false;
    };

    PlayerCore(const std::filesystem::path& dir, Clock& c);

    std::mutex mutex;
    const std::filesystem::path folder;
    const std::filesystem::path iniFile;
    const std::string devicePath;
    Clock& clock;
    VirtualNand nand;

    bool loaded = false;
    PlayerState state;
    FileSignature signature;
    bool dirty = false;
    uint64_t generation = 1;  // changes whenever the player leaves or joins the bus

    Phase phase = Phase::Idle;
    Command cmd;
    std::vector<uint8_t> bootStream;

    std::array<uint32_t, 256> opcodeCounts{};
    uint32_t totalCommands = 0;
    uint32_t bootRequests = 0;
    uint32_t bootAccepted = 0;

    // --- state file (player_core.cpp) -------------------------------------------------------

    std::unique_lock<std::mutex> Enter();

    // A change a test makes, saved at once.
    template <typename Edit>
    void Change(Edit edit) {
        auto lock = Enter();
        edit(state);
        Save();
    }

    void Sync();
    void Save();
    void SaveIfDirty();

    // --- the bus (player_core.cpp) ----------------------------------------------------------

    bool Present() const;
    void DropTransfers();
    void LeaveBus(ReturnBoot back, bool forGood);
    void ComeBack(ReturnBoot how);
    void GoUnplugged();
    void BootFromFlash();
    bool HasIdBlock() const;
    bool IsBad(uint64_t block) const;
    bool CountTowardsUnplug();

    // --- commands (loader_service.cpp) ------------------------------------------------------

    static bool WellFormed(const uint8_t* block);
    bool Touches(const Command& c, int64_t block) const;
    void StrikeFaults(Command& c);
    Outcome ReceiveBlock(const uint8_t* block);
    void Prepare();
    void ExecuteWrite(const uint8_t* data);
    Outcome Receive(const uint8_t* buffer, size_t length);
    Outcome Send(uint8_t* buffer, size_t length);
    Outcome PipeTransfer(PipeKind kind, uint64_t pipeGeneration, uint8_t* buffer, size_t length);

    // --- boot ROM (boot_rom.cpp) ------------------------------------------------------------

    void FinishBootStream();
    TransportResult BootRequest(uint64_t deviceGeneration, const uint8_t* data, size_t length);
};

}  // namespace qirvo
