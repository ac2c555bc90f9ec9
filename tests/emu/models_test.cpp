// The register-level hardware rules of the peripheral models, without the CPU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"
#include "timebase.h"

using namespace halcyra::emu;

namespace {

// SC register offsets (from 0x400FC000)
constexpr std::uint32_t FLASHCFG = 0x000, PLL0CON = 0x080, PLL0CFG = 0x084, PLL0STAT = 0x088,
                        PLL0FEED = 0x08C, PCONP = 0x0C4, CCLKCFG = 0x104, CLKSRCSEL = 0x10C,
                        SCS = 0x1A0, PCLKSEL0 = 0x1A8, PCLKSEL1 = 0x1AC;
constexpr std::uint32_t PLOCK = 1u << 26, PLLE_STAT = 1u << 24, PLLC_STAT = 1u << 25;

struct Clocks {
    Timebase time{SysCtl::irc};
    SysCtl sc{time};
    Cycles now = 0;

    std::uint32_t rd(std::uint32_t off) { return sc.read(off, now); }
    void wr(std::uint32_t off, std::uint32_t v) { sc.write(off, v, now); }
    void feed() {
        wr(PLL0FEED, 0xAA);
        wr(PLL0FEED, 0x55);
    }
    void after_us(double us) { now = time.cycle_at(time.fs(now) + static_cast<Femtos>(us * 1e9)); }
    // The manual's order up to the lock, with the oscillator started first.
    void lock_pll(std::uint32_t cfg = 11) {
        wr(SCS, 1u << 5);
        after_us(1000);
        ASSERT_NE(rd(SCS) & (1u << 6), 0u);
        wr(CLKSRCSEL, 1);
        wr(PLL0CFG, cfg);
        feed();
        wr(PLL0CON, 1);
        feed();
        wr(FLASHCFG, (4u << 12) | 0x03A);
        wr(CCLKCFG, 2);
        after_us(1000);
    }
};

} // namespace

TEST(SysCtl, ResetState) {
    Clocks c;
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // internal RC until the PLL is connected
    EXPECT_DOUBLE_EQ(c.sc.pclk(Pclk::timer3).mhz(), 1.0);
    EXPECT_EQ(c.rd(PCONP), SysCtl::pconp_reset);
    for (unsigned bit : {1u, 2u, 3u, 6u}) {
        EXPECT_TRUE(c.sc.powered(bit)) << bit;
    }
    EXPECT_FALSE(c.sc.powered(22));
    EXPECT_FALSE(c.sc.powered(23));
    EXPECT_EQ(c.rd(PLL0STAT), 0u);
}

TEST(SysCtl, OscillatorReadyOnlyAfterStartUp) {
    Clocks c;
    EXPECT_EQ(c.rd(SCS) & (1u << 6), 0u);
    c.wr(SCS, 1u << 5);
    EXPECT_EQ(c.rd(SCS) & (1u << 6), 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9 / 2);
    EXPECT_EQ(c.rd(SCS) & (1u << 6), 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9);
    EXPECT_NE(c.rd(SCS) & (1u << 6), 0u);
}

TEST(SysCtl, PllRegistersTakeEffectOnlyAfterACorrectFeed) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> feed;
        bool takes;
    };
    const std::vector<Case> cases = {
        {"no feed", {}, false},
        {"0xAA only", {0xAA}, false},
        {"0x55 then 0xAA", {0x55, 0xAA}, false},
        {"0xAA, wrong, 0x55", {0xAA, 0x12, 0x55}, false},
        {"0xAA, 0xAA, 0x55", {0xAA, 0xAA, 0x55}, true}, // the second 0xAA starts over
        {"0xAA, 0x55", {0xAA, 0x55}, true},
    };
    for (const Case& k : cases) {
        Clocks c;
        c.wr(PLL0CFG, 11);
        c.wr(PLL0CON, 1);
        for (std::uint32_t v : k.feed) {
            c.wr(PLL0FEED, v);
        }
        const std::uint32_t stat = c.rd(PLL0STAT);
        EXPECT_EQ((stat & PLLE_STAT) != 0, k.takes) << k.name;
        EXPECT_EQ(stat & 0x7FFF, k.takes ? 11u : 0u) << k.name;
        EXPECT_EQ(c.rd(PLL0CON), 1u) << k.name; // the written value reads back either way
    }
}

