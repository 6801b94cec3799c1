// The message formatter: a language file's text is used as a printf format only when its
// conversions are exactly those its key expects. The first byte chooses the key and the kind of
// arguments, the rest is the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/messages.h"
#include "fuzz_support.h"

using namespace qirvo;

namespace {

constexpr size_t kLimit = 511;  // the 512-byte message buffer with its zero

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr int kIds[] = {25, 28, 30, 48, 50, 18};
    const int id = kIds[data[0] % 6];
    const int args = data[0] / 6 % 4;
    std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out;
    switch (args) {
        case 0:
            out = FormatMessage(id, message, {-2147483647 - 1, 4294967295u});
            break;
        case 1:
            out = FormatMessage(id, message, {std::string(600, 'x')});
            break;
        case 2:
            out = FormatMessage(id, message, {42});
            break;
        default:
            out = FormatMessage(id, message, {});
            break;
    }
    // Either the text as it stands, or a formatted text within the buffer.
    QIRVO_FUZZ_CHECK(out == message || out.size() <= kLimit);
    std::string expanded = ExpandEscapes(message);
    QIRVO_FUZZ_CHECK(expanded.size() <= message.size());
    std::string cut = CutUtf8(expanded, kLimit);
    QIRVO_FUZZ_CHECK(cut.size() <= kLimit && expanded.compare(0, cut.size(), cut) == 0);
    // A cut ends where a sequence begins, never inside one.
    if (cut.size() < expanded.size() && !cut.empty())
        QIRVO_FUZZ_CHECK((static_cast<unsigned char>(expanded[cut.size()]) & 0xC0) != 0x80);
    return 0;
}
