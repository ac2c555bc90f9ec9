// Busy-waits. A read of a counting timer's counter lets time run on to its next tick, so a
// wait costs one read per tick; a run of such reads with no other peripheral access between
// them is one wait, published as it ends.
//
// Two shortcuts, each giving exactly what the reads one by one give (the reads, their virtual
// times and values, the instruction counts); --no-fast-poll turns both off.
//
// - Fast-forward: once the reads keep coming from one translated block that has been proven a
//   pure poll loop (thumb::PollLoop: one load from the counter, register arithmetic, a branch
//   back, nothing kept from one pass to the next), every pass is a function of the counter's
//   value alone. The pass that leaves the loop, or the last one before the run's bound, is
//   worked out at the next read, and time and counts move there at once: that read returns
//   what that pass would read, and the block then leaves the loop as that pass would.
// - Served reads: a proven loop whose exit cannot be worked out still runs pass by pass, but
//   its reads are served from the block hook instead of the slow MMIO callback: the timer's
//   first page is swapped for a RAM page, and before each pass the hook does what the MMIO
//   read would have done at the same virtual time and puts the value where the load finds it.
//   The first other block swaps the MMIO page back. (Not under a debugger, which may stop a
//   pass half-way.)
#include <unicorn/unicorn.h>

#include "chip/layer.h"
#include "chip/machine.h"
#include "chip/mapped.h"

namespace halcyra::emu {

namespace {
constexpr std::uint32_t reads_before_a_loop = 8;
constexpr std::uint32_t tc_offset = offset_of(Timer::Register::TC);
} // namespace

bool Machine::counter_read(const Mapped& mapped, std::uint32_t offset, unsigned size,
                           std::uint64_t& value) {
    if (mapped.timer < 0 || offset != tc_offset || size != 4 || stop_ != Stop::none) {
        return false;
    }
    Timer& timer = chip_->timers[static_cast<std::size_t>(mapped.timer)];
    if (!timer.counting()) {
        return false;
    }
    if (wait_timer_ != mapped.timer) {
        if (wait_timer_ >= 0) {
            end_wait();
        }
        chip_->sc.other_access();
        wait_timer_ = mapped.timer;
        first_read_ = cycles_;
        reads_ = 0;
        accessed_ |= 1u << mapped.index;
    }
    ++reads_;
    if (reads_ == reads_before_a_loop && options_.fast_poll) {
        consider_fast_poll(mapped.timer);
    } else if (reads_ > reads_before_a_loop && fast_loop_ && fast_timer_ == mapped.timer &&
               block_address_ == fast_address_ && block_size_ == fast_size_ && fast_ == Fast::off) {
        fast_forward(timer);
    }
    const bool first = reads_ == 1;
    value = timer.read_counter(cycles_);
    clamp_to_bound();
    last_tc_ = static_cast<std::uint32_t>(value);
    if (first) {
        first_tc_ = last_tc_;
        // What the chip did up to now is published before the wait is announced.
        chip_->advance(cycles_);
        const layer::Scope in(layer::outputs);
        for (Observer* o : observers_) {
            o->wait_begin(first_read_, static_cast<unsigned>(mapped.timer));
        }
    }
    return true;
}

void Machine::end_wait() {
    const int timer = wait_timer_;
    wait_timer_ = -1;
    fast_loop_.reset();
    if (reads_ < 2 || timer < 0) {
        return;
    }
    Wait w;
    w.timer = static_cast<unsigned>(timer);
    w.start = first_read_;
    w.first_value = first_tc_;
    w.ticks = last_tc_ - first_tc_;
    w.tick_rate = chip_->timers[static_cast<std::size_t>(timer)].tick_rate();
    w.instructions = instructions_ - wait_start_instructions_;
    wait_start_instructions_ = instructions_;
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->wait_end(w);
    }
}

