// A firmware header whose UI count is above the ten UI slots (a file that is no firmware image)
// is worked on with its ten slots only, so nothing past them is ever read as a section entry.
#pragma once

#include <cstdint>

namespace qirvo {

struct UiEditSession;

// When the session's header gives more UI resources than the header has slots, its count
// becomes the number of slots; a new image written from the session then carries that count.
// Returns the count the header gave.
uint32_t LimitUiCountToSlots(UiEditSession& session);

}  // namespace qirvo
