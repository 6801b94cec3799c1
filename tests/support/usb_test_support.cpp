/*
 * Builds the fixtures of the device-layer tests: a small player geometry, a fixture that creates
 * one virtual player on disk with a backend over it, and generators for an encoded USB boot
 * program and an ID block. TracingBackend hands out TracingPipe and TracingBootDevice wrappers
 * that forward every call to the wrapped object and log each open, transfer and close into the
 * backend's events list. The wrappers keep a reference to their TracingBackend, so it must outlive
 * every pipe and boot device it returns. Each successful open raises openHandles and each
 * wrapper's destructor lowers it, so a count back at zero shows every handle was released.
 */
#include "support/usb_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "usb/commands.h"
#include "usb/crc16.h"

namespace qirvo::test {

VirtualPlayerSettings SmallPlayer(VirtualMode mode) {
    VirtualPlayerSettings settings;
    settings.geometry.sectorsPerPage = 4;
    settings.geometry.sectorsPerBlock = 16;
    // 16 * 64 = 1024 sectors; at 16 sectors per block that is 64 blocks.
    settings.geometry.chipSectors = 16 * 64;
    settings.mode = mode;
    return settings;
}

// A failed creation is only recorded as a non-fatal failure; the backend is still built over the
// path, so the test goes on and its own checks fail later. dir and clock are declared before usb,
// so they already exist here, and usb is destroyed before the clock it uses.
PlayerFixture::PlayerFixture(const VirtualPlayerSettings& settings) {
    if (const std::optional<Problem> problem = CreateVirtualPlayer(dir.path() / "player", settings))
        ADD_FAILURE() << problem->reason;
    usb = std::make_unique<VirtualBackend>(
        std::vector<std::filesystem::path>{dir.path() / "player"}, clock);
}

namespace {

class TracingPipe final : public UsbPipe {
public:
    TracingPipe(std::unique_ptr<UsbPipe> inner, PipeKind kind, TracingBackend& owner)
        : inner_(std::move(inner)), kind_(kind), owner_(owner) {}
    // The close is logged before the inner pipe is released, because members are destroyed after
    // the destructor body.
    ~TracingPipe() override {
        owner_.events.push_back(kind_ == PipeKind::In ? "close-in" : "close-out");
        --owner_.openHandles;
    }
    // The inner result is returned unchanged, and the log records the requested length, not the
    // bytes actually moved; a failed 31-byte write logs "write-failed:31".
    TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
        const TransportResult result = inner_->Transfer(buffer, length, timeoutMs);
        const bool ok = result == TransportResult::Ok;
        const std::string what = kind_ == PipeKind::In ? "read" : "write";
        owner_.events.push_back(what + (ok ? ":" : "-failed:") + std::to_string(length));
        return result;
    }

private:
    std::unique_ptr<UsbPipe> inner_;
    PipeKind kind_;
    TracingBackend& owner_;
};

class TracingBootDevice final : public UsbBootDevice {
public:
    TracingBootDevice(std::unique_ptr<UsbBootDevice> inner, TracingBackend& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    // Like the pipe wrapper, this logs and lowers the count before the inner device is released.
    ~TracingBootDevice() override {
        owner_.events.push_back("boot-close");
        --owner_.openHandles;
    }
    TransportResult SendBootRequest(const uint8_t* data, size_t length,
                                    uint32_t timeoutMs) override {
        const TransportResult result = inner_->SendBootRequest(data, length, timeoutMs);
        const bool ok = result == TransportResult::Ok;
        owner_.events.push_back(std::string(ok ? "boot:" : "boot-failed:") +
                                std::to_string(length));
        return result;
    }

private:
    std::unique_ptr<UsbBootDevice> inner_;
    TracingBackend& owner_;
};

}  // namespace

// A failed open is logged but not counted and returns nullptr, so the caller sees the same failure
// as from the wrapped backend; only successful opens are counted, which matches the decrement in
// the wrappers' destructors.
std::unique_ptr<UsbPipe> TracingBackend::OpenPipe(const std::string& devicePath, PipeKind kind) {
    auto pipe = inner_.OpenPipe(devicePath, kind);
    const std::string name = kind == PipeKind::In ? "open-in" : "open-out";
    if (!pipe) {
        events.push_back(name + "-failed");
        return nullptr;
    }
    events.push_back(name);
    ++openHandles;
    return std::make_unique<TracingPipe>(std::move(pipe), kind, *this);
}

std::unique_ptr<UsbBootDevice> TracingBackend::OpenBootDevice(const std::string& devicePath) {
    auto device = inner_.OpenBootDevice(devicePath);
    if (!device) {
        events.push_back("boot-open-failed");
        return nullptr;
    }
    events.push_back("boot-open");
    ++openHandles;
    return std::make_unique<TracingBootDevice>(std::move(device), *this);
}

// The fixed seed 7 gives the same bytes on every run, so two calls with the same size and key
// return identical programs.
std::vector<uint8_t> MakeUsbBootProgram(size_t size, const BootKey& key) {
    std::vector<uint8_t> program = PatternBytes(size, 7);
    // The min keeps short programs in bounds: a 2-byte program gets only "QV".
    std::memcpy(program.data(), "QVUB", std::min<size_t>(4, size));
    // The whole USB boot program is one block of the boot encoding.
    EncodeBlock(program.data(), static_cast<uint16_t>(program.size()), key);
    return program;
}

// Builds 12 sectors: sector 0 holds the header, sectors 1 to 3 stay zero, and sectors 4 to 11 hold
// stage 1.
void WriteIdBlock(VirtualPlayer& player, uint32_t block, uint32_t sectorsPerBlock,
                  const BootKey& key, uint8_t marker) {
    constexpr uint32_t kSectors = 12;
    std::vector<uint8_t> sectors(kSectors * kSectorSize, 0);
    // Stage 1 in sectors 4..11, encoded per 512-byte block.
    std::vector<uint8_t> stage1 = PatternBytes(8 * kSectorSize, 3);
    std::memcpy(stage1.data(), "QVN1", 4);
    // Stage 1 is encoded before its CRCs are taken, so each CRC covers the encoded bytes as they
    // are stored.
    for (size_t k = 0; k < 8; ++k) EncodeBlock(stage1.data() + k * kSectorSize, kSectorSize, key);
    std::memcpy(sectors.data() + 4 * kSectorSize, stage1.data(), stage1.size());
    uint8_t* header = sectors.data();
    const uint8_t tag[4] = {0x55, 0xAA, 0xF0, 0x0F};
    std::memcpy(header, tag, 4);
    for (uint32_t k = 0; k < 8; ++k) {
        StoreLe16(header + 0x50 + 2 * k,
                  ComputeCrc16(stage1.data() + k * kSectorSize, kSectorSize));
    }
    // The header is encoded last, after its tag and the eight CRCs at 0x50, 0x52 and so on up to
    // 0x5E are in place.
    EncodeBlock(header, kSectorSize, key);
    // Wire layout: the data of the sectors, then their spare areas; marker at spare byte 2.
    std::vector<uint8_t> raw(kSectors * kRawSectorSize, 0xFF);
    std::memcpy(raw.data(), sectors.data(), sectors.size());
    raw[kSectors * kSectorSize + 2] = marker;
    // The block is programmed from its first sector: block 3 of SmallPlayer starts at sector 48.
    player.ProgramRaw(block * sectorsPerBlock, raw);
}

}  // namespace qirvo::test
