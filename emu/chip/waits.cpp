#include "chip/waits.h"

namespace halcyra::emu {

Waits::Waits(Events& events, Progress& progress, Chip& chip)
    : events_(events), progress_(progress), chip_(&chip) {}

void Waits::accessing(const BusAccess& access) {
    if (!access.counter) {
        if (timer_ >= 0) {
            end();
        }
        return;
    }
    const auto n = static_cast<int>(*access.region.timer);
    if (timer_ != n) {
        if (timer_ >= 0) {
            end();
        }
        timer_ = n;
        first_read_ = progress_.cycles;
        reads_ = 0;
    }
}

std::uint32_t Waits::read(unsigned n) {
    const bool first = reads_++ == 0;
    last_read_ = progress_.cycles;
    const std::uint32_t tc = chip_->timers[n].read_counter(progress_.cycles);
    progress_.clamp_to_bound();
    if (first) {
        first_tc_ = tc;
        // What the chip did up to now is published before the wait is announced.
        chip_->advance(progress_.cycles);
        events_.wait_begin(first_read_, n);
    }
    return tc;
}

void Waits::end() {
    const int n = timer_;
    timer_ = -1;
    if (reads_ < 2) {
        return;
    }
    Wait w;
    w.timer = static_cast<unsigned>(n);
    w.start = first_read_;
    w.first_value = first_tc_;
    // Counted on the counter's position, which does not wrap, rather than on the two values
    // read: a wait may last longer than 2^32 ticks. Nothing touches the timer during a wait
    // (any other access ends it), so its reference holds from the first read to the last.
    const Timer& t = chip_->timers[w.timer];
    const std::uint64_t per_tick = t.counter().prescale() + 1ULL;
    w.ticks = static_cast<std::uint64_t>(t.counter().position(last_read_) / per_tick -
                                         t.counter().position(first_read_) / per_tick);
    w.tick_rate = t.tick_rate();
    w.instructions = progress_.instructions - start_instructions_;
    start_instructions_ = progress_.instructions;
    events_.wait_end(w);
}

} // namespace halcyra::emu
