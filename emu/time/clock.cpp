/*
 * Converts between core cycles and femtoseconds in integer arithmetic. set_frequency() starts a
 * segment at the time fs() gives for its first cycle and keeps just one predecessor; fs() picks
 * whichever of the two holds the cycle, while cycle_at() works from the last alone.
 */
#include "time/clock.h"

#include <numeric>
#include <stdexcept>

namespace halcyra::emu {

std::uint64_t nanoseconds(Femtos fs) {
    const Femtos whole = fs / 1'000'000, rest = fs % 1'000'000;
    // 1,500,000 fs and 2,500,000 fs both give 2 ns.
    const bool up = rest > 500'000 || (rest == 500'000 && (whole & 1) != 0);
    return static_cast<std::uint64_t>(whole) + (up ? 1 : 0);
}

std::uint64_t picoseconds(Femtos fs) {
    return static_cast<std::uint64_t>((fs + 500) / 1000);
}

double seconds(Femtos fs) {
    return static_cast<double>(fs) / 1e15;
}

double microseconds(Femtos fs) {
    return static_cast<double>(fs) / 1e9;
}

Frequency Frequency::divided(std::uint64_t by) const {
    Frequency f{num, den * by};
    // Lowest terms keep the denominator small, which the product in fs() relies on: 288,000,000/1
    // divided by 4 becomes 72,000,000/1.
    const std::uint64_t g = std::gcd(f.num, f.den);
    if (g > 1) {
        f.num /= g;
        f.den /= g;
    }
    return f;
}

bool Frequency::operator==(const Frequency& other) const {
    // Cross-multiplied in 128 bits, so 6/4 equals 3/2 without reducing either.
    return static_cast<Femtos>(num) * other.den == static_cast<Femtos>(other.num) * den;
}

Clock::Clock(Frequency core) : last_{0, 0, core} {}

void Clock::set_frequency(Cycles at, Frequency core) {
    if (core.num == 0) {
        throw std::invalid_argument("the core clock cannot stop");
    }
    if (at < last_.start) {
        throw std::invalid_argument("clock change before the previous one");
    }
    if (last_.core == core) {
        return;
    }
    // No cycle has run at the replaced frequency, so the segment's start and time stand and
    // before_ stays.
    if (at == last_.start) {
        last_.core = core;
        return;
    }
    // fs(at) must run while last_ is still the old segment, so that time continues unbroken across
    // the change.
    const Segment next{at, fs(at), core};
    before_ = last_;
    last_ = next;
    ++generation_;
}

Femtos Clock::fs(Cycles c) const {
    const Segment* s = &last_;
    if (c < last_.start) {
        if (!before_ || c < before_->start) {
            throw std::logic_error("the time of a core cycle before the last two clock changes");
        }
        s = &*before_;
    }
    // A run lasts at most ten years (below 2^58 cycles at any clock the part can run); with
    // 2^50 fs per second and a denominator below 2^16 the product stays below 2^128.
    const Femtos elapsed = Femtos(c - s->start) * fs_per_second * s->core.den;
    // Half the divisor rounds to nearest.
    return s->start_fs + (elapsed + s->core.num / 2) / s->core.num;
}

Cycles Clock::cycle_at(Femtos at) const {
    const Segment& last = last_;
    if (at <= last.start_fs) {
        return last.start;
    }
    const Femtos end = static_cast<Femtos>(~Cycles{0}) - last.start;
    const Femtos after = at - last.start_fs;
    // Compared in whole seconds first, because the product below could overflow for a distant
    // time.
    if (after / fs_per_second > end / last.core.num * last.core.den) {
        return ~Cycles{0}; // beyond what 64 bits of cycles count: never
    }
    const Femtos unit = Femtos(fs_per_second) * last.core.den;
    // Rounds up: at 2 Hz, 0.6 s into the segment is 1.2 cycles and gives cycle 2. The cap below
    // catches what the coarser test in seconds lets through.
    const Femtos cycles = (after * last.core.num + unit - 1) / unit;
    return last.start + static_cast<Cycles>(cycles < end ? cycles : end);
}

} // namespace halcyra::emu
