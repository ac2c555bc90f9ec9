// Where a run stands: the core cycles and instructions so far, the bound it may not pass, and
// why it stopped. The components that move time (the core charging its blocks, a read letting
// time run on to a tick, the fast path skipping passes) share one of these.
#pragma once

#include <cstdint>

#include "models/peripheral.h"
#include "time/clock.h"

namespace halcyra::emu {

// Why a run ended.
enum class Stop {
    none,
    bound,       // the virtual time the run was given is up
    requested,   // the host asked (request_stop)
    fault,       // the image did what the chip cannot or the model does not do
    halted,      // the core stopped for good (WFI with interrupts off, a branch to itself)
    lockup,      // the core locked up: a fault in the HardFault handler (or at its priority)
    breakpoint,  // a debugger's breakpoint
    step,        // a debugger's single step is done
    watchpoint,  // a debugger's watchpoint was hit
    interrupted, // interrupt() was called
    // Not the end of a run: the core stopped at an instruction boundary to take an exception
    // or return from one, which the machine does (chip/exceptions.*) before it runs on.
    exception,
};

// Whether the core goes no further from a stop: the run is over for good.
constexpr bool final_stop(Stop s) {
    return s == Stop::fault || s == Stop::halted || s == Stop::lockup;
}

struct Progress {
    static constexpr Femtos forever = ~Femtos{0};

    Cycles cycles = 0;
    std::uint64_t instructions = 0;
    Femtos until_fs = forever;
    Cycles until = ~Cycles{0}; // the bound as a core cycle, at the present clock

    // The bound is a time: its cycle follows the clock, and is worked out again when the
    // clock changes. It is the last core cycle at or before that time: a run never passes
    // its bound, and one that ends on it ends at the cycle that reaches it.
    void bound(Femtos until_time, const Clock& clock) {
        until_fs = until_time;
        until = until_time == forever ? ~Cycles{0} : clock.cycle_at(until_time + 1) - 1;
    }
    // A read that let time run on (to a counter's next tick, or to a UART character's start)
    // does not take it past the bound: the run ends there, to the cycle.
    void clamp_to_bound() {
        if (cycles > until) {
            cycles = until;
        }
    }
};

// The bound's cycle follows the clock: the system control block, which moves the clock, tells
// it of every change it may make.
class BoundFollowsClock final : public ChangeListener {
public:
    BoundFollowsClock(Progress& progress, const Clock& clock)
        : progress_(progress), clock_(clock) {}
    void changing(Cycles /*now*/) override { generation_ = clock_.generation(); }
    void changed(Cycles /*now*/) override {
        if (clock_.generation() != generation_) {
            progress_.bound(progress_.until_fs, clock_);
        }
    }

private:
    Progress& progress_;
    const Clock& clock_;
    unsigned generation_ = 0;
};

} // namespace halcyra::emu
