/*
 * Real time for Clock: the sleep blocks the calling thread, and the tick reads the steady clock in
 * milliseconds, cut to 32 bits.
 */
#include "common/clock.h"

#include <chrono>
#include <thread>

namespace qirvo {

void RealClock::Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t RealClock::TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace qirvo
