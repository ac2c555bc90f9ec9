// Busy-waits: runs of counter reads of one counting timer, published as waits, and the two
// shortcuts that give exactly what the reads one by one give (polls.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chip/chip.h"
#include "chip/core.h"
#include "chip/debugger.h"
#include "chip/events.h"
#include "chip/memory_map.h"
#include "chip/options.h"
#include "chip/poll_loop.h"
#include "chip/progress.h"

namespace halcyra::emu {

class Polls {
public:
    Polls(Core& core, const Debugger& debugger, Events& events, Progress& progress, Chip& chip,
          const MachineOptions& options);
    // The chip was made anew (a reset): its timers are these.
    void attach(Chip& chip) { chip_ = &chip; }

    // A read of `region` at `offset`: when it reads a counting timer's counter, it is part of
    // a wait on that timer (which ends a wait on another), and the result is the timer, whose
    // read_counter serves it.
    std::optional<unsigned> join_wait(const Region& region, std::uint32_t offset, unsigned size);
    // The counter's value, time run on to its next tick (or further, fast-forwarded).
    std::uint32_t read_counter(unsigned n);
    // Whether a wait is in progress, and its end: any other peripheral access ends it.
    bool waiting() const { return wait_timer_ >= 0; }
    void end_wait();

    // Whether the block hook serves the counter reads of a proven loop, and its part in each
    // block entered while it does.
    bool serving() const { return fast_ != Fast::off; }
    void serve(std::uint64_t address, std::uint32_t size);
    void stop_serving();
    // The code changed, or a breakpoint was set: what was proven of loops no longer holds.
    void forget_loops() { verdicts_.clear(); }
    // The code changed: the loop of the wait in progress is no longer proven either (its
    // passes run one by one from here), and its reads are no longer served.
    void code_changed();
    // After a reset: no wait in progress.
    void reset();

    std::uint64_t fast_polls() const { return fast_polls_; }
    std::uint64_t skipped_polls() const { return skipped_polls_; }

private:
    void consider_fast_poll(unsigned n);
    void fast_forward(Timer& timer);
    Timer& timer(unsigned n) { return chip_->timers[n]; }

    Core& core_;
    const Debugger& debugger_;
    Events& events_;
    Progress& progress_;
    Chip* chip_;
    const MachineOptions& options_;

    // The run of counter reads in progress (a busy-wait).
    int wait_timer_ = -1;
    Cycles first_read_ = 0, last_read_ = 0;
    std::uint32_t first_tc_ = 0, last_tc_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t wait_start_instructions_ = 0;
    // Fast counter polls: the timer's first 1 KiB page swapped for RAM holding TC while one
    // verified block runs in a loop.
    enum class Fast { off, pending, active } fast_ = Fast::off;
    unsigned fast_timer_ = 0;
    std::uint64_t fast_address_ = 0;
    std::uint32_t fast_size_ = 0;
    std::optional<thumb::PollLoop> fast_loop_;
    std::vector<std::uint32_t> fast_page_;
    // What was found of each block seen polling: a proven loop, or not one.
    std::unordered_map<std::uint64_t, std::optional<thumb::PollLoop>> verdicts_;
    std::uint64_t fast_polls_ = 0;
    std::uint64_t skipped_polls_ = 0;
};

} // namespace halcyra::emu
