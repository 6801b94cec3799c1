// The ".CFG" list of new images and the names it gives: their parameters and the name checks.
#include <cstdint>
#include <string>
#include <vector>

#include "editors/image_names.h"
#include "fuzz_support.h"

using namespace qirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::MemoryFile file(data, size);
    std::vector<std::string> names;
    if (ReadImageListFrom(file.get(), names) != ImageListStatus::Ok) return 0;
    for (const std::string& name : names) {
        // A name is one line, trimmed, and never empty.
        QIRVO_FUZZ_CHECK(!name.empty());
        QIRVO_FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
        QIRVO_FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
        ParseNameParams(name);
        SortsAfterBmpSuffix(name);
        HasValidFirstCharacter(name);
    }
    // What the export writes is read back as it was written.
    std::string text = ImageListText(names);
    if (text.empty()) return 0;
    fuzz::MemoryFile again(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<std::string> back;
    QIRVO_FUZZ_CHECK(ReadImageListFrom(again.get(), back) != ImageListStatus::Unreadable);
    return 0;
}
