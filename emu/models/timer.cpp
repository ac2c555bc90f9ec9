/*
 * Models a timer's registers over a counter core that is asked for its value at a given cycle.
 * Reads go through peek, except a read of TC while counting, which takes a cached path that also
 * moves time forward. Register writes and clock or power changes drop that cache, since it holds
 * for one count and one tick rate.
 */
#include "models/timer.h"

namespace halcyra::emu {

using R = Timer::Register;

Timer::Timer(const char* name, Pclk pclk, SysCtl& sc, unsigned pconp_bit)
    : regs_(rows_, name, name), pclk_(pclk), sc_(sc), pconp_bit_(pconp_bit) {
    core_.set_shift(0, sc_.pclk_shift(pclk_));
    sc_.listen(this);
}

// Has to run before the new clock or power state is in force: counting() and the core's shift must
// still be the old ones here.
void Timer::changing(Cycles now) {
    cache_valid_ = false;
    core_.run(now, counting());
}

void Timer::changed(Cycles now) {
    core_.set_shift(now, sc_.pclk_shift(pclk_));
    core_.run(now, counting());
}

std::uint32_t Timer::read_counter(Cycles& now) {
    // The cache reaches one tick either side of next_tick_. With 4-cycle ticks and next_tick_ at
    // 100, cycles 96 to 99 give the cached count, 100 to 103 add one, and others ask the core
    // again.
    if (!cache_valid_ || now < next_tick_ - tick_cycles_ || now >= next_tick_ + tick_cycles_) {
        tc_cache_ = core_.tc(now);
        next_tick_ = core_.next_tick(now);
        tick_cycles_ = core_.tick_cycles();
        cache_valid_ = true;
    } else if (now >= next_tick_) {
        ++tc_cache_; // the usual case in a busy-wait: one tick since the last read
        next_tick_ += tick_cycles_;
    }
    now = next_tick_;
    return tc_cache_;
}

std::uint32_t Timer::peek(std::uint32_t offset, Cycles now) const {
    if (!powered()) {
        regs_.at(offset, false); // an unmodelled register faults all the same
        return 0;                // an unpowered block answers 0
    }
    const R r = regs_.for_read(offset);
    switch (r) {
    case R::TC:
        return core_.tc(now);
    case R::PR:
        return core_.prescale();
    case R::PC:
        return core_.pc(now);
    default:
        return regs_[r];
    }
}

std::uint32_t Timer::read(std::uint32_t offset, Cycles& now) {
    if (offset == offset_of(R::TC) && counting()) {
        return read_counter(now);
    }
    return peek(offset, now);
}

void Timer::write_tcr(const Regs::Write& w, Cycles now) {
    core_.run(now, false);
    regs_.store(w);
    if ((w.word & tcr_reset) != 0) {
        core_.set(now, 0, 0); // held at 0 while the reset bit is set
    }
    // Uses the TCR just stored; with both bits set counting() is false, so the count stays
    // stopped.
    core_.run(now, counting());
}

void Timer::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        regs_.at(offset, true);
        return; // writes to an unpowered block are lost
    }
    cache_valid_ = false;
    const Regs::Write w = regs_.for_write(offset, value);
    switch (w.reg) {
    case R::TCR:
        write_tcr(w, now);
        break;
    case R::TC:
        core_.set(now, w.word, core_.pc(now));
        break;
    case R::PR:
        // PC may equal PR but not pass it: with PC at 7, PR 7 is accepted and PR 6 faults.
        if (core_.pc(now) > w.word) {
            throw BusFault(std::string(name()) + " PR written below the prescale counter PC: "
                                                 "not modelled");
        }
        core_.set_prescale(now, w.word);
        break;
    case R::PC:
        if (w.word > core_.prescale()) {
            throw BusFault(std::string(name()) + " PC written above PR: not modelled");
        }
        core_.set(now, core_.tc(now), w.word);
        break;
    default:
        regs_.store(w); // IR (nothing to clear), MCR (only 0), MR0 to MR3, CTCR
    }
}

} // namespace halcyra::emu
