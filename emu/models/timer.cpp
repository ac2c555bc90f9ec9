#include "models/timer.h"

namespace halcyra::emu {

Timer::Timer(const char* name, Pclk pclk, SysCtl& sc, unsigned pconp_bit)
    : name_(name), pclk_(pclk), sc_(sc), pconp_bit_(pconp_bit) {
    core_.set_shift(0, sc_.pclk_shift(pclk_));
    sc_.listen(this);
}

void Timer::changing(Cycles now) {
    cache_valid_ = false;
    core_.run(now, counting());
}

void Timer::changed(Cycles now) {
    core_.set_shift(now, sc_.pclk_shift(pclk_));
    core_.run(now, counting());
}

std::uint32_t Timer::read_counter(Cycles& now) {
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
        return 0; // an unpowered block answers 0
    }
    switch (static_cast<Register>(offset)) {
    case Register::TC:
        return core_.tc(now);
    case Register::TCR:
        return tcr_;
    case Register::PR:
        return core_.prescale();
    case Register::PC:
        return core_.pc(now);
    case Register::MCR:
        return mcr_;
    case Register::CTCR:
        return ctcr_;
    case Register::IR:
        return 0; // no match or capture flag is ever raised
    default:
        if (offset >= offset_of(Register::MR0) && offset <= offset_of(Register::MR3)) {
            return mr_[(offset - offset_of(Register::MR0)) / 4];
        }
        unmodelled(name(), offset, false);
    }
}

std::uint32_t Timer::read(std::uint32_t offset, Cycles& now) {
    if (offset == offset_of(Register::TC) && counting()) {
        return read_counter(now);
    }
    return peek(offset, now);
}

void Timer::write_tcr(std::uint32_t value, Cycles now) {
    if ((value & ~(tcr_enable | tcr_reset)) != 0) {
        throw BusFault(std::string(name()) + " TCR " + hex(value) + ": reserved bits");
    }
    core_.run(now, false);
    tcr_ = value;
    if ((tcr_ & tcr_reset) != 0) {
        core_.set(now, 0, 0); // held at 0 while the reset bit is set
    }
    core_.run(now, counting());
}

void Timer::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        return; // writes to an unpowered block are lost
    }
    cache_valid_ = false;
    switch (static_cast<Register>(offset)) {
    case Register::IR:
        break; // no match or capture flag is ever raised (MCR stays 0), nothing to clear
    case Register::TCR:
        write_tcr(value, now);
        break;
    case Register::TC:
        core_.set(now, value, core_.pc(now));
        break;
    case Register::PR:
        if (core_.pc(now) > value) {
            throw BusFault(std::string(name()) + " PR written below the prescale counter PC: "
                                                 "not modelled");
        }
        core_.set_prescale(now, value);
        break;
    case Register::PC:
        if (value > core_.prescale()) {
            throw BusFault(std::string(name()) + " PC written above PR: not modelled");
        }
        core_.set(now, core_.tc(now), value);
        break;
    case Register::MCR:
        if (value != 0) {
            throw BusFault(std::string(name()) + " MCR " + hex(value) +
                           ": match interrupts, resets and stops are not modelled");
        }
        mcr_ = value;
        break;
    case Register::CTCR:
        if ((value & 3) != 0) {
            throw BusFault(std::string(name()) + " CTCR " + hex(value) +
                           ": counter mode (counting CAP edges) is not modelled");
        }
        ctcr_ = value;
        break;
    default:
        if (offset >= offset_of(Register::MR0) && offset <= offset_of(Register::MR3)) {
            mr_[(offset - offset_of(Register::MR0)) / 4] = value;
            break;
        }
        unmodelled(name(), offset, true);
    }
}

} // namespace halcyra::emu