TEST(SysCtl, FeedBrokenByAnotherAccess) {
    Clocks c;
    c.wr(PLL0CON, 1);
    c.wr(PLL0FEED, 0xAA);
    c.sc.other_access(); // an APB access elsewhere between the two feed writes
    c.wr(PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(PLL0STAT) & PLLE_STAT, 0u);
    c.wr(PLL0FEED, 0xAA);
    c.rd(PCONP); // and one inside the block
    c.wr(PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(PLL0STAT) & PLLE_STAT, 0u);
}

TEST(SysCtl, LockTakesTimeAndConnectIsRefusedBeforeIt) {
    Clocks c;
    c.wr(SCS, 1u << 5);
    c.after_us(1000);
    c.wr(CLKSRCSEL, 1);
    c.wr(PLL0CFG, 11);
    c.feed();
    c.wr(PLL0CON, 1);
    c.feed();
    c.wr(FLASHCFG, (4u << 12) | 0x03A);
    c.wr(CCLKCFG, 2);
    EXPECT_EQ(c.rd(PLL0STAT) & PLOCK, 0u);
    c.wr(PLL0CON, 3);
    c.feed(); // too early
    EXPECT_EQ(c.rd(PLL0STAT) & PLLC_STAT, 0u);
    EXPECT_EQ(c.sc.refused_connects(), 1);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // 12 MHz / 3, still without the PLL
    c.after_us(SysCtl::pll_lock_fs / 1e9);
    EXPECT_NE(c.rd(PLL0STAT) & PLOCK, 0u);
    c.feed(); // PLL0CON still holds 3
    EXPECT_NE(c.rd(PLL0STAT) & PLLC_STAT, 0u);
    EXPECT_DOUBLE_EQ(c.sc.fcco().mhz(), 288.0);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    EXPECT_DOUBLE_EQ(c.time.frequency().mhz(), 96.0); // and the time base follows
}

TEST(SysCtl, PllDoesNotLockOutsideTheCcoRange) {
    Clocks c;
    c.lock_pll(5); // M = 6: F_CCO = 144 MHz, below 275 MHz
    EXPECT_EQ(c.rd(PLL0STAT) & PLOCK, 0u);
}

TEST(SysCtl, ClocksFollowCclkcfgAndPclksel) {
    Clocks c;
    c.lock_pll();
    c.wr(PLL0CON, 3);
    c.feed();
    ASSERT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    struct Case {
        std::uint32_t sel0, sel1;
        Pclk which;
        double mhz;
    };
    const Case cases[] = {
        {0, 0, Pclk::timer3, 24},        {0, 1u << 14, Pclk::timer3, 96},
        {0, 2u << 14, Pclk::timer3, 48}, {0, 3u << 14, Pclk::timer3, 12},
        {0, 1u << 12, Pclk::timer2, 96}, {1u << 12, 0, Pclk::pwm1, 96},
        {3u << 6, 0, Pclk::uart0, 12},   {2u << 2, 0, Pclk::timer0, 48},
        {1u << 4, 0, Pclk::timer1, 96},  {1u << 12, 0, Pclk::timer3, 24},
    };
    for (const Case& k : cases) {
        c.wr(PCLKSEL0, k.sel0);
        c.wr(PCLKSEL1, k.sel1);
        EXPECT_DOUBLE_EQ(c.sc.pclk(k.which).mhz(), k.mhz) << k.sel0 << " " << k.sel1;
    }
    c.wr(CCLKCFG, 5);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 48.0);
}

TEST(SysCtl, RejectsSetUpsThePartCannotRun) {
    {
        Clocks c; // 96 MHz with the reset FLASHTIM (4 clocks, good to 80 MHz)
        c.lock_pll();
        c.wr(FLASHCFG, 0x303A);
        c.wr(PLL0CON, 3);
        EXPECT_THROW(c.feed(), BusFault);
    }
    {
        Clocks c; // the crystal selected before it runs
        EXPECT_THROW(c.wr(CLKSRCSEL, 1), BusFault);
    }
    {
        Clocks c;
        c.lock_pll();
        c.wr(PLL0CON, 3);
        c.feed();
        EXPECT_THROW(c.wr(CLKSRCSEL, 0), BusFault); // while connected
        EXPECT_THROW(c.wr(CCLKCFG, 0), BusFault);   // CCLK = F_CCO
    }
    Clocks c;
    EXPECT_THROW(c.rd(0x0C0), BusFault);    // PCON is not modelled
    EXPECT_THROW(c.wr(0x0A0, 0), BusFault); // nor PLL1
}

