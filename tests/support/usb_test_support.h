// Helpers of the device-layer tests: small virtual players, a backend wrapper that records what
// goes over the wire, and the boot programs and ID blocks a player checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "support/test_support.h"
#include "usb/usb_backend.h"
#include "virtual_player/virtual_player.h"

namespace qirvo::test {

// 4 sectors per page, 16 per block, 64 blocks: quick to erase and to look through.
VirtualPlayerSettings SmallPlayer(VirtualMode mode = VirtualMode::Loader);

// A scratch folder with one virtual player and a backend over it on a fake clock.
struct PlayerFixture {
    explicit PlayerFixture(const VirtualPlayerSettings& settings = SmallPlayer());
    ScratchDir dir;
    FakeClock clock;
    std::unique_ptr<VirtualBackend> usb;
    VirtualPlayer& player() { return usb->Player(0); }
    const std::string& path() { return player().DevicePath(); }
};

// Wraps a backend and records every open, transfer and close in order:
// "open-in", "open-out", "open-in-failed", "write:<n>", "read:<n>", "write-failed:<n>",
// "read-failed:<n>", "close-in", "close-out", "boot-open", "boot:<n>", "boot-failed:<n>",
// "boot-close".
class TracingBackend final : public UsbBackend {
public:
    explicit TracingBackend(UsbBackend& inner) : inner_(inner) {}
    std::vector<UsbDeviceInfo> ListDevices() override { return inner_.ListDevices(); }
    std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) override;
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) override;

    std::vector<std::string> events;
    int openHandles = 0;

private:
    UsbBackend& inner_;
};

// A USB boot program (decoding to "QVUB...") of `size` bytes, encoded with `key`.
std::vector<uint8_t> MakeUsbBootProgram(size_t size, const BootKey& key = DefaultBootKey());

// Programs a valid ID block (as the boot ROM checks it) into `block` of the player; with
// another marker than 0x69 at spare byte 2 of its first sector it is no ID block.
void WriteIdBlock(VirtualPlayer& player, uint32_t block, uint32_t sectorsPerBlock,
                  const BootKey& key = DefaultBootKey(), uint8_t marker = 0x69);

}  // namespace qirvo::test
