// The profile-file reader and writer (VeloraCfg.ini, the language files): reading keys, writing
// one, and reading the written text back.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/profile_file.h"
#include "fuzz_support.h"

using namespace qirvo;

namespace {

struct Key {
    const char* section;
    const char* key;
};
constexpr Key kKeys[] = {{"DEVICE_ID", "VID"}, {"DEVICE_ID", "PID"}, {"SYSTEM", "LANGUAGE"},
                         {"BOOT", "KEY"},      {"String", "IDS_18"}, {"Setting", "Language"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ProfileFile profile = ProfileFile::FromText(text);
    // The text comes back byte for byte.
    QIRVO_FUZZ_CHECK(profile.Text() == text);
    for (const Key& k : kKeys) profile.Get(k.section, k.key);

    // Writing one key: the file reads back with the new value, and the other keys unchanged.
    const Key& target = kKeys[size % std::size(kKeys)];
    std::string before[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i)
        before[i] = profile.Get(kKeys[i].section, kKeys[i].key).value_or("(none)");
    QIRVO_FUZZ_CHECK(profile.Set(target.section, target.key, "0x1234"));
    ProfileFile reread = ProfileFile::FromText(profile.Text());
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        std::string now = reread.Get(kKeys[i].section, kKeys[i].key).value_or("(none)");
        if (&kKeys[i] == &target) {
            QIRVO_FUZZ_CHECK(now == "0x1234");
        } else if (std::string_view(kKeys[i].section) != target.section ||
                   std::string_view(kKeys[i].key) != target.key) {
            QIRVO_FUZZ_CHECK(now == before[i]);
        }
    }
    return 0;
}
