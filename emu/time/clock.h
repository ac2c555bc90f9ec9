// Virtual time. Core cycles are the unit the machine counts in; the clock turns them into
// femtoseconds since reset, following every change of the core clock. Femtoseconds are held
// in 128 bits, so time never runs out; every conversion is made from the cycle count itself,
// so no error builds up however long a run goes on.
//
// The clock keeps only what converts the cycles still to come, in constant memory however
// often the image changes its clock: the segment in force, and the one before it. A block is
// charged as it is entered, so a change the image makes in a block lies at the block's end;
// a run that stops inside that block gives back the cycles it did not run, and its present
// then lies before the change, in the previous segment. Every other conversion is of the
// present or of an event as it is published, never before the last change but one.
#pragma once

#include <cstdint>
#include <optional>

namespace halcyra::emu {

using Cycles = std::uint64_t;
using Femtos = unsigned __int128;

inline constexpr std::uint64_t fs_per_second = 1'000'000'000'000'000ULL;
inline constexpr std::uint64_t fs_per_us = 1'000'000'000ULL;

// Whole nanoseconds, rounded to nearest with ties to even (as a printed double would be).
std::uint64_t nanoseconds(Femtos fs);
// Whole picoseconds, rounded half up.
std::uint64_t picoseconds(Femtos fs);
double seconds(Femtos fs);
double microseconds(Femtos fs);

// A clock frequency as an exact fraction, in Hz.
struct Frequency {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    double hz() const { return static_cast<double>(num) / static_cast<double>(den); }
    double mhz() const { return hz() / 1e6; }
    Frequency divided(std::uint64_t by) const;
    bool operator==(const Frequency& other) const;
};

class Clock {
public:
    explicit Clock(Frequency core);
    // The core runs at `core` from cycle `at` on (at must not lie before the last change).
    void set_frequency(Cycles at, Frequency core);
    Frequency frequency() const { return last_.core; }
    // The time of cycle `c`, which must not lie before the last change but one.
    Femtos fs(Cycles c) const;
    std::uint64_t ns(Cycles c) const { return nanoseconds(fs(c)); }
    double us(Cycles c) const { return microseconds(fs(c)); }
    // The first cycle at or after `at` (only for times after the last clock change).
    Cycles cycle_at(Femtos at) const;
    // Counts clock changes so that users can recompute what they derived from the clock.
    unsigned generation() const { return generation_; }

private:
    struct Segment {
        Cycles start = 0;
        Femtos start_fs = 0;
        Frequency core;
    };
    Segment last_;                  // in force
    std::optional<Segment> before_; // the one before it, until the next change
    unsigned generation_ = 1;
};

} // namespace halcyra::emu
