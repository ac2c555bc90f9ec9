// wait() of the board, the shipped source, against TIMER3 in RAM. A second thread plays the
// timer: it advances the counter while the timer is enabled.
#include "lpc1768/peripherals.h"
#include "mbed.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace halcyra::test;

// Advances TC by `step` per iteration while TCR enables it, and counts what it added.
class TimerThread {
public:
    explicit TimerThread(std::uint32_t step = 1) : step_(step), thread_([this] { run(); }) {}
    ~TimerThread() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t advanced() const { return advanced_; }

private:
    void run() {
        while (!stop_) {
            lpc1768::Timer& t = ram().ticker;
            if ((t.TCR & lpc1768::timer::tcr_enable) != 0) {
                t.TC = t.TC + step_;
                advanced_ += step_;
            }
        }
    }
    const std::uint32_t step_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> advanced_{0};
    std::thread thread_;
};

class Ticker : public ::testing::Test {
protected:
    void SetUp() override { reset_ram(); }
};

TEST_F(Ticker, RunsTimer3AtOneMegahertzFromThe24MHzPeripheralClock) {
    ram().sc.PCLKSEL1 = 0xFFFFFFFF; // other peripherals' dividers must survive
    wait(0.0f);                     // sets the timer up and returns at once
    EXPECT_NE(ram().sc.PCONP & lpc1768::sc::pconp_timer3, 0u) << "TIMER3 is off after reset";
    EXPECT_EQ(ram().sc.PCLKSEL1, 0xFFFFFFFFu & ~(3u << 14)) << "CCLK / 4";
    EXPECT_EQ(ram().ticker.PR, 23u) << "24 MHz / (PR + 1) = 1 MHz";
    EXPECT_EQ(ram().ticker.CTCR, 0u);
    EXPECT_EQ(ram().ticker.MCR, 0u) << "a match reset would end the free run";
    EXPECT_EQ(ram().ticker.TCR, lpc1768::timer::tcr_enable);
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

TEST_F(Ticker, WaitsTheWholeLengthFromItsOwnCall) {
    wait(0.0f);
    ram().ticker.TC = 5000;
    TimerThread timer;
    wait(0.01f);
    const std::uint32_t elapsed = ram().ticker.TC - 5000u;
    EXPECT_GE(elapsed, 10'000u);
}

TEST_F(Ticker, StaysExactAcrossTheCountersWrap) {
    wait(0.0f);
    const std::uint32_t start = 0xFFFFFFFFu - 3000;
    ram().ticker.TC = start;
    TimerThread timer;
    wait(0.01f);
    const std::uint32_t now = ram().ticker.TC;
    EXPECT_LT(now, start) << "the counter wrapped during the wait";
    EXPECT_GE(static_cast<std::uint32_t>(now - start), 10'000u)
        << "a wait that ends after the wrap must not return early";
}

TEST_F(Ticker, WaitsLongerThanTheCounterInSpans) {
    // 5,000 s is more than 2^32 us: the counter wraps once and a bit.
    wait(0.0f);
    ram().ticker.TC = 0x12345678;
    TimerThread timer(1u << 16);
    lpc1768::ticker_wait_us(5'000'000'000);
    EXPECT_GE(timer.advanced(), 5'000'000'000u);
}

} // namespace
