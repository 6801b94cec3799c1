// Writes the sample data beside the executables: the resource package with three small boot
// programs of our own, placeholder fonts and charset table, and sample firmware components
// (system code with a default parameter block, a menu resource, two UI image resources).
// Everything is derived from fixed values, so the output is the same on every run.
//
//   qirvo-sample-data OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/boot_encoding.h"
#include "common/bytes.h"
#include "editors/ui_resource_format.h"
#include "firmware/resource_package.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Deterministic filler (xorshift32).
void Fill(Bytes& out, size_t from, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = from; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
}

void PutText(Bytes& out, size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size() && at + i < out.size(); ++i)
        out[at + i] = static_cast<uint8_t>(text[i]);
}

// A sample program: the four-byte marker the player checks, a short description, filler.
Bytes SampleProgram(const std::string& marker, const std::string& text, size_t size,
                    uint32_t seed) {
    Bytes out(size, 0);
    Fill(out, 64, seed);
    PutText(out, 0, marker);
    PutText(out, 4, text);
    return out;
}

Bytes MakePackage() {
    const qirvo::BootKey key = qirvo::DefaultBootKey();
    Bytes usb = SampleProgram("QVUB", " QirvoTool sample USB boot program", 8192, 1);
    Bytes nand1 = SampleProgram("QVN1", " QirvoTool sample NAND boot stage 1", 3000, 2);
    Bytes nand2 = SampleProgram("QVN2", " QirvoTool sample NAND boot stage 2", 20000, 3);
    // The USB boot program is one block; the NAND stages are encoded in 512-byte blocks.
    qirvo::EncodeBlock(usb.data(), static_cast<uint16_t>(usb.size()), key);
    qirvo::EncodeIn512Blocks(nand1.data(), nand1.size(), key);
    qirvo::EncodeIn512Blocks(nand2.data(), nand2.size(), key);
    return qirvo::BuildResourcePackage({usb, nand1, nand2});
}

Bytes Placeholder(const std::string& title, size_t size, uint32_t seed) {
    Bytes out(size, 0);
    Fill(out, 32, seed);
    PutText(out, 0, title);
    return out;
}

// System code: the word at 4 holds X, the default parameter block lies at 8 + 32 * X.
Bytes MakeSysCode() {
    constexpr uint32_t kRecords = 3;
    constexpr uint32_t kParamOffset = 8 + 32 * kRecords;
    static constexpr uint32_t kDefaults[18] = {0, 0, 0, 15, 0, 2, 5, 0, 0,
                                               5, 0, 0, 0,  0, 0, 2, 2, 0};
    Bytes out(12288, 0);
    Fill(out, kParamOffset + sizeof kDefaults, 4);
    PutText(out, 0, "QVSC");
    qirvo::StoreLe32(out.data() + 4, kRecords);
    for (uint32_t r = 0; r < kRecords; ++r)
        PutText(out, 8 + 32 * r, "sample record " + std::to_string(r));
    for (uint32_t i = 0; i < 18; ++i)
        qirvo::StoreLe32(out.data() + kParamOffset + 4 * i, kDefaults[i]);
    return out;
}

struct Picture {
    uint16_t width;
    uint16_t height;
    uint16_t param1;
    uint16_t param2;
};

// A UI image resource: 32-byte header with the image count at 16, the image table, a gap of
// `gap` bytes, the pixels (RGB565, high byte first) back to back, `tail` bytes of other data and
// the 22-byte trailer carrying the signature.
Bytes MakeUiResource(const std::vector<Picture>& pictures, uint32_t gap, uint32_t tail,
                     uint32_t seed) {
    Bytes out(32 + 16 * pictures.size() + gap, 0);
    PutText(out, 0, "QVUI sample");
    qirvo::StoreLe32(out.data() + 16, static_cast<uint32_t>(pictures.size()));
    for (size_t i = 0; i < gap; ++i)
        out[32 + 16 * pictures.size() + i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t k = 0; k < pictures.size(); ++k) {
        const Picture& p = pictures[k];
        uint32_t dataSize = uint32_t{p.width} * p.height * 2;
        uint8_t* entry = out.data() + 32 + 16 * k;
        qirvo::StoreLe16(entry + 0, p.width);
        qirvo::StoreLe16(entry + 2, p.height);
        qirvo::StoreLe16(entry + 4, p.param1);
        qirvo::StoreLe16(entry + 6, p.param2);
        qirvo::StoreLe32(entry + 8, dataSize);
        qirvo::StoreLe32(entry + 12, static_cast<uint32_t>(out.size()));
        // A gradient: red across, green down, blue by picture.
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                unsigned r = p.width > 1 ? x * 31 / (p.width - 1) : 0;
                unsigned g = p.height > 1 ? y * 63 / (p.height - 1) : 0;
                unsigned b = (k * 7 + seed * 5) % 32;
                uint16_t v = static_cast<uint16_t>((r << 11) | (g << 5) | b);
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    size_t tailStart = out.size();
    out.resize(tailStart + tail + qirvo::kUiResourceTrailerSize, 0);
    Fill(out, tailStart, seed + 100);
    uint8_t* trailer = out.data() + out.size() - qirvo::kUiResourceTrailerSize;
    for (int i = 0; i < 6; ++i) trailer[i] = 0;
    for (size_t i = 0; i < qirvo::kUiResourceSignature.size(); ++i)
        trailer[6 + i] = qirvo::kUiResourceSignature[i];
    return out;
}

bool Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "qirvo-sample-data: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qirvo-sample-data OUTPUT_FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder / "samples", ec);
    if (ec) {
        std::fprintf(stderr, "qirvo-sample-data: cannot create %s\n", (folder / "samples").c_str());
        return 1;
    }

    const std::vector<Picture> ui1 = {{16, 16, 0, 0},   {32, 24, 1, 2}, {48, 48, 10, 20},
                                      {20, 10, 3, 4},   {64, 32, 0, 0}, {8, 8, 5, 6},
                                      {40, 30, 12, 40}, {24, 36, 7, 8}};
    const std::vector<Picture> ui2 = {
        {128, 96, 0, 0}, {17, 13, 1, 1}, {60, 20, 2, 2}, {33, 33, 3, 3}, {100, 4, 4, 4}};

    bool ok =
        Write(folder / qirvo::kResourcePackageName, MakePackage()) &&
        Write(folder / qirvo::kFont12Name, Placeholder("QVFONT12 placeholder font", 12288, 5)) &&
        Write(folder / qirvo::kFont16Name, Placeholder("QVFONT16 placeholder font", 16384, 6)) &&
        Write(folder / qirvo::kCharsetName,
              Placeholder("QVGBK placeholder charset table", 24576, 7)) &&
        Write(folder / "samples" / "SysCode.bin", MakeSysCode()) &&
        Write(folder / "samples" / "Menu.res",
              Placeholder("QVMENU sample menu resource", 6000, 8)) &&
        Write(folder / "samples" / "Ui1.uis", MakeUiResource(ui1, 0, 0, 1)) &&
        Write(folder / "samples" / "Ui2.uis", MakeUiResource(ui2, 8, 16, 2));
    return ok ? 0 : 1;
}
