// Pacing a run to the wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace halcyra::view {

// Paces a run: sleeps so that virtual time advances at `speed` times the wall clock. A speed
// of 0 (or less) means unpaced: wait_until() returns at once. The first call sets the origin.
// Under a debugger the run stops and goes on: restart() sets the origin anew as it goes on,
// so that the time it was stopped is not made up, and cut() ends a wait at once when the
// debugger interrupts it.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    explicit Pacer(double speed);
    // With a clock and a sleep of the caller's, for tests.
    Pacer(double speed, Now now, SleepUntil sleep_until);
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    bool paced() const { return speed_ > 0; }
    double speed() const { return speed_; }
    // Blocks until the wall-clock moment at which virtual time `virtual_us` is due, or until a
    // signal has come (interrupt.h), after which it no longer waits, or until cut().
    void wait_until(double virtual_us);

    // The run goes on at `virtual_us` now: the origin is this moment. Ends a cut().
    void restart(double virtual_us);
    // A new pace from virtual time `virtual_us` on (0: unpaced), the origin this moment.
    void set_speed(double speed, double virtual_us);
    // From any thread: a wait in progress ends at once, and none waits until restart().
    void cut() { cut_ = true; }

private:
    double speed_;
    Now now_;
    SleepUntil sleep_until_;
    std::atomic<bool> cut_{false};
    bool started_ = false;
    Clock::time_point origin_wall_{};
    double origin_virtual_us_ = 0;
};

} // namespace halcyra::view
