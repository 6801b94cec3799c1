// The bounded waits for a player that changes its mode: a number of attempts, each after a pause;
// and the optional limit of the waits for a busy player.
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

// A wait for a player that answers "not ready" goes on for as long as the player asks, unless
// the caller set a limit (the command line may): true when `limitMs` (0: none) has passed since
// `startTick`.
inline bool WaitLimitReached(Clock& clock, uint32_t startTick, uint32_t limitMs) {
    return limitMs != 0 && static_cast<uint32_t>(clock.TickCount() - startTick) >= limitMs;
}

}  // namespace qirvo
