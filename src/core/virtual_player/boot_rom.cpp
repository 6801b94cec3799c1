// The boot ROM of the simulated player: it collects a downloaded loader and starts it.
#include <cstring>

#include "common/boot_encoding.h"
#include "common/bytes.h"
#include "usb/commands.h"
#include "usb/crc16.h"
#include "virtual_player/player_core.h"

namespace qirvo {

namespace {

constexpr size_t kBootStreamLimit = 1 << 20;

}  // namespace

// The stream is complete: CRC over the program, high byte first behind it, and a program
// that decodes to "QVUB". Anything else leaves the player waiting in its boot ROM.
void PlayerCore::FinishBootStream() {
    std::vector<uint8_t> stream;
    stream.swap(bootStream);
    if (stream.size() < 2 + 4) return;
    const size_t programLength = stream.size() - 2;
    if (ComputeCrc16(stream.data(), programLength) != LoadBe16(stream.data() + programLength))
        return;
    uint8_t start[4];
    std::memcpy(start, stream.data(), sizeof start);
    EncodeBlock(start, sizeof start, state.settings.bootKey);
    if (std::memcmp(start, "QVUB", 4) != 0) return;
    ++bootAccepted;
    LeaveBus(ReturnBoot::Loader, false);
}

TransportResult PlayerCore::BootRequest(uint64_t deviceGeneration, const uint8_t* data,
                                        size_t length) {
    auto lock = Enter();
    if (!Present() || deviceGeneration != generation) return TransportResult::Gone;
    ++bootRequests;
    const bool last = CountTowardsUnplug();
    bool ok = state.mode == VirtualMode::BootRom && !state.refuseBoot && length <= kBootChunkSize &&
              bootStream.size() + length <= kBootStreamLimit;
    if (ok) {
        bootStream.insert(bootStream.end(), data, data + length);
        if (length < kBootChunkSize) FinishBootStream();
    } else {
        bootStream.clear();
    }
    if (last) {
        GoUnplugged();
    } else {
        SaveIfDirty();
    }
    return ok ? TransportResult::Ok : TransportResult::Failed;
}

}  // namespace qirvo