// --- Timers -------------------------------------------------------------------------------

namespace {
constexpr std::uint32_t TCR = 0x04, TC = 0x08, PR = 0x0C, PC = 0x10, MCR = 0x14;
}

TEST(Timer, UnpoweredTimerNeitherCountsNorResponds) {
    Clocks c;
    Timer t3(Timer::units[3], c.sc);
    t3.write(PR, 23, c.now);
    t3.write(TCR, 1, c.now);
    EXPECT_EQ(t3.read(PR, c.now), 0u);
    c.wr(PCONP, SysCtl::pconp_reset | (1u << 23));
    t3.settle(c.now);
    EXPECT_EQ(t3.read(PR, c.now), 0u); // the earlier writes were lost
    EXPECT_EQ(t3.read(TCR, c.now), 0u);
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
        c.wr(PCONP, SysCtl::pconp_reset | (1u << 23));
        c.wr(PCLKSEL1, k.pclksel1);
        Timer t(Timer::units[3], c.sc);
        t.settle(c.now);
        t.write(PR, k.pr, c.now);
        t.write(TC, k.start, c.now);
        t.write(TCR, 1, c.now);
        c.after_us(k.us);
        EXPECT_EQ(t.tc(c.now), k.expected) << k.pr << " " << k.pclksel1;
    }
}

