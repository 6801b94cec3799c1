// The BMP reader of the UI replacement: the checks of a new image file and the conversion of its
// pixels, on a screen of 1024 x 1024.
#include <cstdint>

#include "editors/bmp_file.h"
#include "fuzz_support.h"

using namespace qirvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::MemoryFile file(data, size);
    CheckedBmp checked;
    if (CheckBmpFile(file.get(), 1024, 1024, checked) != BmpCheck::Ok) return 0;
    const BmpHeader& h = checked.header;
    QIRVO_FUZZ_CHECK(h.bitCount == 24 && h.compression == 0 && h.width <= 1024 && h.height <= 1024);
    uint64_t produced = 0;
    bool ok = ConvertBmpToRgb565(file.get(), h, checked.imageSize, [&](const uint8_t*, size_t n) {
        produced += n;
        return true;
    });
    // Every row the checks accepted lies inside the file, and exactly W x H pixels come out.
    QIRVO_FUZZ_CHECK(ok);
    QIRVO_FUZZ_CHECK(produced == uint64_t{2} * h.width * h.height);
    return 0;
}
