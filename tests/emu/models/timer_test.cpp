// TIMER0 to TIMER3: counting, the prescaler, power, and a counter read that lets time run on.
#include <gtest/gtest.h>

#include <cstdint>

#include "models.h"
#include "models/timer.h"

using namespace models_test;

namespace {
using T = Timer::Register;
Timer timer3(Clocks& c) {
    return Timer("TIMER3", Pclk::timer3, c.sc, 23);
}
} // namespace

TEST(Timer, UnpoweredTimerNeitherCountsNorResponds) {
    Clocks c;
    Timer t3 = timer3(c);
    t3.write(offset_of(T::PR), 23, c.now);
    t3.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    EXPECT_EQ(t3.read(offset_of(T::PR), c.now), 0u);
    c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
    EXPECT_EQ(t3.read(offset_of(T::PR), c.now), 0u); // the earlier writes were lost
    EXPECT_EQ(t3.read(offset_of(T::TCR), c.now), 0u);
    EXPECT_TRUE(t3.powered());
}

// An unmodelled register faults whether the block is powered or not (EMR, at 0x3C); only the
// modelled ones read 0 and lose writes while it is not.
TEST(Timer, AnUnmodelledRegisterFaultsPoweredOrNot) {
    for (const bool powered : {false, true}) {
        SCOPED_TRACE(powered);
        Clocks c;
        Timer t3 = timer3(c);
        if (powered) {
            c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
        }
        EXPECT_EQ(t3.powered(), powered);
        EXPECT_EQ(fault_of([&] { t3.read(0x3C, c.now); }),
                  "read of TIMER3 register at offset 0x03C, which is not modelled");
        EXPECT_EQ(fault_of([&] { t3.write(0x3C, 0, c.now); }),
                  "write of TIMER3 register at offset 0x03C, which is not modelled");
        EXPECT_EQ(fault_of([&] { t3.peek(0x3C, c.now); }),
                  "read of TIMER3 register at offset 0x03C, which is not modelled");
        EXPECT_EQ(t3.view(0x3C, c.now), 0u) << "a debugger reads 0 there";
    }
}

TEST(Timer, CountsPclkOverPrescaleAndWraps) {
    struct Case {
        std::uint32_t pr, pclksel1, start;
        double us;
        std::uint32_t expected;
    };
    // At reset CCLK is 4 MHz: PCLK 1 MHz, or 4 MHz with PCLKSEL = 01.
    const Case cases[] = {
        {0, 0, 0, 1000, 1000},       {3, 0, 0, 1000, 250},          {0, 1u << 14, 0, 1000, 4000},
        {0, 3u << 14, 0, 1000, 500}, {0, 0, 0xFFFF'FFF0u, 100, 84}, // wraps from 0xFFFFFFFF to 0
    };
    for (const Case& k : cases) {
        Clocks c;
        c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
        c.wr(SC::PCLKSEL1, k.pclksel1);
        Timer t = timer3(c);
        t.write(offset_of(T::PR), k.pr, c.now);
        t.write(offset_of(T::TC), k.start, c.now);
        t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
        c.after_us(k.us);
        EXPECT_EQ(t.tc(c.now), k.expected) << k.pr << " " << k.pclksel1;
    }
}

TEST(Timer, CounterReadRunsTimeToTheNextTick) {
    Clocks c; // PCLK 1 MHz, PR 3: a tick every 4 us = 16 core cycles
    Timer t("TIMER0", Pclk::timer0, c.sc, 1);
    t.write(offset_of(T::PR), 3, c.now);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.now = 5;
    EXPECT_EQ(t.read(offset_of(T::TC), c.now), 0u);
    EXPECT_EQ(c.now, 16u);
    std::uint32_t last = 0;
    for (int i = 1; i <= 1000; ++i) {
        c.now += 3; // the instructions of a poll loop
        last = t.read(offset_of(T::TC), c.now);
        ASSERT_EQ(last, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(c.now, 16u * 1001); // 1000 more polls, one per tick
    // A read without effect does not move time; reads while reset do not either.
    Cycles peeked = c.now + 40;
    EXPECT_EQ(t.peek(offset_of(T::TC), peeked), 1003u);
    t.write(offset_of(T::TCR), Timer::tcr_reset, c.now);
    const Cycles before = c.now;
    EXPECT_EQ(t.read(offset_of(T::TC), c.now), 0u);
    EXPECT_EQ(c.now, before);
}

TEST(Timer, ClockChangeKeepsWhatWasCountedAtTheOldRate) {
    Clocks c;
    c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
    Timer t = timer3(c);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(100); // 100 ticks at 1 MHz
    c.wr(SC::PCLKSEL1, 1u << 14);
    c.after_us(100); // 400 more at 4 MHz
    EXPECT_EQ(t.tc(c.now), 500u);
}

TEST(Timer, PrescaleCounterAndReset) {
    Clocks c;
    Timer t("TIMER1", Pclk::timer1, c.sc, 2);
    t.write(offset_of(T::PR), 9, c.now);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(57);
    EXPECT_EQ(t.tc(c.now), 5u);
    EXPECT_EQ(t.read(offset_of(T::PC), c.now), 7u);
    t.write(offset_of(T::TCR), Timer::tcr_enable | Timer::tcr_reset, c.now); // reset held
    c.after_us(100);
    EXPECT_EQ(t.tc(c.now), 0u);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(30);
    EXPECT_EQ(t.tc(c.now), 3u);
}

// PR rewritten part-way through a tick: TC and PC keep their values, and the counting goes on
// from there at the new prescaler (PC counts up to the new PR before TC moves).
TEST(Timer, APrescalerRewrittenMidTickKeepsTheCountAndGoesOnAtTheNewRate) {
    struct Case {
        std::uint32_t pr; // written at 57 us, when TC is 5 and PC 7 (PR 9, PCLK 1 MHz)
        double after_us;
        std::uint32_t tc, pc;
    };
    const Case cases[] = {
        {9, 0, 5, 7},   {19, 0, 5, 7}, {19, 12, 5, 19}, {19, 13, 6, 0},
        {19, 33, 7, 0}, {7, 0, 5, 7},  {7, 1, 6, 0},    {7, 9, 7, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PR " << k.pr << ", " << k.after_us << " us on");
        Clocks c;
        Timer t("TIMER1", Pclk::timer1, c.sc, 2);
        t.write(offset_of(T::PR), 9, c.now);
        t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
        c.after_us(57);
        t.write(offset_of(T::PR), k.pr, c.now);
        c.after_us(k.after_us);
        EXPECT_EQ(t.tc(c.now), k.tc);
        EXPECT_EQ(t.peek(offset_of(T::PC), c.now), k.pc);
    }
}

TEST(Timer, UnsupportedFeaturesFailLoudly) {
    Clocks c;
    Timer t("TIMER0", Pclk::timer0, c.sc, 1);
    EXPECT_THROW(t.write(offset_of(T::MCR), 1, c.now), BusFault);  // match interrupt
    EXPECT_THROW(t.write(offset_of(T::CTCR), 1, c.now), BusFault); // counter mode
    EXPECT_THROW(t.write(0x3C, 0, c.now), BusFault);               // EMR
    EXPECT_THROW(t.read(0x3C, c.now), BusFault);
    EXPECT_THROW(t.write(offset_of(T::TCR), 0x10, c.now), BusFault); // reserved
    EXPECT_THROW(t.write(offset_of(T::PC), 5, c.now), BusFault);     // PC above PR
    EXPECT_EQ(t.read(offset_of(T::IR), c.now), 0u);                  // no flag is ever raised
}