void Machine::consider_fast_poll(int timer) {
    const std::uint64_t key = (block_address_ << 16) | block_size_;
    auto verdict = poll_verdicts_.find(key);
    if (verdict == poll_verdicts_.end()) {
        verdict =
            poll_verdicts_
                .emplace(key, thumb::PollLoop::analyse(
                                  code(static_cast<std::uint32_t>(block_address_), block_size_),
                                  static_cast<std::uint32_t>(block_address_)))
                .first;
    }
    const std::optional<thumb::PollLoop>& loop = verdict->second;
    if (!loop) {
        return;
    }
    // The load must read this counter, and a debugger must have nothing to stop at in it.
    const thumb::Registers regs = core_registers();
    const std::uint32_t counter = timer_region(static_cast<unsigned>(timer)).base + tc_offset;
    if (regs[loop->base()] + loop->offset() != counter || debugger_stops_in_block()) {
        return;
    }
    fast_loop_ = loop;
    fast_timer_ = timer;
    fast_address_ = block_address_;
    fast_size_ = block_size_;
    if (!options_.fast_forward && !options_.debug) {
        fast_ = Fast::pending; // served from the next pass on
    }
}

// Whether a debugger may stop in the block being run: a single step, or a breakpoint in it.
bool Machine::debugger_stops_in_block() const {
    if (!options_.debug) {
        return false;
    }
    const auto bp = breakpoints_.lower_bound(static_cast<std::uint32_t>(block_address_));
    return stepping_ || (bp != breakpoints_.end() && *bp < block_address_ + block_size_);
}

void Machine::fast_forward(Timer& timer) {
    if (debugger_stops_in_block()) {
        // A breakpoint set, or a step begun, since the loop was proven (the run stopped in
        // between): its passes run one by one.
        fast_loop_.reset();
        return;
    }
    const thumb::Registers regs = core_registers();
    const auto ticks_a_pass =
        static_cast<std::uint32_t>(1 + block_count_ / timer.counter().tick_cycles());
    const std::uint32_t first = timer.tc(cycles_);
    const std::optional<thumb::PollLoop::Exit> exit = fast_loop_->exit(regs, first, ticks_a_pass);
    if (!exit || (exit->never && until_ == ~Cycles{0})) {
        // Not worked out: the passes run one by one, their reads served by the block hook.
        fast_loop_.reset();
        if (!options_.debug) {
            fast_ = Fast::pending;
        }
        return;
    }
    // Pass j (this one is 0) reads at t_j = T_1 + (j - 1) D + L for j >= 1, where T_1 is the
    // tick after this read, D the ticks between two reads and L the pass's length in cycles.
    const Cycles length = block_count_;
    const Cycles t1_tick = timer.counter().next_tick(cycles_);
    const Cycles stride = ticks_a_pass * timer.counter().tick_cycles();
    // The first pass that would not run before the bound.
    std::uint64_t bound_pass = 1;
    if (until_ > t1_tick + length) {
        bound_pass = 1 + (until_ - t1_tick - length + stride - 1) / stride;
    }
    const std::uint64_t pass = exit->never ? bound_pass - 1 : std::min(exit->pass, bound_pass - 1);
    if (pass == 0) {
        fast_loop_.reset(); // this very read leaves, or the bound comes right after it
        return;
    }
    cycles_ = t1_tick + (pass - 1) * stride + length;
    instructions_ += pass * length;
    reads_ += pass;
    skipped_polls_ += pass;
    fast_loop_.reset();
}

void Machine::fast_poll_block(std::uint64_t address, std::uint32_t size) {
    if (address != fast_address_ || size != fast_size_ || wait_timer_ != fast_timer_ ||
        stop_ != Stop::none) {
        fast_poll_off();
        return;
    }
    if (fast_ == Fast::pending) {
        map_counter_page(fast_timer_, true);
        fast_ = Fast::active;
    }
    // what the MMIO read in this pass of the block would do
    ++reads_;
    ++fast_polls_;
    Timer& timer = chip_->timers[static_cast<std::size_t>(fast_timer_)];
    fast_page_[tc_offset / 4] = timer.read_counter(cycles_);
    clamp_to_bound();
    last_tc_ = fast_page_[tc_offset / 4];
}

void Machine::fast_poll_off() {
    if (fast_ == Fast::active) {
        map_counter_page(fast_timer_, false);
    }
    fast_ = Fast::off;
}

} // namespace halcyra::emu
