// The counter TIMER0 to TIMER3 and PWM1 are built on. PCLK edges fall on the core cycles that
// are multiples of the PCLKSEL divider (CCLK/1, /2, /4 or /8); the prescale counter PC counts
// them from 0 to PR, and the timer counter TC advances each time PC wraps, so TC counts at
// PCLK / (PR + 1) and wraps from 0xFFFFFFFF to 0.
//
// The counter is a function of virtual time, never stepped: TC and PC follow from the core
// cycle and a reference point (their values at one PCLK edge). Nothing is done tick by tick.
#pragma once

#include <cstdint>

#include "time/clock.h"

namespace halcyra::emu {

class CounterCore {
public:
    std::uint32_t tc(Cycles now) const;
    std::uint32_t pc(Cycles now) const;
    // TC and PC become these at `now` (a write, or the counter reset). PC must not be above PR.
    void set(Cycles now, std::uint32_t tc, std::uint32_t pc);
    std::uint32_t prescale() const { return pr_; }
    // PR written: TC and PC keep their values. PC must not be above the new PR.
    void set_prescale(Cycles now, std::uint32_t pr);

    // Counting starts or stops at `now`, keeping TC and PC.
    void run(Cycles now, bool running);
    bool running() const { return running_; }
    // The PCLK divider, as a shift of the core clock, changes at `now`.
    void set_shift(Cycles now, unsigned shift);
    unsigned shift() const { return shift_; }

    // Core cycles per TC tick.
    Cycles tick_cycles() const { return (pr_ + 1ULL) << shift_; }
    // The position: PCLK edges counted since TC and PC were both 0, TC * (PR + 1) + PC, not
    // wrapped. In 128 bits, as (2^32 - 1) * 2^32 + PC does not fit 64.
    unsigned __int128 position(Cycles now) const;
    void set_position(Cycles now, unsigned __int128 position);
    // The core cycle at which a running counter reaches `position` (at or after now), or the
    // largest cycle when that lies beyond what 64 bits of cycles count.
    Cycles cycle_of(unsigned __int128 position) const;
    // The core cycle of the first TC increment after `now` (running).
    Cycles next_tick(Cycles now) const;

private:
    std::uint64_t counted(Cycles now) const; // PC at the reference plus the edges since
    unsigned shift_ = 2;                     // CCLK/4 at reset
    std::uint32_t pr_ = 0;
    bool running_ = false;
    std::uint64_t edge_ = 0;   // the PCLK edge (cycle >> shift) of the reference
    std::uint32_t tc_ref_ = 0; // TC at the reference
    std::uint32_t pc_ref_ = 0; // PC at the reference
};

} // namespace halcyra::emu
