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
#include "chip/polls.h"

#include <algorithm>

namespace halcyra::emu {

namespace {
constexpr std::uint32_t reads_before_a_loop = 8;
constexpr std::uint32_t tc_offset = offset_of(Timer::Register::TC);
} // namespace

Polls::Polls(Core& core, const Debugger& debugger, Events& events, Progress& progress, Chip& chip,
             const MachineOptions& options)
    : core_(core), debugger_(debugger), events_(events), progress_(progress), chip_(&chip),
      options_(options) {}

std::optional<unsigned> Polls::join_wait(const Region& region, std::uint32_t offset,
                                         unsigned size) {
    if (!region.timer || offset != tc_offset || size != 4 || core_.stop() != Stop::none ||
        !timer(*region.timer).counting()) {
        return std::nullopt;
    }
    const unsigned n = *region.timer;
    if (wait_timer_ != static_cast<int>(n)) {
        if (wait_timer_ >= 0) {
            end_wait();
        }
        chip_->sc.other_access();
        wait_timer_ = static_cast<int>(n);
        first_read_ = progress_.cycles;
        reads_ = 0;
    }
    return n;
}

std::uint32_t Polls::read_counter(unsigned n) {
    Timer& t = timer(n);
    ++reads_;
    if (reads_ == reads_before_a_loop && options_.fast_poll) {
        consider_fast_poll(n);
    } else if (reads_ > reads_before_a_loop && fast_loop_ && fast_timer_ == n &&
               core_.block_address() == fast_address_ && core_.block_size() == fast_size_ &&
               fast_ == Fast::off) {
        fast_forward(t);
    }
    const bool first = reads_ == 1;
    last_read_ = progress_.cycles;
    last_tc_ = t.read_counter(progress_.cycles);
    progress_.clamp_to_bound();
    if (first) {
        first_tc_ = last_tc_;
        // What the chip did up to now is published before the wait is announced.
        chip_->advance(progress_.cycles);
        events_.wait_begin(first_read_, n);
    }
    return last_tc_;
}

void Polls::end_wait() {
    const int n = wait_timer_;
    wait_timer_ = -1;
    fast_loop_.reset();
    if (reads_ < 2 || n < 0) {
        return;
    }
    Wait w;
    w.timer = static_cast<unsigned>(n);
    w.start = first_read_;
    w.first_value = first_tc_;
    // Counted on the counter's position, which does not wrap, rather than on the two values
    // read: a wait may last longer than 2^32 ticks. Nothing touches the timer during a wait
    // (any other access ends it), so its reference holds from the first read to the last.
    const CounterCore& counter = timer(w.timer).counter();
    const std::uint64_t per_tick = counter.prescale() + 1ULL;
    w.ticks = static_cast<std::uint64_t>(counter.position(last_read_) / per_tick -
                                         counter.position(first_read_) / per_tick);
    w.tick_rate = timer(w.timer).tick_rate();
    w.instructions = progress_.instructions - wait_start_instructions_;
    wait_start_instructions_ = progress_.instructions;
    events_.wait_end(w);
}

void Polls::consider_fast_poll(unsigned n) {
    const std::uint64_t address = core_.block_address();
    const std::uint32_t size = core_.block_size();
    const std::uint64_t key = (address << 16) | size;
    auto verdict = verdicts_.find(key);
    if (verdict == verdicts_.end()) {
        verdict = verdicts_
                      .emplace(key, thumb::PollLoop::analyse(
                                        core_.code(static_cast<std::uint32_t>(address), size),
                                        static_cast<std::uint32_t>(address)))
                      .first;
    }
    const std::optional<thumb::PollLoop>& loop = verdict->second;
    if (!loop) {
        return;
    }
    // The load must read this counter, and a debugger must have nothing to stop at in it.
    const thumb::Registers regs = core_.core_registers();
    const std::uint32_t counter = timer_region(n).base + tc_offset;
    if (regs[loop->base()] + loop->offset() != counter || debugger_.stops_in(address, size)) {
        return;
    }
    fast_loop_ = loop;
    fast_timer_ = n;
    fast_address_ = address;
    fast_size_ = size;
    if (!options_.fast_forward && !options_.debug) {
        fast_ = Fast::pending; // served from the next pass on
    }
}

void Polls::fast_forward(Timer& t) {
    if (debugger_.stops_in(core_.block_address(), core_.block_size()) ||
        debugger_.watches(timer_region(fast_timer_).base + tc_offset, 4)) {
        // A breakpoint set, or a step begun, since the loop was proven (the run stopped in
        // between), or a watchpoint on the counter it reads: its passes run one by one.
        fast_loop_.reset();
        return;
    }
    const thumb::Registers regs = core_.core_registers();
    const Cycles length = core_.block_count();
    const auto ticks_a_pass = static_cast<std::uint32_t>(1 + length / t.counter().tick_cycles());
    const std::uint32_t first = t.tc(progress_.cycles);
    const std::optional<thumb::PollLoop::Exit> exit = fast_loop_->exit(regs, first, ticks_a_pass);
    if (!exit || (exit->never && progress_.until == ~Cycles{0})) {
        // Not worked out: the passes run one by one, their reads served by the block hook.
        fast_loop_.reset();
        if (!options_.debug) {
            fast_ = Fast::pending;
        }
        return;
    }
    // Pass j (this one is 0) reads at t_j = T_1 + (j - 1) D + L for j >= 1, where T_1 is the
    // tick after this read, D the ticks between two reads and L the pass's length in cycles.
    const Cycles t1_tick = t.counter().next_tick(progress_.cycles);
    const Cycles stride = ticks_a_pass * t.counter().tick_cycles();
    // The first pass that would not run before the bound.
    std::uint64_t bound_pass = 1;
    if (progress_.until > t1_tick + length) {
        bound_pass = 1 + (progress_.until - t1_tick - length + stride - 1) / stride;
    }
    const std::uint64_t pass = exit->never ? bound_pass - 1 : std::min(exit->pass, bound_pass - 1);
    if (pass == 0) {
        fast_loop_.reset(); // this very read leaves, or the bound comes right after it
        return;
    }
    progress_.cycles = t1_tick + (pass - 1) * stride + length;
    progress_.instructions += pass * length;
    reads_ += pass;
    skipped_polls_ += pass;
    fast_loop_.reset();
}

void Polls::serve(std::uint64_t address, std::uint32_t size) {
    if (address != fast_address_ || size != fast_size_ ||
        wait_timer_ != static_cast<int>(fast_timer_) || core_.stop() != Stop::none) {
        stop_serving();
        return;
    }
    if (fast_ == Fast::pending) {
        fast_page_.assign(Core::page_size / 4, 0);
        core_.map_page_over(timer_region(fast_timer_).base, fast_page_.data());
        fast_ = Fast::active;
    }
    // what the MMIO read in this pass of the block would do
    ++reads_;
    ++fast_polls_;
    last_read_ = progress_.cycles;
    fast_page_[tc_offset / 4] = timer(fast_timer_).read_counter(progress_.cycles);
    progress_.clamp_to_bound();
    last_tc_ = fast_page_[tc_offset / 4];
}

void Polls::code_changed() {
    forget_loops();
    fast_loop_.reset();
    // The page is mapped back at the next block (serve), outside the store being made now.
    fast_address_ = ~std::uint64_t{0};
}

void Polls::stop_serving() {
    if (fast_ == Fast::active) {
        core_.restore_page(timer_region(fast_timer_).base);
    }
    fast_ = Fast::off;
}

void Polls::reset() {
    wait_timer_ = -1;
    fast_loop_.reset();
}

} // namespace halcyra::emu
