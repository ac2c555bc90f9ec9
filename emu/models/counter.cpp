/*
 * Rests on counted(), the prescale count at the reference plus the PCLK edges since; TC and PC
 * come from its quotient and remainder by PR + 1. Changes of prescale, run state or shift read
 * both under the old settings, then store them as the new reference, so `now` must not precede the
 * reference edge.
 */
#include "models/counter.h"

namespace halcyra::emu {

std::uint64_t CounterCore::counted(Cycles now) const {
    const std::uint64_t edges = running_ ? (now >> shift_) - edge_ : 0;
    return pc_ref_ + edges;
}

std::uint32_t CounterCore::tc(Cycles now) const {
    // With PR 3, reference TC 5 and 9 counted, TC is 7 and PC 1. 1ULL keeps PR 0xFFFFFFFF from
    // giving a zero divisor.
    return static_cast<std::uint32_t>(tc_ref_ + counted(now) / (pr_ + 1ULL));
}

std::uint32_t CounterCore::pc(Cycles now) const {
    return static_cast<std::uint32_t>(counted(now) % (pr_ + 1ULL));
}

void CounterCore::set(Cycles now, std::uint32_t tc, std::uint32_t pc) {
    tc_ref_ = tc;
    pc_ref_ = pc;
    edge_ = now >> shift_;
}

void CounterCore::set_prescale(Cycles now, std::uint32_t pr) {
    const std::uint32_t t = tc(now), p = this->pc(now);
    pr_ = pr;
    set(now, t, p);
}

void CounterCore::run(Cycles now, bool running) {
    const std::uint32_t t = tc(now), p = pc(now);
    running_ = running;
    set(now, t, p);
}

void CounterCore::set_shift(Cycles now, unsigned shift) {
    const std::uint32_t t = tc(now), p = pc(now);
    // Must precede set(), which stores the edge in units of the new shift.
    shift_ = shift;
    set(now, t, p);
}

unsigned __int128 CounterCore::position(Cycles now) const {
    return static_cast<unsigned __int128>(tc_ref_) * (pr_ + 1ULL) + counted(now);
}

void CounterCore::set_position(Cycles now, unsigned __int128 position) {
    set(now, static_cast<std::uint32_t>(position / (pr_ + 1ULL)),
        static_cast<std::uint32_t>(position % (pr_ + 1ULL)));
}

Cycles CounterCore::cycle_of(unsigned __int128 position) const {
    const unsigned __int128 reference =
        static_cast<unsigned __int128>(tc_ref_) * (pr_ + 1ULL) + pc_ref_;
    if (position < reference) {
        // before the reference: the counter passed it already (a period's start, say)
        return static_cast<Cycles>(edge_ - static_cast<std::uint64_t>(reference - position))
               << shift_;
    }
    const unsigned __int128 edge = edge_ + (position - reference);
    const unsigned __int128 limit = ~Cycles{0} >> shift_;
    return edge > limit ? ~Cycles{0} : static_cast<Cycles>(edge) << shift_;
}

Cycles CounterCore::next_tick(Cycles now) const {
    const std::uint64_t done = counted(now) / (pr_ + 1ULL);
    // With reference PC 2 at edge 10 and PR 3, the first tick falls on edge 12.
    const std::uint64_t edge = edge_ + ((done + 1) * (pr_ + 1ULL) - pc_ref_);
    return edge << shift_;
}

} // namespace halcyra::emu
