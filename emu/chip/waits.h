// Busy-waits: a run of counter reads of one counting timer, with no other peripheral access
// between them, is one wait, published as it ends. Each read lets time run on to the
// counter's next tick, so a wait costs one read per tick; the fast path may skip or serve
// reads (fastpath/), and counts them here as the reads they stand for.
#pragma once

#include <cstdint>

#include "chip/access.h"
#include "chip/chip.h"
#include "chip/events.h"
#include "chip/progress.h"

namespace halcyra::emu {

class Waits final : public BusListener {
public:
    Waits(Events& events, Progress& progress, Chip& chip);
    // The chip was made anew (a reset): its timers are these.
    void attach(Chip& chip) { chip_ = &chip; }

    // A counter read joins the wait on its timer (ending one on another); any other access
    // ends the wait in progress.
    void accessing(const BusAccess& access) override;
    // The read of TIMERn's counter in the wait: its value, time run on to its next tick.
    std::uint32_t read(unsigned n);
    // Reads of the wait in progress so far, and `passes` more that the fast path skipped.
    std::uint64_t reads() const { return reads_; }
    void skipped(std::uint64_t passes) { reads_ += passes; }

    bool waiting() const { return timer_ >= 0; }
    // TIMERn of the wait in progress, or -1.
    int timer() const { return timer_; }
    // After a reset: no wait in progress, and none published.
    void reset() { timer_ = -1; }

private:
    void end();

    Events& events_;
    Progress& progress_;
    Chip* chip_;
    int timer_ = -1;
    Cycles first_read_ = 0, last_read_ = 0;
    std::uint32_t first_tc_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t start_instructions_ = 0; // at the end of the wait before
};

} // namespace halcyra::emu
