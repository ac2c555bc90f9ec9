// Virtual time: core cycles are the unit the machine counts in; the time base turns them into
// femtoseconds since reset, following every change of the core clock.
#pragma once

#include <cstdint>
#include <vector>

namespace halcyra::emu {

using Cycles = std::uint64_t;
using Femtos = std::uint64_t; // 2^64 fs is about 5.1 hours of virtual time

inline constexpr Femtos fs_per_second = 1'000'000'000'000'000ULL;
inline constexpr Femtos fs_per_us = 1'000'000'000ULL;

// A clock frequency as an exact fraction, in Hz.
struct Frequency {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    double hz() const { return static_cast<double>(num) / static_cast<double>(den); }
    double mhz() const { return hz() / 1e6; }
    Frequency divided(std::uint64_t by) const;
    bool operator==(const Frequency& other) const;
};

class Timebase {
public:
    explicit Timebase(Frequency core);
    // The core runs at `core` from cycle `at` on (at must not lie before the last change).
    void set_frequency(Cycles at, Frequency core);
    Frequency frequency() const { return segments_.back().core; }
    Femtos fs(Cycles c) const;
    double us(Cycles c) const { return static_cast<double>(fs(c)) / 1e9; }
    // The first cycle at or after `at` (only for times after the last clock change).
    Cycles cycle_at(Femtos at) const;
    // Counts clock changes so that users can recompute what they derived from the clock.
    unsigned generation() const { return static_cast<unsigned>(segments_.size()); }

private:
    struct Segment {
        Cycles start = 0;
        Femtos start_fs = 0;
        Frequency core;
    };
    std::vector<Segment> segments_;
};

} // namespace halcyra::emu
