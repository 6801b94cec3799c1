/*
 * Clamps the session header's UI count to kMaxUiResources in place and returns the count the
 * header first gave.
 */
#include "editors/ui_count_limit.h"

#include "editors/ui_resource.h"

namespace qirvo {

uint32_t LimitUiCountToSlots(UiEditSession& session) {
    const uint32_t given = editors::UiCount(session.header);
    if (given > kMaxUiResources) StoreLe32(session.header.data() + kHdrUiGroup, kMaxUiResources);
    return given;
}

}  // namespace qirvo
