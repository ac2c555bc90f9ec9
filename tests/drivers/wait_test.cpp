// wait() of the board, the shipped source, against TIMER3 in RAM. A testing clock plays the
// timer: the counter moves only when the wait reads it, so every wait takes an exact,
// repeatable number of ticks.
#include "lpc1768/peripherals.h"
#include "mbed.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

using namespace halcyra::test;
using lpc1768::host::Word;

// TIMER3's counter as a testing clock. Each read of TC shows the count, and every
// `reads_per_step`-th read then moves it on by `step` ticks; nothing else moves it, and it
// holds still while the timer is off. A wait's length is the count shown by its last read,
// the one that ended it, minus the count shown by its first.
class TestClock : public lpc1768::host::Bus {
public:
    TestClock(std::uint32_t start, std::uint32_t step, std::uint32_t reads_per_step)
        : count_(start), step_(step), reads_per_step_(reads_per_step) {
        lpc1768::host::bus = this;
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    ~TestClock() override { lpc1768::host::bus = nullptr; }

    std::uint32_t read(const Word& word, std::uint32_t stored) override {
        if (&word != &ram().ticker.TC) {
            return stored;
        }
        if (++reads_ > read_limit) {
            throw std::runtime_error("the wait is still polling TIMER3");
        }
        if (reads_ == 1) {
            first_ = ticks_;
        }
        last_ = ticks_;
        shown_ = count_;
        const bool running = (ram().sc.PCONP & lpc1768::sc::pconp_timer3) != 0 &&
                             ram().ticker.TCR.read().contains(lpc1768::timer::tcr_enable);
        if (running && reads_ % reads_per_step_ == 0) {
            count_ += step_;
            ticks_ += step_;
        }
        return shown_;
    }
    void write(const Word& word, std::uint32_t value) override {
        if (&word == &ram().ticker.TC) {
            count_ = value;
        }
    }

    // The next read starts a new wait.
    void next_wait() { reads_ = 0; }
    // Ticks between the wait's first and last read, counted past any wrap.
    std::uint64_t waited() const { return last_ - first_; }
    // The count the last read showed.
    std::uint32_t shown() const { return shown_; }

private:
    static constexpr std::uint64_t read_limit = 10'000'000;
    std::uint32_t count_, shown_ = 0;
    const std::uint32_t step_, reads_per_step_;
    std::uint64_t reads_ = 0, ticks_ = 0, first_ = 0, last_ = 0;
};

class Ticker : public ::testing::Test {
protected:
    void SetUp() override { reset_ram(); }
};

TEST_F(Ticker, RunsTimer3AtOneMegahertzFromItsPeripheralClock) {
    // TIMER3's divider is SystemInit's; the ticker leaves every divider alone.
    ram().sc.PCLKSEL0 = 0xFFFFFFFF;
    ram().sc.PCLKSEL1 = 0xFFFFFFFF;
    wait(0.0f); // sets the timer up and returns at once
    EXPECT_NE(ram().sc.PCONP & lpc1768::sc::pconp_timer3, 0u) << "TIMER3 is off after reset";
    EXPECT_EQ(ram().sc.PCLKSEL0, 0xFFFFFFFFu);
    EXPECT_EQ(ram().sc.PCLKSEL1, 0xFFFFFFFFu);
    EXPECT_EQ(ram().ticker.PR, 23u) << "24 MHz / (PR + 1) = 1 MHz";
    EXPECT_EQ(ram().ticker.CTCR, 0u) << "timer mode";
    EXPECT_EQ(ram().ticker.MCR.word, 0u) << "a match reset would end the free run";
    EXPECT_EQ(ram().ticker.TCR.word, 1u) << "enabled, out of reset";
}

TEST_F(Ticker, SetsTheTimerUpWhenUnpoweredWhateverItsRegistersRead) {
    // An unpowered block's registers mean nothing: an enable bit seen there must not be
    // taken for a running timer.
    ram().ticker.TCR = lpc1768::timer::tcr_enable;
    ram().ticker.PR = 7;
    wait(0.0f);
    EXPECT_NE(ram().sc.PCONP & lpc1768::sc::pconp_timer3, 0u);
    EXPECT_EQ(ram().ticker.PR, 23u);
}

// A wait of N microseconds ends on the first read of the counter that shows at least N ticks
// since its first read: with a counter that moves one tick at a time that is exactly N, not
// one tick more or less, wherever the counter starts.
TEST_F(Ticker, EndsOnTheFirstReadThatShowsTheWholeLength) {
    struct Case {
        const char* what;
        float seconds;
        std::uint32_t start, step, reads_per_step;
        std::uint64_t ticks;
    };
    const Case cases[] = {
        {"a sweep step", 0.1f, 5000, 1, 1, 100'000},
        {"a pattern step", 0.5f, 5000, 1, 1, 500'000},
        {"each count read four times, as a fast poll sees it", 0.01f, 5000, 1, 4, 10'000},
        {"across the wrap", 0.01f, 0xFFFFFFFFu - 3000, 1, 1, 10'000},
        {"ending on the wrap, at count 0", 0.01f, 0xFFFFFFFFu - 9999, 1, 1, 10'000},
        {"one tick over the wrap", 1e-6f, 0xFFFFFFFFu, 1, 1, 1},
        {"one tick over the wrap, each count read twice", 1e-6f, 0xFFFFFFFFu, 1, 2, 1},
        {"nothing to wait", 0.0f, 1234, 1, 1, 0},
        {"7812.5 us, an exact half, rounded up", 1.0f / 128, 0, 1, 1, 7813},
        // Longer than the counter: spans of 2^31, each measured from the end of the last.
        {"8192 s, in steps that meet every span's end", 8192.0f, 7, 1u << 16, 1, 8'192'000'000},
        // A counter jumping 100,003 ticks a read overshoots each span's end; the wait still
        // ends at the first read at or past the whole length (49,999 jumps), not at the sum
        // of the spans' overshoots (50,001).
        {"5000 s, in steps that overshoot the spans' ends", 5000.0f, 0x12345678, 100'003, 1,
         49'999 * 100'003ull},
    };
    for (const Case& c : cases) {
        reset_ram();
        wait(0.0f); // the ticker set up and running
        ram().ticker.TC = c.start;
        TestClock clock(c.start, c.step, c.reads_per_step);
        wait(c.seconds);
        EXPECT_EQ(clock.waited(), c.ticks) << c.what;
        EXPECT_EQ(clock.shown(), static_cast<std::uint32_t>(c.start + c.ticks)) << c.what;
    }
}

TEST_F(Ticker, MeasuresFromItsOwnCallNotFromTheLastWaitsEnd) {
    wait(0.0f);
    TestClock clock(100, 1, 1);
    wait(0.001f);
    EXPECT_EQ(clock.shown(), 1100u);
    // Time passes between the waits, as a step's own work takes it.
    ram().ticker.TC = 50'000;
    clock.next_wait();
    wait(0.002f);
    EXPECT_EQ(clock.waited(), 2000u);
    EXPECT_EQ(clock.shown(), 52'000u);
}

} // namespace
