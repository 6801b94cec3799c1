// Time as the device code sees it: a millisecond tick count and a sleep. The programs use the
// real clock; tests use FakeClock, whose sleeps advance virtual time at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace qirvo {

class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(uint32_t ms) = 0;
    // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
    virtual uint32_t TickCount() = 0;
};

class RealClock final : public Clock {
public:
    void Sleep(uint32_t ms) override;
    uint32_t TickCount() override;
};

// Virtual time: Sleep returns at once after moving the time forward. Safe to share between
// threads (a worker sleeping while a test thread reads the time).
class FakeClock final : public Clock {
public:
    explicit FakeClock(uint64_t startMs = 0) : now_(startMs) {}
    void Sleep(uint32_t ms) override { now_ += ms; }
    uint32_t TickCount() override { return static_cast<uint32_t>(now_.load()); }
    void Advance(uint64_t ms) { now_ += ms; }
    uint64_t NowMs() const { return now_.load(); }

private:
    std::atomic<uint64_t> now_;
};

}  // namespace qirvo
