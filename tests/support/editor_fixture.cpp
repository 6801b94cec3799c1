/*
 * Builds the editor tests' input files. UI image resources and system code are assembled from
 * pattern bytes at fixed offsets, and firmware images are written through the firmware writer from
 * fixed boot, font, charset and menu inputs. BMP files are either assembled by hand or made by an
 * external Python script. That script fills one shared folder once per process and also gives
 * Pillow's decoded RGB as the reference.
 */
#include "support/editor_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "common/bytes.h"
#include "config/messages.h"
#include "editors/ui_resource_format.h"
#include "firmware/firmware_image.h"

namespace qirvo::test {

std::vector<uint8_t> MakeUiResource(const std::vector<Picture>& pictures, uint32_t gap,
                                    uint32_t tail, uint32_t seed) {
    // The header and the 16-byte table entries are allocated first, so each entry can be filled
    // once its pixels' offset is known.
    std::vector<uint8_t> out(32 + 16 * pictures.size(), 0);
    // Bytes 16 to 19 of this filler are overwritten by the picture count just below.
    for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(0x40 + i);
    StoreLe32(out.data() + 16, static_cast<uint32_t>(pictures.size()));
    std::vector<uint8_t> gapBytes = PatternBytes(gap, seed + 100);
    out.insert(out.end(), gapBytes.begin(), gapBytes.end());
    for (size_t k = 0; k < pictures.size(); ++k) {
        const Picture& p = pictures[k];
        // Widening to uint32_t keeps the product unsigned; at two bytes per pixel a 10x4 picture
        // takes 80 bytes.
        uint32_t size = uint32_t{p.width} * p.height * 2;
        uint8_t* e = out.data() + 32 + 16 * k;
        StoreLe16(e, p.width);
        StoreLe16(e + 2, p.height);
        StoreLe16(e + 4, p.param1);
        StoreLe16(e + 6, p.param2);
        StoreLe32(e + 8, size);
        // The offset is the output size before this picture's pixels are appended; one picture
        // with gap 0 gives 32 + 16 + 0 = 48.
        StoreLe32(e + 12, static_cast<uint32_t>(out.size()));
        // The seed mixes in the picture index, so each picture gets its own seed.
        std::vector<uint8_t> pixels = PatternBytes(size, seed * 31 + static_cast<uint32_t>(k));
        out.insert(out.end(), pixels.begin(), pixels.end());
    }
    std::vector<uint8_t> tailBytes = PatternBytes(tail, seed + 200);
    out.insert(out.end(), tailBytes.begin(), tailBytes.end());
    std::vector<uint8_t> trailer(kUiResourceTrailerSize, 0x5A);
    // The signature starts at byte 6 of the trailer; all other trailer bytes stay 0x5A.
    std::copy(kUiResourceSignature.begin(), kUiResourceSignature.end(), trailer.begin() + 6);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

std::vector<uint8_t> MakeSystemCode(uint32_t size, uint32_t x, uint32_t seed) {
    std::vector<uint8_t> code = PatternBytes(size, seed);
    // Code shorter than 8 bytes cannot hold X at bytes 4 to 7, so it keeps pattern bytes only.
    if (size >= 8) StoreLe32(code.data() + 4, x);
    return code;
}

std::filesystem::path BuildFirmware(const std::filesystem::path& folder, const std::string& name,
                                    const std::vector<std::vector<uint8_t>>& uis,
                                    const std::vector<uint8_t>& systemCode, uint16_t subVersion) {
    // Writes each input into the folder and records its path with its byte length.
    auto input = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
        WriteFile(folder / file, bytes);
        return BuildInput{folder / file, static_cast<uint32_t>(bytes.size())};
    };
    FirmwareBuildList list;
    list.boot[0] = input("b0.bin", PatternBytes(3000, 1));
    list.boot[1] = input("b1.bin", PatternBytes(2000, 2));
    list.boot[2] = input("b2.bin", PatternBytes(5000, 3));
    list.boot[3] = input(name + ".syscode", systemCode);
    list.fonts = {input("f12.bin", PatternBytes(700, 4)), input("f16.bin", PatternBytes(900, 5))};
    list.charsets = {input("gbk.bin", PatternBytes(1100, 6))};
    list.menus = {input("menu.res", PatternBytes(1300, 7))};
    for (size_t i = 0; i < uis.size(); ++i)
        list.uis.push_back(input(name + ".ui" + std::to_string(i), uis[i]));
    FirmwareBuildInfo info;
    info.date = {2009, 3, 7};
    info.vendor = "Kestrane";
    info.model = "Velora SDK 1.0";
    info.major = 1;
    info.minor = 2;
    info.sub = subVersion;
    FirmwareHeaderBytes header{};
    ScriptedPrompter prompter;
    std::filesystem::path out = folder / name;
    // EXPECT records a failure but still returns the path, so the caller carries on.
    EXPECT_TRUE(WriteFirmwareImage(out, header, info, list, Messages(), prompter));
    return out;
}

std::vector<uint8_t> HandBmp(uint32_t width, uint32_t height, uint32_t imageSize, uint32_t stride,
                             uint32_t rows, std::array<uint8_t, 3> (*pixel)(uint32_t)) {
    std::vector<uint8_t> file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    StoreLe32(file.data() + 10, 54);
    StoreLe32(file.data() + 14, 40);
    StoreLe32(file.data() + 18, width);
    StoreLe32(file.data() + 22, height);
    StoreLe16(file.data() + 28, 24);
    StoreLe32(file.data() + 34, imageSize);
    // Every pixel of a row gets the colour pixel(r), then 0xEE padding brings the row to `stride`
    // bytes (width 3, stride 12: 3 padding bytes); stride is expected to be at least 3 × width.
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t x = 0; x < width; ++x) {
            auto p = pixel(r);
            file.insert(file.end(), p.begin(), p.end());
        }
        file.insert(file.end(), stride - 3 * width, 0xEE);
    }
    // The file size at offset 2 is stored last, once all rows are in: 54 + rows × stride.
    StoreLe32(file.data() + 2, static_cast<uint32_t>(file.size()));
    return file;
}

namespace {

// Runs make_test_bmps.py with the system interpreter, which carries the Debian Pillow package.
void RunBmpScript(const std::string& arguments) {
    // The system interpreter comes first; otherwise python3 is looked up on PATH.
    std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string command =
        python + " '" + QIRVO_FIXTURE_DIR + "/editors/make_test_bmps.py' " + arguments;
    // A nonzero exit fails the calling test and returns from here.
    ASSERT_EQ(std::system(command.c_str()), 0) << "needs Pillow and ImageMagick: " << command;
}

std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

std::filesystem::path IndependentBmps() {
    // Static, so the folder and its generated BMPs live until the process ends and the script runs
    // only once.
    static std::unique_ptr<ScratchDir> folder;
    if (!folder) {
        folder = std::make_unique<ScratchDir>();
        RunBmpScript(Quoted(folder->path()));
    }
    return folder->path();
}

std::vector<uint8_t> PillowRgb(const std::filesystem::path& bmp) {
    ScratchDir dir;
    // The decoded pixels are read back before the scratch folder goes out of scope at return.
    RunBmpScript("decode " + Quoted(bmp) + " " + Quoted(dir / "pixels.rgb"));
    return ReadFile(dir / "pixels.rgb");
}

}  // namespace qirvo::test
