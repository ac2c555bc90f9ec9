// - Fast-forward: a proven loop's passes depend on the counter's value alone, so the pass that
//   leaves it, or the last before the bound, is worked out at the next read, and time and
//   counts move there at once; that read returns what that pass would read.
// - Served reads: a proven loop that cannot be worked out runs pass by pass, each read made
//   from the block hook into a RAM page swapped for the timer's first page, until another
//   block runs (not under a debugger, which may stop a pass half-way).
#include "fastpath/fastpath.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chip/chip.h"
#include "chip/core.h"
#include "chip/debugger.h"
#include "chip/options.h"
#include "chip/progress.h"
#include "chip/waits.h"
#include "fastpath/poll_loop.h"

namespace halcyra::emu {

namespace {
constexpr std::uint64_t reads_before_a_loop = 8;
constexpr std::uint32_t tc_offset = offset_of(Timer::Register::TC);
} // namespace

struct FastPath::State {
    State(Core& c, const Debugger& d, Waits& w, Progress& p, Chip& ch, const MachineOptions& o,
          bool& s)
        : core(c), debugger(d), waits(w), progress(p), chip(&ch), options(o), serving(s) {}

    Core& core;
    const Debugger& debugger;
    Waits& waits;
    Progress& progress;
    Chip* chip;
    const MachineOptions& options;
    bool& serving;

    // The loop proven in the wait in progress.
    std::optional<thumb::PollLoop> loop;
    unsigned timer = 0;
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    // Served reads: pending from the next pass on, or active (the page swapped).
    bool active = false;
    std::vector<std::uint32_t> page;
    // What was found of each block seen polling: a proven loop, or not one.
    std::unordered_map<std::uint64_t, std::optional<thumb::PollLoop>> verdicts;
    std::uint64_t served = 0;
    std::uint64_t skipped = 0;

    void consider(unsigned n);
    void fast_forward(Timer& t);
    void serve(std::uint64_t at, std::uint32_t bytes);
    void stop_serving();
};

FastPath::FastPath(Core& core, const Debugger& debugger, Waits& waits, Progress& progress,
                   Chip& chip, const MachineOptions& options)
    : s_(std::make_unique<State>(core, debugger, waits, progress, chip, options, serving_)) {}

FastPath::~FastPath() = default;

void FastPath::attach(Chip& chip) {
    s_->chip = &chip;
}

void FastPath::enter_block(std::uint64_t address, std::uint32_t size) {
    s_->serve(address, size);
}

void FastPath::counter_read(unsigned n, std::uint64_t nth) {
    State& s = *s_;
    if (nth == reads_before_a_loop && s.options.fast_poll) {
        s.consider(n);
    } else if (nth > reads_before_a_loop && s.loop && s.timer == n &&
               s.core.block_address() == s.address && s.core.block_size() == s.size && !serving_) {
        s.fast_forward(s.chip->timers[n]);
    }
}

void FastPath::accessing(const BusAccess& access) {
    if (!access.counter || *access.region.timer != s_->timer) {
        s_->loop.reset(); // the wait it was proven in has ended
    }
}

void FastPath::stop_serving() {
    s_->stop_serving();
}

void FastPath::forget_loops() {
    s_->verdicts.clear();
}

void FastPath::code_changed() {
    forget_loops();
    s_->loop.reset();
    // The page is mapped back at the next block (serve), outside the store being made now.
    s_->address = ~std::uint64_t{0};
}

void FastPath::reset() {
    s_->loop.reset();
}

std::uint64_t FastPath::served_reads() const {
    return s_->served;
}

std::uint64_t FastPath::skipped_reads() const {
    return s_->skipped;
}

void FastPath::State::consider(unsigned n) {
    const std::uint64_t at = core.block_address();
    const std::uint32_t bytes = core.block_size();
    const std::uint64_t key = (at << 16) | bytes;
    auto verdict = verdicts.find(key);
    if (verdict == verdicts.end()) {
        verdict =
            verdicts
                .emplace(key,
                         thumb::PollLoop::analyse(core.code(static_cast<std::uint32_t>(at), bytes),
                                                  static_cast<std::uint32_t>(at)))
                .first;
    }
    const std::optional<thumb::PollLoop>& proven = verdict->second;
    if (!proven) {
        return;
    }
    // The load must read this counter, and a debugger must have nothing to stop at in it.
    const thumb::Registers regs = core.core_registers();
    const std::uint32_t counter = timer_region(n).base + tc_offset;
    if (regs[proven->base()] + proven->offset() != counter || debugger.stops_in(at, bytes)) {
        return;
    }
    loop = proven;
    timer = n;
    address = at;
    size = bytes;
    if (!options.fast_forward && !options.debug) {
        serving = true; // served from the next pass on
    }
}

void FastPath::State::fast_forward(Timer& t) {
    if (debugger.stops_in(core.block_address(), core.block_size()) ||
        debugger.watches(timer_region(timer).base + tc_offset, 4)) {
        // A breakpoint set, or a step begun, since the loop was proven (the run stopped in
        // between), or a watchpoint on the counter it reads: its passes run one by one.
        loop.reset();
        return;
    }
    const thumb::Registers regs = core.core_registers();
    const Cycles length = core.block_count();
    const auto ticks_a_pass = static_cast<std::uint32_t>(1 + length / t.counter().tick_cycles());
    const std::uint32_t first = t.tc(progress.cycles);
    const std::optional<thumb::PollLoop::Exit> exit = loop->exit(regs, first, ticks_a_pass);
    if (!exit || (exit->never && progress.until == ~Cycles{0})) {
        // Not worked out: the passes run one by one, their reads served by the block hook.
        loop.reset();
        if (!options.debug) {
            serving = true;
        }
        return;
    }
    // Pass j (this one is 0) reads at t_j = T_1 + (j - 1) D + L for j >= 1, where T_1 is the
    // tick after this read, D the ticks between two reads and L the pass's length in cycles.
    const Cycles t1_tick = t.counter().next_tick(progress.cycles);
    const Cycles stride = ticks_a_pass * t.counter().tick_cycles();
    // The first pass that would not run before the bound.
    std::uint64_t bound_pass = 1;
    if (progress.until > t1_tick + length) {
        bound_pass = 1 + (progress.until - t1_tick - length + stride - 1) / stride;
    }
    const std::uint64_t pass = exit->never ? bound_pass - 1 : std::min(exit->pass, bound_pass - 1);
    if (pass == 0) {
        loop.reset(); // this very read leaves, or the bound comes right after it
        return;
    }
    progress.cycles = t1_tick + (pass - 1) * stride + length;
    progress.instructions += pass * length;
    waits.skipped(pass);
    skipped += pass;
    loop.reset();
}

void FastPath::State::serve(std::uint64_t at, std::uint32_t bytes) {
    if (at != address || bytes != size || waits.timer() != static_cast<int>(timer) ||
        core.stop() != Stop::none) {
        stop_serving();
        return;
    }
    if (!active) {
        page.assign(Core::page_size / 4, 0);
        core.map_page_over(timer_region(timer).base, page.data());
        active = true;
    }
    // what the MMIO read in this pass of the block would do
    ++served;
    page[tc_offset / 4] = waits.read(timer);
}

void FastPath::State::stop_serving() {
    if (active) {
        core.restore_page(timer_region(timer).base);
    }
    active = false;
    serving = false;
}

} // namespace halcyra::emu
