#include "halcyra/view/pacer.h"

#include <thread>
#include <utility>

namespace halcyra::view {

Pacer::Pacer(double speed)
    : Pacer(
          speed, [] { return Clock::now(); },
          [](Clock::time_point t) { std::this_thread::sleep_until(t); }) {}

Pacer::Pacer(double speed, Now now, SleepUntil sleep_until)
    : speed_(speed > 0 ? speed : 0), now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

void Pacer::wait_until(double virtual_us) {
    if (!paced()) {
        return;
    }
    if (!started_) {
        started_ = true;
        origin_wall_ = now_();
        origin_virtual_us_ = virtual_us;
        return;
    }
    const std::chrono::duration<double, std::micro> ahead((virtual_us - origin_virtual_us_) /
                                                          speed_);
    // A due time past what the clock holds (some 292 years of nanoseconds from its epoch) is
    // never reached: it is the clock's end, not a number wrapped round into the past.
    const std::chrono::duration<double, std::micro> room = Clock::time_point::max() - origin_wall_;
    const auto due = ahead.count() < room.count() - 1e6
                         ? origin_wall_ + std::chrono::duration_cast<Clock::duration>(ahead)
                         : Clock::time_point::max();
    if (due > now_()) {
        sleep_until_(due);
    }
}

} // namespace halcyra::view
