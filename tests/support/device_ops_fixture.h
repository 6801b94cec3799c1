// Fixtures of the device operation tests: small firmware images with the sample boot programs,
// a language file whose texts name their keys, and a virtual player rig on a fake clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "config/messages.h"
#include "device_ops/boot_area.h"
#include "device_ops/upgrade_sequence.h"
#include "support/test_support.h"
#include "virtual_player/virtual_player.h"

namespace qirvo::test {

using Bytes = std::vector<uint8_t>;

struct ImageSpec {
    size_t usbBoot = 2000;
    size_t nandBoot1 = 3000;
    size_t nandBoot2 = 1000;
    size_t blocks = 3;      // file length in 16384-byte blocks, the trailer included
    size_t extraBytes = 0;  // appended after the trailer (a length that is no multiple)
};

// An image as the generation page lays it out: header (built 2009-09-23, version 1.2.30), the
// four boot entries (USB boot "QVUB", NAND boot stages "QVN1" and "QVN2", all encoded with the
// default key; system code filling the rest), zero fill and the trailer block.
Bytes MakeImage(const ImageSpec& shape = {});
inline constexpr size_t kUsbBootOffset = 512;

// "[String] IDS_<n>=T<n>" for every message, with the placeholders of the keys that take them
// (IDS_25 "B %u/%u", IDS_28 "w %d/%d", IDS_30 "v %d/%d", IDS_50 "E %d").
std::filesystem::path WriteTestLanguage(const std::filesystem::path& folder);

// 4 sectors per page, 32 per block, 64 blocks: one ID block copy (up to 8 pages) fits a block.
VirtualPlayerSettings TestPlayer(VirtualMode mode = VirtualMode::BootRom);

// Passes everything to another backend, with hooks to change a player's behaviour at a chosen
// moment of a run: after every pipe transfer or boot request, and before every listing, OUT pipe
// open or boot device open (the points where a new step or command begins). It can also refuse
// to open boot devices.
class HookedBackend final : public UsbBackend {
public:
    explicit HookedBackend(UsbBackend& inner) : inner_(inner) {}
    std::vector<UsbDeviceInfo> ListDevices() override;
    std::unique_ptr<UsbPipe> OpenPipe(const std::string& devicePath, PipeKind kind) override;
    std::unique_ptr<UsbBootDevice> OpenBootDevice(const std::string& devicePath) override;

    std::function<void()> afterTransfer;
    std::function<void()> beforeStep;
    bool failBootOpen = false;

private:
    UsbBackend& inner_;
};

// Players in a scratch folder, a backend over them, and what the upgrade reports to.
struct Rig {
    explicit Rig(const VirtualPlayerSettings& settings = TestPlayer(), int players = 1);
    // One player copied from the folder of another (quicker than creating it afresh).
    explicit Rig(const std::filesystem::path& playerFolder);
    ScratchDir dir;
    FakeClock clock;
    std::unique_ptr<VirtualBackend> usb;
    Messages messages;
    RecordingProgressLog log;
    RecordingNotifier notifier;
    std::string devicePath;

    VirtualPlayer& player(size_t i = 0) { return usb->Player(i); }
    UpgradeContext Context(UsbBackend* backend = nullptr);
    int Upgrade(const Bytes& image, UsbBackend* backend = nullptr);
};

// The ID block copy in `block` as the boot ROM reads it: the marker, sector 0 decoding to the
// table with the stage-1 CRCs, sector 1 with the firmware header fields, the flash fields, the
// block list and the reserved size, the two stage-1 copies and stage 2 of the image.
void ExpectIdBlockCopy(VirtualPlayer& player, uint32_t block, const Bytes& image,
                       const ReservedBlockList& list, uint16_t reservedMb);

// The blocks among 0..49 whose first page carries the ID block marker.
std::vector<uint16_t> MarkedBlocks(VirtualPlayer& player);

// Page data of `count` raw sectors from `sector` (the spare areas left out).
Bytes PageData(VirtualPlayer& player, uint32_t sector, uint32_t count);

}  // namespace qirvo::test
