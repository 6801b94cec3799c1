/*
 * Builds inputs and a wrapped USB backend for device-operation tests. HookedBackend forwards each
 * call to an inner backend, running beforeStep before listing devices, opening an Out pipe or
 * opening a boot device, and wraps the returned pipes and boot devices so afterTransfer runs after
 * each transfer. MakeImage assembles a firmware image from boot programs, a header and a trailer
 * copy of it. Rig makes a temporary folder with a test language file and virtual players, and runs
 * the upgrade sequence against them. ExpectIdBlockCopy checks, sector by sector, an ID block copy
 * written to a player.
 */
#include "support/device_ops_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/boot_encoding.h"
#include "common/bytes.h"
#include "firmware/firmware_image.h"
#include "support/usb_test_support.h"
#include "usb/commands.h"
#include "usb/crc16.h"

namespace qirvo::test {

namespace {

// Pattern bytes from seed whose first min(4, size) bytes are replaced by the marker, so a size
// below 4 never writes past the buffer.
Bytes Program(const char* marker, size_t size, uint32_t seed) {
    Bytes p = PatternBytes(size, seed);
    std::memcpy(p.data(), marker, std::min<size_t>(4, size));
    return p;
}

// Stores offset then size as two little-endian 32-bit words at the boot group's entry for index;
// image must already be long enough to hold that entry.
void PutEntry(Bytes& image, uint32_t index, uint32_t offset, uint32_t size) {
    const uint32_t at = SectionEntryOffset(SectionGroupId::Boot, index);
    StoreLe32(image.data() + at, offset);
    StoreLe32(image.data() + at + 4, size);
}

// Runs the hook after the inner transfer, so the hook sees the device state that transfer left
// behind.
class HookedPipe final : public UsbPipe {
public:
    HookedPipe(std::unique_ptr<UsbPipe> inner, const std::function<void()>& hook)
        : inner_(std::move(inner)), hook_(hook) {}
    TransportResult Transfer(uint8_t* buffer, size_t length, uint32_t timeoutMs) override {
        const TransportResult result = inner_->Transfer(buffer, length, timeoutMs);
        // Runs whether the transfer succeeded or not; the inner result is returned unchanged.
        if (hook_) hook_();
        return result;
    }

private:
    std::unique_ptr<UsbPipe> inner_;
    // A reference to the backend's function, not a copy: the backend must outlive this pipe, and a
    // hook assigned after opening is the one that runs.
    const std::function<void()>& hook_;
};

class HookedBootDevice final : public UsbBootDevice {
public:
    HookedBootDevice(std::unique_ptr<UsbBootDevice> inner, const std::function<void()>& hook)
        : inner_(std::move(inner)), hook_(hook) {}
    TransportResult SendBootRequest(const uint8_t* data, size_t length,
                                    uint32_t timeoutMs) override {
        const TransportResult result = inner_->SendBootRequest(data, length, timeoutMs);
        if (hook_) hook_();
        return result;
    }

private:
    std::unique_ptr<UsbBootDevice> inner_;
    const std::function<void()>& hook_;
};

}  // namespace

std::vector<UsbDeviceInfo> HookedBackend::ListDevices() {
    if (beforeStep) beforeStep();
    return inner_.ListDevices();
}

std::unique_ptr<UsbPipe> HookedBackend::OpenPipe(const std::string& devicePath, PipeKind kind) {
    // Only Out pipe opens trigger beforeStep; In pipe opens do not. A null pipe from the inner
    // backend is returned without wrapping.
    if (kind == PipeKind::Out && beforeStep) beforeStep();
    auto pipe = inner_.OpenPipe(devicePath, kind);
    if (!pipe) return nullptr;
    return std::make_unique<HookedPipe>(std::move(pipe), afterTransfer);
}

std::unique_ptr<UsbBootDevice> HookedBackend::OpenBootDevice(const std::string& devicePath) {
    if (beforeStep) beforeStep();
    // beforeStep has already run, and the inner backend is not asked when failBootOpen is set.
    if (failBootOpen) return nullptr;
    auto device = inner_.OpenBootDevice(devicePath);
    if (!device) return nullptr;
    return std::make_unique<HookedBootDevice>(std::move(device), afterTransfer);
}

// The image spans shape.blocks firmware blocks, and its last block is the trailer; with 3 blocks
// the trailer starts at 2 * kFirmwareBlockSize. Pattern bytes fill everything, then the header
// area is zeroed before its fields are set.
Bytes MakeImage(const ImageSpec& shape) {
    const BootKey key = DefaultBootKey();
    const size_t length = shape.blocks * kFirmwareBlockSize;
    const size_t trailer = length - kFirmwareBlockSize;
    Bytes image = PatternBytes(length, 41);  // the system code and fill: distinct bytes everywhere
    std::fill(image.begin(), image.begin() + kFirmwareHeaderSize, 0);

    Bytes usb = MakeUsbBootProgram(shape.usbBoot, key);
    Bytes nand1 = Program("QVN1", shape.nandBoot1, 42);
    Bytes nand2 = Program("QVN2", shape.nandBoot2, 43);
    // The NAND boot programs are encoded here in 512-byte blocks; MakeUsbBootProgram already took
    // the key for the USB one.
    EncodeIn512Blocks(nand1.data(), nand1.size(), key);
    EncodeIn512Blocks(nand2.data(), nand2.size(), key);

    // The three boot programs sit back to back from kUsbBootOffset, each with its own entry; the
    // system code entry then covers from their end up to the trailer.
    uint32_t at = kUsbBootOffset;
    const Bytes* parts[] = {&usb, &nand1, &nand2};
    for (uint32_t i = 0; i < 3; ++i) {
        PutEntry(image, i, at, static_cast<uint32_t>(parts[i]->size()));
        std::memcpy(image.data() + at, parts[i]->data(), parts[i]->size());
        at += static_cast<uint32_t>(parts[i]->size());
    }
    PutEntry(image, kBootSysCode, at, static_cast<uint32_t>(trailer - at));

    uint8_t* h = image.data();
    StoreLe16(h + kHdrYear, 0x2009);
    h[kHdrDay] = 0x23;
    h[kHdrMonth] = 0x09;
    StoreLe16(h + kHdrMajor, 0x0001);
    StoreLe16(h + kHdrMinor, 0x0002);
    StoreLe16(h + kHdrSub, 0x0030);
    StoreLe16(h + kHdrCode, 0x4660);
    StoreLe32(h + kHdrTag, kFirmwareTag);
    std::memcpy(h + kHdrVendor, "Qirvo", 5);
    std::memcpy(h + kHdrModel, "T1", 2);
    StoreLe32(h + kHdrBootGroup, 4);
    StoreLe32(h + kHdrTrailerPos, static_cast<uint32_t>(trailer));
    std::memcpy(h + kHdrMagic, kFirmwareMagic, 8);
    // The trailer block is zeroed, then begins with a copy of the finished header.
    std::fill(image.begin() + trailer, image.end(), 0);
    std::memcpy(image.data() + trailer, h, kFirmwareHeaderSize);
    // Bytes past the nominal length are filled with 0x5A, letting tests feed an image longer than
    // its block count.
    image.resize(length + shape.extraBytes, 0x5A);
    return image;
}

// IDs 1 to 65 become "T<id>", except a few format strings whose filled-in arguments tests can
// check; IDs 66 to 71 are left out of the file.
std::filesystem::path WriteTestLanguage(const std::filesystem::path& folder) {
    std::string text = "[Setting]\nLanguage=Test\n[String]\n";
    for (int id = 1; id <= 71; ++id) {
        std::string value = "T" + std::to_string(id);
        if (id == 25) value = "B %u/%u";
        if (id == 28) value = "w %d/%d";
        if (id == 30) value = "v %d/%d";
        if (id == 50) value = "E %d";
        if (id >= 66) continue;  // our own keys stay missing: their built-in texts stand in
        text += "IDS_" + std::to_string(id) + "=" + value + "\n";
    }
    std::filesystem::path path = folder / "Test.ini";
    WriteTextFile(path, text);
    return path;
}

// 32 sectors per block and 32 * 64 chip sectors give 64 blocks, enough for the 50 that
// MarkedBlocks scans.
VirtualPlayerSettings TestPlayer(VirtualMode mode) {
    VirtualPlayerSettings settings;
    settings.geometry.sectorsPerPage = 4;
    settings.geometry.sectorsPerBlock = 32;
    settings.geometry.chipSectors = 32 * 64;
    settings.geometry.infoByte7 = 0x17;
    settings.geometry.infoByte8 = 0x28;
    settings.mode = mode;
    return settings;
}

// Players are named player0, player1 and so on, all with the same settings; a creation problem is
// recorded as a test failure but the rig is still built. messages reads from dir, so dir has to be
// constructed first.
Rig::Rig(const VirtualPlayerSettings& settings, int players)
    : messages(WriteTestLanguage(dir.path())) {
    std::vector<std::filesystem::path> folders;
    for (int i = 0; i < players; ++i) {
        folders.push_back(dir.path() / ("player" + std::to_string(i)));
        if (const std::optional<Problem> problem = CreateVirtualPlayer(folders.back(), settings))
            ADD_FAILURE() << problem->reason;
    }
    usb = std::make_unique<VirtualBackend>(folders, clock);
}

// Copies an existing player folder to player0, so the upgrade writes to the copy and leaves the
// source folder as it was.
Rig::Rig(const std::filesystem::path& playerFolder) : messages(WriteTestLanguage(dir.path())) {
    std::filesystem::copy(playerFolder, dir / "player0", std::filesystem::copy_options::recursive);
    usb = std::make_unique<VirtualBackend>(std::vector<std::filesystem::path>{dir / "player0"},
                                           clock);
}

// A null backend means the rig's own virtual backend; tests pass a HookedBackend to inject steps.
UpgradeContext Rig::Context(UsbBackend* backend) {
    return UpgradeContext{backend ? *backend : *usb,
                          clock,
                          DefaultVendorId,
                          DefaultProductId,
                          DefaultBootKey(),
                          messages,
                          log,
                          notifier};
}

// The image bytes become a binary stream for the sequence; the returned value is the sequence's
// result code.
int Rig::Upgrade(const Bytes& image, UsbBackend* backend) {
    std::istringstream in(std::string(image.begin(), image.end()), std::ios::binary);
    UpgradeContext ctx = Context(backend);
    return RunUpgradeSequence(ctx, devicePath, in);
}

// Keeps only the first count * kSectorSize bytes of the raw read.
Bytes PageData(VirtualPlayer& player, uint32_t sector, uint32_t count) {
    Bytes raw = player.ReadRaw(sector, count);
    raw.resize(count * kSectorSize);
    return raw;
}

// Reads the first four sectors of blocks 0 to 49 and keeps those whose marker byte is
// kIdBlockMarker.
std::vector<uint16_t> MarkedBlocks(VirtualPlayer& player) {
    const uint32_t spb = player.Settings().geometry.sectorsPerBlock;
    std::vector<uint16_t> out;
    for (uint16_t b = 0; b < 50; ++b)
        if (player.ReadRaw(b * spb, 4)[kMarkerOffset] == kIdBlockMarker) out.push_back(b);
    return out;
}

void ExpectIdBlockCopy(VirtualPlayer& player, uint32_t block, const Bytes& image,
                       const ReservedBlockList& list, uint16_t reservedMb) {
    SCOPED_TRACE("ID block copy in block " + std::to_string(block));
    const VirtualGeometry g = player.Settings().geometry;
    const uint32_t first = block * g.sectorsPerBlock;
    const uint8_t* h = image.data();
    // Header entries for the two NAND boot programs: offset and size of each.
    const uint32_t nand1Offset = LoadLe32(h + 0x5C), nand1Size = LoadLe32(h + 0x60);
    const uint32_t nand2Offset = LoadLe32(h + 0x64), nand2Size = LoadLe32(h + 0x68);
    const uint32_t n = (nand2Size + 511) / 512;
    // Stage 2 starts at sector 20; for example n = 10 gives 8 pages, 32 sectors.
    const uint32_t pages = (n + 24) / 4;

    // Every written page: spare bytes all 0xFF except the marker of page 0.
    for (uint32_t j = 0; j < pages; ++j) {
        // Each page is four sectors; bytes from 2048 on are its spare area, where only page 0
        // carries the 0x69 marker.
        Bytes raw = player.ReadRaw(first + 4 * j, 4);
        for (size_t i = 2048; i < raw.size(); ++i)
            ASSERT_EQ(raw[i], (j == 0 && i == kMarkerOffset) ? 0x69 : 0xFF)
                << "page " << j << " spare " << i;
    }
    // Stage 1 twice in sectors 4..19, stage 2 from sector 20.
    Bytes stage1(4096, 0);
    // Stage 1 is padded with zeros to 4096 bytes, eight sectors, and must appear at sectors 4 and
    // 12; nand1Size must not exceed 4096.
    std::memcpy(stage1.data(), h + nand1Offset, nand1Size);
    Bytes copy = PageData(player, first, 4 * pages);
    EXPECT_TRUE(std::equal(stage1.begin(), stage1.end(), copy.begin() + 4 * 512));
    EXPECT_TRUE(std::equal(stage1.begin(), stage1.end(), copy.begin() + 12 * 512));
    EXPECT_TRUE(std::equal(h + nand2Offset, h + nand2Offset + nand2Size, copy.begin() + 20 * 512));
    EXPECT_TRUE(std::all_of(copy.begin() + 20 * 512 + nand2Size, copy.end(),
                            [](uint8_t b) { return b == 0; }));

    // Sector 0: the table, encoded with the boot key.
    uint8_t s0[512];
    std::memcpy(s0, copy.data(), 512);
    // Applying EncodeBlock to the stored sector yields the plain table, so this step checks the
    // encoding.
    EncodeBlock(s0, 512, DefaultBootKey());
    const uint8_t tag[4] = {0x55, 0xAA, 0xF0, 0x0F};
    EXPECT_EQ(std::memcmp(s0, tag, 4), 0);
    // Stage 2 at sector 20 for n sectors, then the two stage 1 copies at 4 and 12, eight sectors
    // each.
    EXPECT_EQ(LoadLe32(s0 + 0x38), 20u);
    EXPECT_EQ(LoadLe32(s0 + 0x3C), n);
    EXPECT_EQ(LoadLe32(s0 + 0x40), 4u);
    EXPECT_EQ(LoadLe32(s0 + 0x44), 8u);
    EXPECT_EQ(LoadLe32(s0 + 0x48), 12u);
    EXPECT_EQ(LoadLe32(s0 + 0x4C), 8u);
    // One CRC-16 for each of stage 1's eight sectors.
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(LoadLe16(s0 + 0x50 + 2 * k), ComputeCrc16(stage1.data() + 512 * k, 512)) << k;
    EXPECT_TRUE(std::all_of(s0 + 0x60, s0 + 512, [](uint8_t b) { return b == 0; }));

    // Sector 1: plain.
    const uint8_t* s1 = copy.data() + 512;
    // Sector 1 holds the entry after list[11], the reserved size, a tag, header bytes copied from
    // fixed offsets, the geometry and the reserved block list entries.
    EXPECT_EQ(LoadLe16(s1 + 0x000), list[11] + 1);
    EXPECT_EQ(LoadLe16(s1 + 0x002), reservedMb);
    EXPECT_EQ(std::memcmp(s1 + 0x00A, "VELA", 4), 0);
    EXPECT_EQ(std::memcmp(s1 + 0x00E, h + 0x00C, 4), 0);
    EXPECT_EQ(std::memcmp(s1 + 0x012, h + 0x000, 4), 0);
    EXPECT_EQ(std::memcmp(s1 + 0x016, h + 0x00A, 2), 0);
    EXPECT_EQ(std::memcmp(s1 + 0x018, h + 0x004, 6), 0);
    EXPECT_EQ(LoadLe16(s1 + 0x1E8), g.sectorsPerBlock);
    EXPECT_EQ(s1[0x1EA], g.sectorsPerPage);
    EXPECT_EQ(s1[0x1EB], g.infoByte7);
    EXPECT_EQ(s1[0x1EC], g.infoByte8);
    EXPECT_EQ(LoadLe16(s1 + 0x1F2), list[5]);
    EXPECT_EQ(LoadLe16(s1 + 0x1F4), list[11]);
    for (uint32_t c = 0; c < 5; ++c) EXPECT_EQ(LoadLe16(s1 + 0x1F6 + 2 * c), list[c]) << c;
    for (size_t i : {0x004, 0x01E, 0x1ED}) EXPECT_EQ(s1[i], 0) << i;
}

}  // namespace qirvo::test
