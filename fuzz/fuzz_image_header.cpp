// The firmware image header and its section table, read from a whole image file: the checks of
// the image reader, the layout checks of the rewriters and the UI resource list of the editors.
#include <cstdint>
#include <sstream>
#include <string>

#include "common/display_text.h"
#include "editors/image_consistency.h"
#include "editors/ui_resource.h"
#include "firmware/firmware_image.h"
#include "fuzz_support.h"

using namespace qirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    FirmwareHeaderBytes header{};
    const Checked<SectionTable> read = ReadSectionTable(in, header);
    const bool parsed = read.has_value();
    QIRVO_FUZZ_CHECK(parsed || !read.reason().empty());
    if (parsed) {
        const SectionTable& table = *read;
        // Every entry in use lies between the header and the trailer block.
        for (const SectionGroup& group : table.groups) {
            for (const SectionEntry& e : group.entries) {
                QIRVO_FUZZ_CHECK(e.offset >= kFirmwareHeaderSize);
                QIRVO_FUZZ_CHECK(uint64_t{e.offset} + e.size <= table.trailerPosition);
            }
        }
        QIRVO_FUZZ_CHECK(uint64_t{table.trailerPosition} + kFirmwareBlockSize == size);
        CheckContiguousSections(table);
        // Storing the table and reading it back gives the same table.
        FirmwareHeaderBytes stored = header;
        StoreSectionTable(stored, table);
        const Checked<SectionTable> again = ParseSectionTable(stored, size);
        QIRVO_FUZZ_CHECK(again.has_value());
        for (int g = 0; g < kSectionGroupCount; ++g) {
            QIRVO_FUZZ_CHECK(again->groups[g].count == table.groups[g].count);
            QIRVO_FUZZ_CHECK(again->groups[g].entries.size() == table.groups[g].entries.size());
        }
    }
    FirmwareHeaderInfo info = DecodeFirmwareHeader(header);
    QIRVO_FUZZ_CHECK(info.vendor.size() < kHdrTextSize + 1 && info.model.size() <= kHdrTextSize);
    PrintableText(info.vendor);

    if (size < kFirmwareHeaderSize) return 0;
    fuzz::MemoryFile file(data, size);
    if (editors::CheckConsistentImage(file.get(), header)) QIRVO_FUZZ_CHECK(parsed);
    fuzz::SilentPrompter prompter;
    if (auto list = ReadUiResourceList(file.get(), header, prompter)) {
        for (const editors::SectionSpan& span : *list) {
            QIRVO_FUZZ_CHECK(span.offset >= kFirmwareHeaderSize && span.End() <= size);
        }
    }
    return 0;
}
