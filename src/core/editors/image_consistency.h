// What a rewrite of an existing firmware image relies on, checked before anything is written.
#pragma once

#include <cstdio>
#include <string>

#include "common/result.h"
#include "editors/image_header_fields.h"

namespace qirvo::editors {

// The header and section table as the image reader checks them (the magic, a length that is a
// multiple of 16384, L + 16384 equal to the length, every count within its slots, every entry in
// use inside the section data between the header and the trailer block, the boot programs within
// their limits) and a trailer block at L that begins with the header's copy: the section table,
// or a readable reason. `header` holds the first 512 bytes of `image`.
Checked<SectionTable> CheckConsistentImage(std::FILE* image, const HeaderBytes& header);

}  // namespace qirvo::editors
