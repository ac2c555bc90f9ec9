/*
 * Converts between core cycles and femtoseconds over a list of clock segments that keeps each
 * change from cycle 0 on. set_frequency() appends in ascending order of start, fs() searches the
 * list backwards, and cycle_at() uses the newest segment alone.
 */
#include "timebase.h"

#include <numeric>
#include <stdexcept>

namespace halcyra::emu {

using u128 = unsigned __int128;

Frequency Frequency::divided(std::uint64_t by) const {
    Frequency f{num, den * by};
    const std::uint64_t g = std::gcd(f.num, f.den);
    if (g > 1) {
        f.num /= g;
        f.den /= g;
    }
    return f;
}

bool Frequency::operator==(const Frequency& other) const {
    return u128(num) * other.den == u128(other.num) * den;
}

Timebase::Timebase(Frequency core) {
    segments_.push_back({0, 0, core});
}

void Timebase::set_frequency(Cycles at, Frequency core) {
    if (core.num == 0) {
        throw std::invalid_argument("the core clock cannot stop");
    }
    Segment& last = segments_.back();
    if (at < last.start) {
        throw std::invalid_argument("clock change before the previous one");
    }
    if (last.core == core) {
        return;
    }
    // A second change at the same cycle overwrites the first, so no segment is empty.
    if (at == last.start) {
        last.core = core;
        return;
    }
    // The start time is worked out before the push, under the frequency that held up to this
    // cycle.
    segments_.push_back({at, fs(at), core});
}

Femtos Timebase::fs(Cycles c) const {
    auto it = segments_.end() - 1;
    // The first segment starts at cycle 0, so the subtraction below cannot wrap.
    while (it != segments_.begin() && it->start > c) {
        --it;
    }
    const u128 elapsed = u128(c - it->start) * fs_per_second * it->core.den;
    return it->start_fs + static_cast<Femtos>((elapsed + it->core.num / 2) / it->core.num);
}

Cycles Timebase::cycle_at(Femtos at) const {
    const Segment& last = segments_.back();
    if (at <= last.start_fs) {
        return last.start;
    }
    const u128 scaled = u128(at - last.start_fs) * last.core.num;
    const u128 unit = u128(fs_per_second) * last.core.den;
    // Rounds up to the first cycle not before the time: at 3 Hz, 0.5 s is 1.5 cycles and gives 2.
    return last.start + static_cast<Cycles>((scaled + unit - 1) / unit);
}

} // namespace halcyra::emu
