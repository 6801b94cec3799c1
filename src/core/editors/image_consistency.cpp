#include "editors/image_consistency.h"

#include <algorithm>

#include "editors/file_io.h"

namespace qirvo::editors {

bool CheckConsistentImage(std::FILE* image, const HeaderBytes& header, SectionTable& table,
                          std::string& reason) {
    int64_t length = FileLength(image);
    if (length < 0) {
        reason = "its length cannot be measured";
        return false;
    }
    if (!ParseSectionTable(header, static_cast<uint64_t>(length), table, reason)) return false;
    HeaderBytes copy{};
    if (!ReadAt(image, table.trailerPosition, copy.data(), copy.size())) {
        reason = "the trailer block cannot be read";
        return false;
    }
    if (!std::equal(copy.begin(), copy.end(), header.begin())) {
        reason = "the trailer block at " + std::to_string(table.trailerPosition) +
                 " does not repeat the header";
        return false;
    }
    return true;
}

}  // namespace qirvo::editors
