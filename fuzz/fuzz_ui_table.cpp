// The image table of a UI image resource: the input is the resource, placed as UI resource 1 of
// an image whose header the target writes. Reads the table, checks its invariants and, for a
// table that keeps them, reads every image as the export does.
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "editors/bmp_file.h"
#include "editors/ui_resource.h"
#include "firmware/firmware_image.h"
#include "fuzz_support.h"

using namespace qirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FirmwareHeaderBytes header{};
    StoreLe32(header.data() + kHdrUiGroup, 1);
    StoreLe32(header.data() + SectionEntryOffset(SectionGroupId::Ui, 0), kFirmwareHeaderSize);
    StoreLe32(header.data() + SectionEntryOffset(SectionGroupId::Ui, 0) + 4,
              static_cast<uint32_t>(size));
    std::vector<uint8_t> image(header.begin(), header.end());
    image.insert(image.end(), data, data + size);
    fuzz::MemoryFile file(image.data(), image.size());
    fuzz::SilentPrompter prompter;

    auto table = ReadUiResourceTable(file.get(), header, 0, prompter);
    if (!table) return 0;
    QIRVO_FUZZ_CHECK(table->entries.size() <= kMaxUiImages);
    QIRVO_FUZZ_CHECK(kUiResourceHeaderSize + kUiImageEntrySize * table->entries.size() <= size);
    if (CheckUiImageTable(*table)) return 0;

    // A table that keeps its invariants: every image's pixels lie inside the resource, in front
    // of the trailer, back to back.
    uint64_t pixels = 0;
    for (const UiImageEntry& e : table->entries) {
        QIRVO_FUZZ_CHECK(uint64_t{e.dataOffset} + e.dataSize + kUiResourceTrailerSize <= size);
        QIRVO_FUZZ_CHECK(e.dataSize == e.PixelBytes());
        pixels += e.dataSize;
        std::vector<uint8_t> row(size_t{2} * e.width), rgb(size_t{3} * e.width);
        uint64_t written = 0;
        bool ok = WriteBmp24(
            e.width, e.height,
            [&](uint32_t y, uint8_t* out) {
                if (row.empty()) return true;
                if (!editors::ReadAt(file.get(),
                                     kFirmwareHeaderSize + e.dataOffset + uint64_t{y} * row.size(),
                                     row.data(), row.size())) {
                    return false;
                }
                DecodeRgb565Pixels(row.data(), e.width, out);
                return true;
            },
            [&](const uint8_t*, size_t n) {
                written += n;
                return true;
            });
        QIRVO_FUZZ_CHECK(ok);
        QIRVO_FUZZ_CHECK(written ==
                         kBmpHeadersSize + (uint64_t{3} * e.width + 3) / 4 * 4 * e.height);
    }
    QIRVO_FUZZ_CHECK(pixels <= size);
    return 0;
}