TEST(Timer, CounterReadRunsTimeToTheNextTick) {
    Clocks c; // PCLK 1 MHz, PR 3: a tick every 4 us = 16 core cycles
    Timer t(Timer::units[0], c.sc);
    t.write(PR, 3, c.now);
    t.write(TCR, 1, c.now);
    c.now = 5;
    EXPECT_EQ(t.read(TC, c.now), 0u);
    EXPECT_EQ(c.now, 16u);
    std::uint32_t last = 0;
    for (int i = 1; i <= 1000; ++i) {
        c.now += 3; // the instructions of a poll loop
        last = t.read(TC, c.now);
        ASSERT_EQ(last, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(c.now, 16u * 1001); // 1000 more polls, one per tick
    // Reads while stopped, and reset, do not move time.
    t.write(TCR, 2, c.now);
    const Cycles before = c.now;
    EXPECT_EQ(t.read(TC, c.now), 0u);
    EXPECT_EQ(c.now, before);
}

TEST(Timer, PrescaleCounterAndReset) {
    Clocks c;
    Timer t(Timer::units[1], c.sc);
    t.write(PR, 9, c.now);
    t.write(TCR, 1, c.now);
    c.after_us(57);
    EXPECT_EQ(t.tc(c.now), 5u);
    EXPECT_EQ(t.pc(c.now), 7u);
    t.write(TCR, 3, c.now); // reset held
    c.after_us(100);
    EXPECT_EQ(t.tc(c.now), 0u);
    t.write(TCR, 1, c.now);
    c.after_us(30);
    EXPECT_EQ(t.tc(c.now), 3u);
}

TEST(Timer, UnsupportedFeaturesFailLoudly) {
    Clocks c;
    Timer t(Timer::units[0], c.sc);
    EXPECT_THROW(t.write(MCR, 1, c.now), BusFault);    // match interrupt
    EXPECT_THROW(t.write(0x70, 1, c.now), BusFault);   // counter mode
    EXPECT_THROW(t.write(0x3C, 0, c.now), BusFault);   // EMR
    EXPECT_THROW(t.read(0x00, c.now), BusFault);       // IR: no match flags modelled
    EXPECT_THROW(t.write(TCR, 0x10, c.now), BusFault); // reserved
    EXPECT_THROW(t.write(PC, 5, c.now), BusFault);     // PC above PR
}

// --- PWM1 ---------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t MR0 = 0x18, MR3 = 0x24, MR4 = 0x40, MR5 = 0x44, PCR = 0x4C, LER = 0x50;

struct Recorder : PwmSink {
    struct Level {
        Cycles at;
        std::size_t pin;
        char level;
    };
    std::vector<std::pair<std::size_t, std::uint32_t>> opens;
    struct Duty {
        Cycles at;
        std::size_t pin;
        std::uint32_t match;
        double duty;
    };
    std::vector<Duty> duties;
    std::vector<Level> levels;
    std::vector<char> now_level = std::vector<char>(3, 'z');
    void pwm_open(Cycles, std::size_t pin, std::uint32_t period_us) override {
        opens.emplace_back(pin, period_us);
    }
    void pwm_duty(Cycles at, std::size_t pin, std::uint32_t match, double duty) override {
        duties.push_back({at, pin, match, duty});
    }
    void pin_level(Cycles at, std::size_t pin, char level) override {
        if (!levels.empty()) {
            EXPECT_GE(at, levels.back().at) << "levels out of time order";
        }
        if (now_level[pin] != level) {
            levels.push_back({at, pin, level});
            now_level[pin] = level;
        }
    }
    // Edges of one pin in [from, to)
    std::vector<Level> edges(std::size_t pin, Cycles from, Cycles to) const {
        std::vector<Level> out;
        for (const Level& l : levels) {
            if (l.pin == pin && l.at >= from && l.at < to) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// The board's three pins on PWM1.5, .4, .3, set up the way a driver does: PWM mode off while
// the registers are written, PCLK = CCLK = 4 MHz so that a tick is one core cycle.
struct PwmRig {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, {{"p22", {2, 4}}, {"p23", {2, 3}}, {"p24", {2, 2}}}, rec};

    explicit PwmRig(std::uint32_t mr0 = 99, bool route = true) {
        c.wr(PCLKSEL0, 1u << 12);
        pwm.reconfigured(c.now);
        if (route) {
            pins.write(0x10, (1u << 4) | (1u << 6) | (1u << 8), c.now); // PINSEL4
            pwm.reconfigured(c.now);
        }
        w(0x0C, 0); // PR
        w(0x14, 2); // MCR: reset on MR0
        w(MR0, mr0);
        w(PCR, 0x38u << 8); // ENA3..5, single edge
    }
    void w(std::uint32_t off, std::uint32_t v) { pwm.write(off, v, c.now); }
    void start() { w(0x04, 0x9); } // counter enable | PWM mode
    void at(Cycles t) {
        c.now = t;
        pwm.advance(c.now);
    }
};

} // namespace

TEST(Pwm1, OpensRoutedPinsWhenTheCounterRunsInPwmMode) {
    PwmRig r;
    EXPECT_TRUE(r.rec.opens.empty()); // not running yet
    r.start();
    ASSERT_EQ(r.rec.opens.size(), 3u);
    for (const auto& [pin, period] : r.rec.opens) {
        EXPECT_EQ(period, 25u) << pin; // 100 ticks at 4 MHz
    }
    PwmRig unrouted(99, false);
    unrouted.start();
    EXPECT_TRUE(unrouted.rec.opens.empty());
    unrouted.at(1000);
    EXPECT_EQ(unrouted.rec.now_level[0], 'z');
}

TEST(Pwm1, MatchRegistersWrittenDirectlyWhilePwmModeIsOff) {
    PwmRig r;
    r.w(MR3, 40);
    EXPECT_EQ(r.pwm.match(3), 40u); // no shadowing: in force at once
    r.start();
    r.w(MR3, 60);
    EXPECT_EQ(r.pwm.match(3), 40u); // shadowed now
    EXPECT_EQ(r.pwm.read(MR3, r.c.now), 60u);
}

TEST(Pwm1, LatchAtThePeriodBoundaryAndSelfClearingLer) {
    PwmRig r; // period 100 ticks
    r.w(MR5, 30);
    r.start();
    r.at(10);
    r.w(MR5, 70);
    r.at(50);
    EXPECT_EQ(r.pwm.match(5), 30u); // no LER bit: stays
    r.w(LER, r.pwm.read(LER, r.c.now) | (1u << 5));
    EXPECT_EQ(r.pwm.read(LER, r.c.now), 1u << 5);
    r.at(99);
    EXPECT_EQ(r.pwm.match(5), 30u); // not before the boundary
    r.at(100);
    EXPECT_EQ(r.pwm.match(5), 70u);
    EXPECT_EQ(r.pwm.read(LER, r.c.now), 0u);
    ASSERT_FALSE(r.rec.duties.empty());
    EXPECT_EQ(r.rec.duties.back().at, 100u);
    EXPECT_EQ(r.rec.duties.back().match, 70u);
    EXPECT_DOUBLE_EQ(r.rec.duties.back().duty, 0.70);
    // A new MR0 with its LER bit changes the period from the next boundary on.
    r.w(MR0, 199);
    r.w(LER, 1);
    r.at(250);
    EXPECT_EQ(r.pwm.tc(r.c.now), 50u); // the boundary was at 200
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 70.0 / 200.0);
}

TEST(Pwm1, SingleEdgeRulesPerPeriod) {
    struct Case {
        std::uint32_t match;
        double duty;
        std::vector<std::pair<Cycles, char>> edges; // p22 in the second period [100, 200)
    };
    const Case cases[] = {
        {0, 0.0, {}},                         // low all the time
        {30, 0.30, {{100, '1'}, {130, '0'}}}, // high 30 ticks from the period start
        {99, 0.99, {{100, '1'}, {199, '0'}}}, // match == MR0: one tick low at the end
        {100, 1.0, {}},                       // above MR0: steady high
        {480000, 1.0, {}},
    };
    for (const Case& k : cases) {
        PwmRig r;
        r.w(MR5, k.match);
        r.start();
        r.at(250);
        EXPECT_DOUBLE_EQ(r.pwm.duty(5), k.duty) << k.match;
        const auto e = r.rec.edges(0, 100, 200);
        ASSERT_EQ(e.size(), k.edges.size()) << k.match;
        for (std::size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].at, k.edges[i].first) << k.match;
            EXPECT_EQ(e[i].level, k.edges[i].second) << k.match;
        }
        const char steady = k.duty == 0.0 ? '0' : k.duty == 1.0 ? '1' : 0;
        if (steady != 0) {
            EXPECT_EQ(r.rec.now_level[0], steady) << k.match;
        }
    }
}

