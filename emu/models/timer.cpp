#include "models/timer.h"

namespace halcyra::emu {

namespace {
enum : std::uint32_t {
    IR = 0x00,
    TCR = 0x04,
    TC = 0x08,
    PR = 0x0C,
    PC = 0x10,
    MCR = 0x14,
    MR0 = 0x18,
    MR3 = 0x24,
    CTCR = 0x70,
};
} // namespace

std::uint64_t Timer::ticks(Cycles now) const {
    if (!counting()) {
        return pc_ref_;
    }
    // PCLK edges fall on the core cycles that are multiples of the divider.
    return pc_ref_ + ((now >> shift_) - (ref_ >> shift_));
}

std::uint32_t Timer::tc(Cycles now) const {
    return static_cast<std::uint32_t>(tc_ref_ + ticks(now) / (pr_ + 1ULL));
}

std::uint32_t Timer::pc(Cycles now) const {
    return static_cast<std::uint32_t>(ticks(now) % (pr_ + 1ULL));
}

void Timer::settle(Cycles now) {
    cache_valid_ = false;
    tc_ref_ = tc(now);
    pc_ref_ = pc(now);
    ref_ = now;
    shift_ = sc_.pclk_shift(unit_.pclk);
}

void Timer::recache(Cycles now) {
    const std::uint64_t t = ticks(now);
    tc_cache_ = static_cast<std::uint32_t>(tc_ref_ + t / (pr_ + 1ULL));
    const std::uint64_t to_go = (pr_ + 1ULL) - t % (pr_ + 1ULL);
    next_tick_ = ((now >> shift_) + to_go) << shift_;
    tick_cycles_ = (pr_ + 1ULL) << shift_;
    cache_valid_ = true;
}

std::uint32_t Timer::read(std::uint32_t offset, Cycles& now) {
    if (!powered()) {
        return 0; // an unpowered block answers 0
    }
    switch (offset) {
    case TC:
        return counting() ? read_counter(now) : tc(now);
    case TCR:
        return tcr_;
    case PR:
        return pr_;
    case PC:
        return pc(now);
    case MCR:
        return mcr_;
    case CTCR:
        return ctcr_;
    default:
        if (offset >= MR0 && offset <= MR3) {
            return mr_[(offset - MR0) / 4];
        }
        unmodelled(name(), offset, false);
    }
}

void Timer::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        return; // writes to an unpowered block are lost
    }
    settle(now);
    switch (offset) {
    case IR:
        break; // no match or capture flag is ever raised (MCR stays 0), nothing to clear
    case TCR:
        if ((value & ~3u) != 0) {
            throw BusFault(std::string(name()) + " TCR " + hex(value) + ": reserved bits");
        }
        tcr_ = value;
        if ((tcr_ & 2) != 0) {
            tc_ref_ = 0;
            pc_ref_ = 0;
        }
        break;
    case TC:
        tc_ref_ = value;
        break;
    case PR:
        pr_ = value;
        break;
    case PC:
        if (value > pr_) {
            throw BusFault(std::string(name()) + " PC written above PR: not modelled");
        }
        pc_ref_ = value;
        break;
    case MCR:
        if (value != 0) {
            throw BusFault(std::string(name()) + " MCR " + hex(value) +
                           ": match interrupts, resets and stops are not modelled");
        }
        mcr_ = value;
        break;
    case CTCR:
        if ((value & 3) != 0) {
            throw BusFault(std::string(name()) + " CTCR " + hex(value) +
                           ": counter mode (counting CAP edges) is not modelled");
        }
        ctcr_ = value;
        break;
    default:
        if (offset >= MR0 && offset <= MR3) {
            mr_[(offset - MR0) / 4] = value;
            break;
        }
        unmodelled(name(), offset, true);
    }
}

} // namespace halcyra::emu
