/*
 * Checks a firmware image before it is rewritten. It measures the file, lets ParseSectionTable
 * test the header against that length, then reads the block at trailerPosition and requires it to
 * match the given header byte for byte.
 */
#include "editors/image_consistency.h"

#include <algorithm>

#include "editors/file_io.h"

namespace qirvo::editors {

Checked<SectionTable> CheckConsistentImage(std::FILE* image, const HeaderBytes& header) {
    std::optional<uint64_t> length = FileLength(image);
    if (!length) return Problem{"its length cannot be measured"};
    Checked<SectionTable> table = ParseSectionTable(header, *length);
    // A parse failure is passed back unchanged, with its own reason.
    if (!table) return table;
    HeaderBytes copy{};
    if (!ReadAt(image, table->trailerPosition, copy.data(), copy.size()))
        return Problem{"the trailer block cannot be read"};
    // The whole block, as long as HeaderBytes, must match, not only a prefix of it.
    if (!std::equal(copy.begin(), copy.end(), header.begin())) {
        return Problem{"the trailer block at " + std::to_string(table->trailerPosition) +
                       " does not repeat the header"};
    }
    return table;
}

}  // namespace qirvo::editors