TEST(Pwm1, PeriodFromPclkAndPrescale) {
    PwmRig r(479'999); // 24 MHz on the chip is 20 ms; here PCLK is 4 MHz
    r.w(0x0C, 0);
    r.start();
    EXPECT_NEAR(r.pwm.period_s(), 480000 / 4e6, 1e-12);
    r.at(480000 * 3 + 5);
    EXPECT_EQ(r.pwm.tc(r.c.now), 5u);
    PwmRig p;
    p.w(0x0C, 3); // PR 3: four PCLK per tick
    p.start();
    p.at(4 * 100 * 2 + 4 * 7);
    EXPECT_EQ(p.pwm.tc(p.c.now), 7u);
}

TEST(Pwm1, UnsupportedModesFailLoudly) {
    PwmRig r;
    EXPECT_THROW(r.w(0x14, 3), BusFault);      // interrupt on MR0
    EXPECT_THROW(r.w(PCR, 1u << 4), BusFault); // double edge on PWM1.4
    EXPECT_THROW(r.w(0x70, 1), BusFault);      // counter mode
    EXPECT_THROW(r.pwm.read(0x00, r.c.now), BusFault);
    EXPECT_THROW(r.w(0x28, 0), BusFault); // CCR
    PwmRig free_running;
    free_running.w(0x14, 0);
    EXPECT_THROW(free_running.start(), BusFault); // PWM mode without a period
}

// --- UART0 --------------------------------------------------------------------------------

namespace {
struct Chars : UartSink {
    std::string text;
    void uart_char(Cycles, char c) override { text += c; }
};
} // namespace

TEST(Uart0, BaudFromPclkDivisorAndFractionalDivider) {
    struct Case {
        std::uint32_t dll, dlm, fdr;
        double baud;
    };
    // PCLK 1 MHz (CCLK 4 MHz / 4)
    const Case cases[] = {
        {6, 0, 0x10, 1e6 / 96},
        {0, 1, 0x10, 1e6 / (16 * 256)},
        {4, 0, 0x21, 1e6 / (16 * 4 * 1.5)},
    };
    for (const Case& k : cases) {
        Clocks c;
        Chars out;
        Uart0 u(c.sc, out);
        u.write(0x0C, 0x83, c.now);
        u.write(0x00, k.dll, c.now);
        u.write(0x04, k.dlm, c.now);
        u.write(0x0C, 0x03, c.now);
        u.write(0x28, k.fdr, c.now);
        EXPECT_NEAR(u.baud(), k.baud, 1e-6) << k.dll;
    }
}

TEST(Uart0, ThreAndTemtFollowTheLine) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out);
    u.write(0x0C, 0x83, c.now);
    u.write(0x00, 6, c.now); // 10416.67 baud at PCLK 1 MHz
    u.write(0x0C, 0x03, c.now);
    EXPECT_EQ(u.read(0x14, c.now) & 0x60, 0x60u);
    const Cycles char_cycles = u.char_cycles();
    EXPECT_EQ(char_cycles, 10u * 16 * 6 * 4); // 10 bits of 8N1, 16 PCLK per bit step
    u.write(0x00, 'h', c.now);                // straight into the shift register
    EXPECT_EQ(u.read(0x14, c.now) & 0x60, 0x20u);
    u.write(0x00, 'i', c.now); // waits in THR (no FIFO)
    const Cycles before = c.now;
    EXPECT_EQ(u.read(0x14, c.now) & 0x60, 0u);
    EXPECT_EQ(c.now, before + char_cycles);             // a THRE poll waits for the shift register
    EXPECT_THROW(u.write(0x00, '!', before), BusFault); // THR still full then
    c.now += 2 * char_cycles;
    EXPECT_EQ(u.read(0x14, c.now) & 0x60, 0x60u);
    EXPECT_EQ(out.text, "hi");
}

