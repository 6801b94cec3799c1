// Writes the seed corpora of the fuzz targets, one folder per target, from the sample data the
// build writes beside the programs (UI resources, configuration, language files) and from the
// writers of the formats themselves (a firmware image, BMP files, ".CFG" lists).
//
//   qirvo-fuzz-seeds PROGRAM_DIR OUT_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/temp_folder.h"
#include "config/messages.h"
#include "config/profile_file.h"
#include "editors/bmp_file.h"
#include "editors/image_names.h"
#include "firmware/firmware_image.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace qirvo;

// Truncates any existing file and reports success only if the stream is still good after the
// write.
bool Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteText(const fs::path& path, const std::string& text) {
    return Write(path, Bytes(text.begin(), text.end()));
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, which the
// callers treat as a failure.
Bytes Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A firmware image from small components (and the given UI resources), by the image writer.
bool WriteImage(const fs::path& out, const std::vector<Bytes>& uis) {
    // Each component goes to its own temporary file and is passed with its byte count, so the
    // image writer reads it as it would read a real input file.
    auto input = [](const std::string& name, Bytes bytes) {
        fs::path path = MakeTempPath(name);
        Write(path, bytes);
        return BuildInput{path, static_cast<uint32_t>(bytes.size())};
    };
    FirmwareBuildList list;
    // Boot entry i is 64 + 16 × i bytes of the value i; for example, entry 2 is 96 bytes of 0x02,
    // so every entry has its own size and content.
    for (uint32_t i = 0; i < kBootEntryCount; ++i)
        list.boot[i] =
            input("boot" + std::to_string(i), Bytes(64 + 16 * i, static_cast<uint8_t>(i)));
    list.fonts = {input("f12", Bytes(40, 0x12)), input("f16", Bytes(48, 0x16))};
    list.charsets = {input("gbk", Bytes(56, 0x6B))};
    list.menus = {input("menu", Bytes(32, 0x4D))};
    // One UI input per given resource, in order, named ui0, ui1 and so on.
    for (size_t i = 0; i < uis.size(); ++i)
        list.uis.push_back(input("ui" + std::to_string(i), uis[i]));
    FirmwareBuildInfo info;
    info.date = {2009, 3, 7};
    info.vendor = "Kestrane";
    info.model = "Velora SDK 1.0";
    info.major = 1;
    info.minor = 2;
    info.sub = 30;
    FirmwareHeaderBytes header{};
    fuzz::SilentPrompter prompter;
    return WriteFirmwareImage(out, header, info, list, Messages(), prompter);
}

// Fills the pixels with a repeating byte pattern shifted by seed, so files of the same size still
// differ.
Bytes Bmp(uint32_t width, uint32_t height, uint32_t seed) {
    Bytes rgb(size_t{3} * width * height);
    // The cast keeps only the low byte of i * 37 + seed.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 + seed);
    return EncodeBmp24(width, height, rgb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qirvo-fuzz-seeds PROGRAM_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path program = argv[1];
    const fs::path out = argv[2];
    // One corpus folder per fuzz target, named like the targets.
    for (const char* target :
         {"image_header", "ui_table", "bmp", "image_list", "profile", "message_format"}) {
        fs::create_directories(out / target);
    }
    bool ok = true;
    const Bytes ui1 = Read(program / "samples" / "Ui1.uis");
    const Bytes ui2 = Read(program / "samples" / "Ui2.uis");
    // A missing sample resource makes the run fail; once ok is false, && skips every later write.
    ok = ok && !ui1.empty() && !ui2.empty();

    // The two images differ in UI count and sizes, giving the header target one-entry and
    // three-entry UI groups.
    ok = ok && WriteImage(out / "image_header" / "small.bin", {Bytes(100, 0x55)});
    ok = ok && WriteImage(out / "image_header" / "three-ui.bin",
                          {Bytes(30, 1), Bytes(40, 2), Bytes(50, 3)});

    ok = ok && Write(out / "ui_table" / "Ui1.uis", ui1) && Write(out / "ui_table" / "Ui2.uis", ui2);

    // BMP rows of 3 × width bytes are padded to a multiple of 4: widths 1, 3 and 5 give 3, 9 and
    // 15 bytes padded to 4, 12 and 16, while width 4 gives 12 bytes with no padding.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{4u, 2u}, std::pair{5u, 3u}})
        ok = ok && Write(out / "bmp" / (std::to_string(w) + "x" + std::to_string(h) + ".bmp"),
                         Bmp(w, h, w + h));
    Bytes noSize = Bmp(5, 3, 9);
    StoreLe32(noSize.data() + 34, 0);  // image size 0: the file length minus 54
    ok = ok && Write(out / "bmp" / "image-size-0.bmp", noSize);
    // A 124-byte information header, as other editors write, with the pixels at 138.
    Bytes v5 = Bmp(3, 3, 4);
    // Inserting 84 zero bytes after the 54 header bytes makes the information header 40 + 84
    // bytes, so the file size at offset 2, the pixel offset at 10 and the header size at 14 must
    // be rewritten to match.
    v5.insert(v5.begin() + 54, 84, 0);
    StoreLe32(v5.data() + 2, static_cast<uint32_t>(v5.size()));
    StoreLe32(v5.data() + 10, 138);
    StoreLe32(v5.data() + 14, 124);
    ok = ok && Write(out / "bmp" / "v5-header.bmp", v5);

    // Mixes names made by ExportImageName with a name carrying parameters and an absolute path,
    // written by the same ImageListText the target reads back.
    std::vector<std::string> names = {ExportImageName(1, 0, 0), ExportImageName(2, 7, 65535),
                                      "logo(12,40).bmp", "/abs.bmp"};
    const std::string list = ImageListText(names);
    ok = ok && WriteText(out / "image_list" / "export.CFG", list);
    // Covers CRLF endings, leading and trailing spaces and a blank line.
    ok = ok && WriteText(out / "image_list" / "crlf.CFG",
                         "a.bmp\r\n  skipped.bmp\r\nb(1,2).bmp  \r\n\r\n");
    // Covers a UTF-8 byte-order mark and bare CR endings with an empty line between names.
    ok = ok && WriteText(out / "image_list" / "bom-cr.CFG",
                         "\xEF\xBB\xBF"
                         "a.bmp\rb.bmp\r\rc.bmp");

    std::vector<fs::path> profiles = {program / "VeloraCfg.ini"};
    for (const auto& entry : fs::directory_iterator(program / "Language"))
        profiles.push_back(entry.path());
    // The target takes the key as kIds[byte % 6] and the argument kind as byte / 6 % 4, so each
    // selector matches its id: 9 gives 3 (id 48) with kind 1, 16 gives 4 (id 50) with kind 2, 23
    // gives 5 (id 18) with kind 3, and 0 to 2 use kind 0.
    static constexpr struct {
        int id;
        uint8_t selector;  // what the message target reads from the first byte
    } kMessages[] = {{25, 0}, {28, 1}, {30, 2}, {48, 9}, {50, 16}, {18, 23}};
    for (const fs::path& file : profiles) {
        Bytes bytes = Read(file);
        // Each profile is copied byte for byte; an empty or unreadable one fails the run.
        ok = ok && !bytes.empty() && Write(out / "profile" / file.filename(), bytes);
        ProfileFile profile = ProfileFile::FromText(std::string(bytes.begin(), bytes.end()));
        for (const auto& m : kMessages) {
            auto text = profile.Get("String", "IDS_" + std::to_string(m.id));
            // A profile without that IDS key gives no seed for it.
            if (!text) continue;
            // The seed is the selector byte followed by the message text, matching how the target
            // splits its input.
            Bytes seed = {m.selector};
            seed.insert(seed.end(), text->begin(), text->end());
            ok = ok && Write(out / "message_format" /
                                 (file.stem().string() + "-IDS_" + std::to_string(m.id)),
                             seed);
        }
    }
    // Exit status 1 when any seed failed, 2 for wrong arguments, 0 otherwise.
    if (!ok)
        std::fprintf(stderr, "qirvo-fuzz-seeds: could not write every seed into %s\n", out.c_str());
    return ok ? 0 : 1;
}
