// Virtual time: cycles to femtoseconds across clock changes, exactly, for years, in constant
// memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "models/sysctl.h"
#include "time/clock.h"

using namespace halcyra::emu;

TEST(Clock, ConvertsAcrossClockChangesExactlyForYears) {
    Clock t(SysCtl::irc);
    EXPECT_EQ(t.fs(4'000'000), fs_per_second);
    t.set_frequency(4'000'000, Frequency{96'000'000, 1});
    EXPECT_EQ(t.fs(4'000'000 + 96'000'000), 2 * Femtos{fs_per_second});
    EXPECT_EQ(t.fs(2'000'000), fs_per_second / 2); // the segment before the change is kept
    EXPECT_EQ(t.cycle_at(2 * Femtos{fs_per_second}), 100'000'000u);
    // A year at 96 MHz, to the core cycle: 2^64 femtoseconds (5.1 hours) are long past.
    const Cycles year = 4'000'000 + 96'000'000ULL * 365 * 86'400;
    EXPECT_EQ(t.fs(year), Femtos{fs_per_second} * (1 + 365 * 86'400));
    EXPECT_EQ(t.cycle_at(t.fs(year)), year);
    EXPECT_EQ(t.ns(year + 1), (1 + 365ULL * 86'400) * 1'000'000'000ULL + 10); // 10.4 ns
}

// An image may change its clock millions of times a second; the clock keeps the segment in
// force and the one before it (the present of a run stopped inside the block that made the
// change), and converts them exactly however many came before.
TEST(Clock, KeepsTheLastTwoSegmentsHoweverOftenTheClockChanges) {
    Clock t(SysCtl::irc); // 250 ns a cycle
    const Frequency f100{100'000'000, 1}, f50{50'000'000, 1};
    constexpr Cycles first = 4'000'000, every = 1000;
    constexpr std::uint64_t changes = 1'000'000;
    for (std::uint64_t n = 0; n < changes; ++n) {
        t.set_frequency(first + n * every, n % 2 == 0 ? f100 : f50);
    }
    // A second at 4 MHz, then half the segments at 10 ns a cycle and half at 20 ns.
    const Cycles last = first + (changes - 1) * every;
    const Femtos at_last = Femtos{fs_per_second} + (changes / 2) * every * 10'000'000ULL +
                           (changes / 2 - 1) * every * 20'000'000ULL;
    EXPECT_EQ(t.fs(last), at_last);
    EXPECT_EQ(t.fs(last + 7), at_last + 7 * 20'000'000ULL); // 50 MHz in force
    EXPECT_EQ(t.fs(last - 3), at_last - 3 * 10'000'000ULL); // the segment before: 100 MHz
    EXPECT_EQ(t.cycle_at(at_last + 7 * 20'000'000ULL), last + 7);
    EXPECT_EQ(t.generation(), 1 + changes);
    EXPECT_EQ(t.frequency(), f50);
    // Older cycles are never converted; asked for, they fail loudly rather than come out wrong.
    EXPECT_THROW((void)t.fs(last - every - 1), std::logic_error);
}

TEST(Clock, NanosecondsRoundHalfToEven) {
    EXPECT_EQ(nanoseconds(1'500'000), 2u);
    EXPECT_EQ(nanoseconds(2'500'000), 2u);
    EXPECT_EQ(nanoseconds(2'500'001), 3u);
    EXPECT_EQ(nanoseconds(2'499'999), 2u);
    EXPECT_EQ(picoseconds(1'500), 2u);
}