TEST(Uart0, NeedsADivisorAndPower) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out);
    u.write(0x0C, 0x80, c.now);
    u.write(0x00, 0, c.now);
    u.write(0x0C, 0x03, c.now);
    EXPECT_THROW(u.write(0x00, 'x', c.now), BusFault);
    c.wr(PCONP, SysCtl::pconp_reset & ~(1u << 3));
    EXPECT_EQ(u.read(0x14, c.now), 0u);
    u.write(0x00, 'x', c.now); // lost
    EXPECT_EQ(out.text, "");
}

// --- Cortex-M3 SCB, pin connect -----------------------------------------------------------

TEST(Scb, CcrOnlyAndNoTraps) {
    Scb scb;
    Cycles now = 0;
    scb.write(Scb::ccr_offset, Scb::stkalign, now);
    EXPECT_EQ(scb.read(Scb::ccr_offset, now), Scb::stkalign);
    EXPECT_THROW(scb.write(Scb::ccr_offset, 1u << 4, now), BusFault); // DIV_0_TRP
    EXPECT_THROW(scb.read(0xD08, now), BusFault);                     // VTOR
    EXPECT_THROW(scb.write(0x010, 0, now), BusFault);                 // SysTick
}

TEST(PinCon, FunctionsAndSignals) {
    PinCon p;
    Cycles now = 0;
    p.write(0x10, (1u << 4) | (2u << 6) | (3u << 8), now); // P2.2 01, P2.3 10, P2.4 11
    p.write(0x00, 1u << 4, now);                           // P0.2 TXD0
    EXPECT_EQ(p.pwm1_channel({2, 2}), 3u);
    EXPECT_EQ(p.pwm1_channel({2, 3}), 0u);
    EXPECT_EQ(p.signal({2, 3}), "function 2");
    EXPECT_EQ(p.signal({0, 2}), "TXD0");
    EXPECT_EQ(p.signal({2, 5}), "GPIO");
    p.write(0x0C, 2u << 10, now); // PINSEL3: P1.21 function 10
    EXPECT_EQ(p.pwm1_channel({1, 21}), 3u);
    EXPECT_THROW(p.read(0x2C, now), BusFault);
}

TEST(Timebase, ConvertsAcrossClockChanges) {
    Timebase t(SysCtl::irc);
    EXPECT_EQ(t.fs(4'000'000), fs_per_second);
    t.set_frequency(4'000'000, Frequency{96'000'000, 1});
    EXPECT_EQ(t.fs(4'000'000 + 96'000'000), 2 * fs_per_second);
    EXPECT_EQ(t.fs(2'000'000), fs_per_second / 2); // history is kept
    EXPECT_EQ(t.cycle_at(2 * fs_per_second), 100'000'000u);
}
