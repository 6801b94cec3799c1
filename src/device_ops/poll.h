// The bounded waits for a player that changes its mode: a number of attempts, each after a pause.
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace qirvo {

// Up to `attempts` times: sleep `pauseMs`, then try. True at the first try that succeeds.
template <typename Try>
bool PollAttempts(Clock& clock, int attempts, uint32_t pauseMs, Try attempt) {
    for (int i = 0; i < attempts; ++i) {
        clock.Sleep(pauseMs);
        if (attempt()) return true;
    }
    return false;
}

}  // namespace qirvo
