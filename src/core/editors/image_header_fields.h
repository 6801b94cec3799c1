// The few firmware header fields the editors read and rewrite. The editors read them as the
// header holds them (no magic or length test, as the pages always did) and check every offset
// and size they use against the file themselves.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "firmware/firmware_image.h"

namespace qirvo::editors {

using HeaderBytes = FirmwareHeaderBytes;

struct SectionSpan {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t End() const { return offset + size; }
};

inline SectionSpan ReadSectionEntry(const HeaderBytes& header, SectionGroupId group,
                                    uint32_t index) {
    uint32_t at = SectionEntryOffset(group, index);
    return {LoadLe32(header.data() + at), LoadLe32(header.data() + at + 4)};
}
inline uint32_t UiCount(const HeaderBytes& header) {
    return LoadLe32(header.data() + kHdrUiGroup);
}
inline SectionSpan UiEntry(const HeaderBytes& header, uint32_t r) {
    return ReadSectionEntry(header, SectionGroupId::Ui, r);
}
inline SectionSpan SystemCodeEntry(const HeaderBytes& header) {
    return ReadSectionEntry(header, SectionGroupId::Boot, kBootSysCode);
}

}  // namespace qirvo::editors
