#include "halcyra/view/pacer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "halcyra/view/interrupt.h"

namespace halcyra::view {

Pacer::Pacer(double speed)
    : Pacer(
          speed, [] { return Clock::now(); },
          [this](Clock::time_point t) {
              // In slices, so that Ctrl-C or a debugger's interrupt ends a slowly paced step at
              // once, not at its end.
              constexpr auto slice = std::chrono::milliseconds(20);
              for (auto now = Clock::now(); now < t && !interrupted() && !cut_;
                   now = Clock::now()) {
                  std::this_thread::sleep_until(std::min(t, now + slice));
              }
          }) {}

Pacer::Pacer(double speed, Now now, SleepUntil sleep_until)
    : speed_(speed > 0 ? speed : 0), now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

void Pacer::restart(double virtual_us) {
    cut_ = false;
    if (paced()) {
        started_ = true;
        origin_wall_ = now_();
        origin_virtual_us_ = virtual_us;
    }
}

void Pacer::set_speed(double speed, double virtual_us) {
    speed_ = speed > 0 ? speed : 0;
    started_ = false;
    restart(virtual_us);
}

void Pacer::wait_until(double virtual_us) {
    if (!paced() || interrupted() || cut_) {
        return; // unpaced, the run is ending or the debugger has stopped it: nothing to wait for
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
