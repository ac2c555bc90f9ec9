// Pacing a run to the wall clock.
#pragma once

#include <chrono>
#include <functional>

namespace halcyra::view {

// Paces a run: sleeps so that virtual time advances at `speed` times the wall clock. A speed
// of 0 (or less) means unpaced: wait_until() returns at once. The first call sets the origin.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    explicit Pacer(double speed);
    // With a clock and a sleep of the caller's, for tests.
    Pacer(double speed, Now now, SleepUntil sleep_until);

    bool paced() const { return speed_ > 0; }
    // Blocks until the wall-clock moment at which virtual time `virtual_us` is due, or until a
    // signal has come (interrupt.h), after which it no longer waits.
    void wait_until(double virtual_us);

private:
    double speed_;
    Now now_;
    SleepUntil sleep_until_;
    bool started_ = false;
    Clock::time_point origin_wall_{};
    double origin_virtual_us_ = 0;
};

} // namespace halcyra::view
