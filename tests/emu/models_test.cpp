// The register-level hardware rules of the peripheral models, without the CPU.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/counter.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/register_table.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"
#include "time/clock.h"

using namespace halcyra::emu;
using halcyra::Field;

namespace {

using SC = SysCtl::Register;

struct Clocks {
    Clock time{SysCtl::irc};
    SysCtl sc{time};
    Cycles now = 0;

    std::uint32_t rd(SC r) { return sc.read(offset_of(r), now); }
    void wr(SC r, std::uint32_t v) { sc.write(offset_of(r), v, now); }
    void feed() {
        wr(SC::PLL0FEED, 0xAA);
        wr(SC::PLL0FEED, 0x55);
    }
    void after_us(double us) { now = time.cycle_at(time.fs(now) + static_cast<Femtos>(us * 1e9)); }
    // The manual's order up to the lock, with the oscillator started first.
    void lock_pll(std::uint32_t cfg = 11) {
        wr(SC::SCS, SysCtl::scs_oscen);
        after_us(1000);
        ASSERT_NE(rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
        wr(SC::CLKSRCSEL, 1);
        wr(SC::PLL0CFG, cfg);
        feed();
        wr(SC::PLL0CON, SysCtl::pll0con_enable);
        feed();
        wr(SC::FLASHCFG, (4u << 12) | 0x03A);
        wr(SC::CCLKCFG, 2);
        after_us(1000);
    }
    void connect() {
        wr(SC::PLL0CON, SysCtl::pll0con_enable | SysCtl::pll0con_connect);
        feed();
    }
};

} // namespace

TEST(SysCtl, ResetState) {
    Clocks c;
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // internal RC until the PLL is connected
    EXPECT_DOUBLE_EQ(c.sc.pclk(Pclk::timer3).mhz(), 1.0);
    EXPECT_EQ(c.rd(SC::PCONP), SysCtl::pconp_reset);
    for (unsigned bit : {1u, 2u, 3u, 6u}) {
        EXPECT_TRUE(c.sc.powers(bit)) << bit;
    }
    EXPECT_FALSE(c.sc.powers(22));
    EXPECT_FALSE(c.sc.powers(23));
    EXPECT_EQ(c.rd(SC::PLL0STAT), 0u);
}

TEST(SysCtl, OscillatorReadyOnlyAfterStartUp) {
    Clocks c;
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.wr(SC::SCS, SysCtl::scs_oscen);
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9 / 2);
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9);
    EXPECT_NE(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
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
        c.wr(SC::PLL0CFG, 11);
        c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
        for (std::uint32_t v : k.feed) {
            c.wr(SC::PLL0FEED, v);
        }
        const std::uint32_t stat = c.rd(SC::PLL0STAT);
        EXPECT_EQ((stat & SysCtl::pll0stat_enabled) != 0, k.takes) << k.name;
        EXPECT_EQ(stat & 0x7FFF, k.takes ? 11u : 0u) << k.name;
        EXPECT_EQ(c.rd(SC::PLL0CON), 1u) << k.name; // the written value reads back either way
    }
}

TEST(SysCtl, FeedBrokenByAnotherAccess) {
    Clocks c;
    c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
    c.wr(SC::PLL0FEED, 0xAA);
    c.sc.other_access(); // an APB access elsewhere between the two feed writes
    c.wr(SC::PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_enabled, 0u);
    c.wr(SC::PLL0FEED, 0xAA);
    c.rd(SC::PCONP); // and one inside the block
    c.wr(SC::PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_enabled, 0u);
}

TEST(SysCtl, LockTakesTimeAndConnectIsRefusedBeforeIt) {
    Clocks c;
    c.wr(SC::SCS, SysCtl::scs_oscen);
    c.after_us(1000);
    c.wr(SC::CLKSRCSEL, 1);
    c.wr(SC::PLL0CFG, 11);
    c.feed();
    c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
    c.feed();
    c.wr(SC::FLASHCFG, (4u << 12) | 0x03A);
    c.wr(SC::CCLKCFG, 2);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
    c.connect(); // too early
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
    EXPECT_EQ(c.sc.refused_connects(), 1);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // 12 MHz / 3, still without the PLL
    c.after_us(SysCtl::pll_lock_fs / 1e9);
    EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
    c.feed(); // PLL0CON still holds the connect
    EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
    EXPECT_DOUBLE_EQ(c.sc.fcco().mhz(), 288.0);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    EXPECT_DOUBLE_EQ(c.time.frequency().mhz(), 96.0); // and virtual time follows
}

TEST(SysCtl, PllDoesNotLockOutsideTheCcoRange) {
    Clocks c;
    c.lock_pll(5); // M = 6: F_CCO = 144 MHz, below 275 MHz
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
}

TEST(SysCtl, ClocksFollowCclkcfgAndPclksel) {
    Clocks c;
    c.lock_pll();
    c.connect();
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
        c.wr(SC::PCLKSEL0, k.sel0);
        c.wr(SC::PCLKSEL1, k.sel1);
        EXPECT_DOUBLE_EQ(c.sc.pclk(k.which).mhz(), k.mhz) << k.sel0 << " " << k.sel1;
    }
    c.wr(SC::CCLKCFG, 5);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 48.0);
}

TEST(SysCtl, RejectsSetUpsThePartCannotRunAndKeepsItsState) {
    {
        Clocks c; // 96 MHz with the reset FLASHTIM (4 clocks, good to 80 MHz)
        c.lock_pll();
        c.wr(SC::FLASHCFG, 0x303A);
        c.wr(SC::PLL0CON, SysCtl::pll0con_enable | SysCtl::pll0con_connect);
        EXPECT_THROW(c.feed(), BusFault);
        EXPECT_FALSE(c.sc.pll_connected()) << "a refused connect leaves PLL0 as it was";
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0);
    }
    {
        Clocks c; // a reserved FLASHTIM is named as such
        try {
            c.wr(SC::FLASHCFG, (9u << 12) | 0x03A);
            FAIL() << "FLASHTIM 9 taken";
        } catch (const BusFault& e) {
            EXPECT_NE(std::string(e.what()).find("FLASHTIM 9 is reserved"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(c.rd(SC::FLASHCFG), 0x303Au) << "not taken";
    }
    {
        Clocks c; // the crystal selected before it runs
        EXPECT_THROW(c.wr(SC::CLKSRCSEL, 1), BusFault);
        EXPECT_EQ(c.rd(SC::CLKSRCSEL), 0u);
    }
    {
        Clocks c;
        c.lock_pll();
        c.connect();
        EXPECT_THROW(c.wr(SC::CLKSRCSEL, 0), BusFault); // while connected
        EXPECT_THROW(c.wr(SC::CCLKCFG, 0), BusFault);   // CCLK = F_CCO
        EXPECT_EQ(c.rd(SC::CCLKCFG), 2u);
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    }
    Clocks c;
    EXPECT_THROW(c.sc.read(0x0C0, c.now), BusFault);     // PCON is not modelled
    EXPECT_THROW(c.sc.write(0x0A0, 0, c.now), BusFault); // nor PLL1
}

TEST(SysCtl, WarnsOfWhatThePartMayNotDoButGoesOn) {
    {
        Clocks c; // M = 15: F_CCO 360 MHz, / 3 = 120 MHz, above the 100 MHz rating
        c.lock_pll(14);
        c.wr(SC::FLASHCFG, (5u << 12) | 0x03A);
        c.connect();
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 120.0);
        ASSERT_EQ(c.sc.warnings().size(), 1u);
        EXPECT_NE(c.sc.warnings()[0].find("120 MHz, above the 100 MHz"), std::string::npos);
    }
    {
        Clocks c; // a divider set before PLL0 is connected is fine; after it, it is flagged
        c.wr(SC::PCLKSEL0, 1u << 12);
        c.lock_pll();
        c.connect();
        EXPECT_TRUE(c.sc.warnings().empty());
        c.wr(SC::PCLKSEL0, 1u << 12); // the same value again changes nothing
        EXPECT_TRUE(c.sc.warnings().empty());
        c.wr(SC::PCLKSEL1, 1u << 14);
        ASSERT_EQ(c.sc.warnings().size(), 1u);
        EXPECT_NE(c.sc.warnings()[0].find("PCLKSEL1 changed"), std::string::npos);
        EXPECT_DOUBLE_EQ(c.sc.pclk(Pclk::timer3).mhz(), 96.0) << "and the model goes on";
    }
}

// --- The counter core ---------------------------------------------------------------------

TEST(CounterCore, CountsPrescaledEdgesWithoutOverflow) {
    CounterCore k;
    k.set_shift(0, 2); // a PCLK edge every 4 core cycles
    k.set_prescale(0, 2);
    k.run(0, true);
    EXPECT_EQ(k.tc(4 * 3 * 5), 5u);
    EXPECT_EQ(k.pc(4 * (3 * 5 + 2)), 2u);
    EXPECT_EQ(k.next_tick(4 * 3 * 5 + 1), 4u * 3 * 6u);
    EXPECT_EQ(k.cycle_of(3 * 7), 4u * 3 * 7);
    // The widest prescaler and a counter about to wrap: TC goes from 0xFFFFFFFF to 0.
    CounterCore wide;
    wide.set_shift(0, 0);
    wide.set_prescale(0, 0xFFFF'FFFF);
    wide.set(0, 0xFFFF'FFFF, 0xFFFF'FFF0);
    wide.run(0, true);
    EXPECT_EQ(wide.tc(15), 0xFFFF'FFFFu);
    EXPECT_EQ(wide.tc(16), 0u);
    EXPECT_EQ(wide.pc(16), 0u);
    EXPECT_EQ(wide.tc(16 + (1ULL << 32)), 1u);
    EXPECT_EQ(wide.next_tick(20), 16u + (1ULL << 32));
    // Stopped, it holds.
    wide.run(100, false);
    EXPECT_EQ(wide.tc(1ULL << 40), 0u);
    EXPECT_EQ(wide.pc(1ULL << 40), 84u);
}

// --- Timers -------------------------------------------------------------------------------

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

// --- PWM1 ---------------------------------------------------------------------------------

namespace {

using P = Pwm1::Register;
constexpr ChipPin p22{2, 4}, p23{2, 3};

struct Recorder : PwmSink {
    struct Edge {
        Cycles at;
        ChipPin pin;
        char level; // as a VCD writes it: '0', '1' or 'z'
    };
    std::vector<std::pair<ChipPin, std::uint32_t>> opens;
    struct Duty {
        Cycles at;
        ChipPin pin;
        std::uint32_t match;
        double duty;
    };
    std::vector<Duty> duties;
    std::vector<Edge> levels;
    bool wanted = true;
    void pwm_output(Cycles, ChipPin pin, unsigned, std::uint32_t period_us) override {
        opens.emplace_back(pin, period_us);
    }
    void pwm_duty(Cycles at, ChipPin pin, unsigned, std::uint32_t match, double duty) override {
        duties.push_back({at, pin, match, duty});
    }
    void pin_level(Cycles at, ChipPin pin, Level level) override {
        if (!levels.empty()) {
            EXPECT_GE(at, levels.back().at) << "levels out of time order";
        }
        EXPECT_NE(vcd_char(level), now(pin)) << "a level published twice";
        levels.push_back({at, pin, vcd_char(level)});
    }
    bool wants_levels() const override { return wanted; }
    char now(ChipPin pin) const {
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (it->pin == pin) {
                return it->level;
            }
        }
        return 'z';
    }
    // Edges of one pin in [from, to)
    std::vector<Edge> edges(ChipPin pin, Cycles from, Cycles to) const {
        std::vector<Edge> out;
        for (const Edge& l : levels) {
            if (l.pin == pin && l.at >= from && l.at < to) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// P2.2 to P2.4 on PWM1.3 to .5, set up the way a driver does: PWM mode off while the
// registers are written, PCLK = CCLK = 4 MHz so that a tick is one core cycle.
struct PwmRig {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};

    explicit PwmRig(std::uint32_t mr0 = 99, bool route = true) {
        c.wr(SC::PCLKSEL0, 1u << 12);
        if (route) {
            pins.write(0x10, (1u << 4) | (1u << 6) | (1u << 8), c.now); // PINSEL4
        }
        w(P::PR, 0);
        w(P::MCR, Pwm1::mcr_reset_on_mr0);
        w(P::MR0, mr0);
        w(P::PCR, Pwm1::pcr_enable(3) | Pwm1::pcr_enable(4) | Pwm1::pcr_enable(5));
    }
    void w(P r, std::uint32_t v) { pwm.write(offset_of(r), v, c.now); }
    std::uint32_t rd(P r) { return pwm.read(offset_of(r), c.now); }
    void start() { w(P::TCR, Pwm1::tcr_enable | Pwm1::tcr_pwm_mode); }
    void advance_to(Cycles t) {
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
        EXPECT_EQ(period, 25u) << to_string(pin); // 100 ticks at 4 MHz
    }
    PwmRig unrouted(99, false);
    unrouted.start();
    EXPECT_TRUE(unrouted.rec.opens.empty());
    unrouted.advance_to(1000);
    EXPECT_EQ(unrouted.rec.now(p22), 'z');
    EXPECT_EQ(vcd_char(unrouted.pwm.level(p22, 1000)), 'z');
}

TEST(Pwm1, MatchRegistersWrittenDirectlyWhilePwmModeIsOff) {
    PwmRig r;
    r.w(P::MR3, 40);
    EXPECT_EQ(r.pwm.match(3), 40u); // no shadowing: in force at once
    r.start();
    r.w(P::MR3, 60);
    EXPECT_EQ(r.pwm.match(3), 40u); // shadowed now
    EXPECT_EQ(r.rd(P::MR3), 60u);
}

TEST(Pwm1, LatchAtThePeriodBoundaryAndSelfClearingLer) {
    PwmRig r; // period 100 ticks
    r.w(P::MR5, 30);
    r.start();
    r.advance_to(10);
    r.w(P::MR5, 70);
    r.advance_to(50);
    EXPECT_EQ(r.pwm.match(5), 30u); // no LER bit: stays
    r.w(P::LER, r.rd(P::LER) | (1u << 5));
    EXPECT_EQ(r.rd(P::LER), 1u << 5);
    r.advance_to(99);
    EXPECT_EQ(r.pwm.match(5), 30u); // not before the boundary
    r.advance_to(100);
    EXPECT_EQ(r.pwm.match(5), 70u);
    EXPECT_EQ(r.rd(P::LER), 0u);
    ASSERT_FALSE(r.rec.duties.empty());
    EXPECT_EQ(r.rec.duties.back().at, 100u);
    EXPECT_EQ(r.rec.duties.back().match, 70u);
    EXPECT_DOUBLE_EQ(r.rec.duties.back().duty, 0.70);
    // A new MR0 with its LER bit changes the period from the next boundary on.
    r.w(P::MR0, 199);
    r.w(P::LER, 1);
    r.advance_to(250);
    EXPECT_EQ(r.rd(P::TC), 50u); // the boundary was at 200
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 70.0 / 200.0);
}

TEST(Pwm1, SingleEdgeRulesPerPeriod) {
    struct Case {
        std::uint32_t match;
        double duty;
        std::vector<std::pair<Cycles, char>> edges; // P2.4 in the second period [100, 200)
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
        r.w(P::MR5, k.match);
        r.start();
        r.advance_to(250);
        EXPECT_DOUBLE_EQ(r.pwm.duty(5), k.duty) << k.match;
        const auto e = r.rec.edges(p22, 100, 200);
        ASSERT_EQ(e.size(), k.edges.size()) << k.match;
        for (std::size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].at, k.edges[i].first) << k.match;
            EXPECT_EQ(e[i].level, k.edges[i].second) << k.match;
        }
        const char steady = k.duty == 0.0 ? '0' : k.duty == 1.0 ? '1' : 0;
        if (steady != 0) {
            EXPECT_EQ(r.rec.now(p22), steady) << k.match;
            EXPECT_EQ(vcd_char(r.pwm.level(p22, 250)), steady) << k.match;
        }
    }
}

TEST(Pwm1, SteadyOutputsOverManyPeriodsChangeAtTheLatchNotAtTheNextAccess) {
    // All outputs steady (the test pattern): whole periods are passed over, but a level a
    // latch changes appears at that boundary.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 100); // above MR0: steady high from the next boundary
    r.w(P::LER, 1u << 5);
    r.advance_to(1'000'050);
    const auto e = r.rec.edges(p22, 150, 1'000'050);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].at, 200u);
    EXPECT_EQ(e[0].level, '1');
    EXPECT_EQ(r.rd(P::TC), 50u);
    EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
}

TEST(Pwm1, ADebuggerSeesTheValuesInForceAtAMomentTheModelHasNotReached) {
    // MR5 and LER written at 150, in the period that began at 100: the new value is in
    // force from the boundary at 200, also when nothing has made the model advance there.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 25);
    r.w(P::LER, 1u << 5);
    struct Case {
        Cycles at;
        std::uint32_t mr5;
        double duty;
    };
    for (const Case& k :
         {Case{150, 0, 0.0}, {199, 0, 0.0}, {200, 25, 0.25}, {1'000'000, 25, 0.25}}) {
        EXPECT_EQ(r.pwm.match_at(5, k.at), k.mr5) << k.at;
        EXPECT_DOUBLE_EQ(r.pwm.duty_at(5, k.at), k.duty) << k.at;
        EXPECT_EQ(r.pwm.match_at(0, k.at), 99u) << k.at;
    }
    EXPECT_EQ(r.pwm.pending_latch(), 1u << 5) << "the queries moved the model";
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.0);
    r.advance_to(1'000'000);
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.25);
    EXPECT_EQ(r.pwm.match_at(5, 1'000'000), 25u);
}

TEST(Pwm1, OneTickPeriodAndAPeriodOf2To64EdgesAreModelled) {
    {
        // MR0 = 0: TC holds 0 for one tick and resets, a period of one tick; every match
        // above it keeps its output steady high, a match of 0 steady low.
        PwmRig r(0);
        r.w(P::MR5, 50);
        r.start();
        r.advance_to(1ULL << 40); // 2^40 periods, passed over whole
        EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
        EXPECT_EQ(vcd_char(r.pwm.level(p23, r.c.now)), '0');
        EXPECT_DOUBLE_EQ(r.pwm.period_s(), 1 / 4e6);
        r.w(P::MR0, 0);
        r.w(P::LER, 1);
        r.advance_to((1ULL << 40) + 5);
        EXPECT_EQ(r.rd(P::TC), 0u);
    }
    {
        // PR and MR0 at their largest: (MR0 + 1)(PR + 1) = 2^64 edges, no boundary in reach.
        PwmRig r(0xFFFF'FFFF);
        r.w(P::PR, 0xFFFF'FFFF);
        r.start();
        r.advance_to(1ULL << 50);
        EXPECT_EQ(r.rd(P::TC), 1u << 18);
    }
}

TEST(Pwm1, PeriodFromPclkAndPrescale) {
    PwmRig r(479'999); // 24 MHz on the chip is 20 ms; here PCLK is 4 MHz
    r.start();
    EXPECT_NEAR(r.pwm.period_s(), 480000 / 4e6, 1e-12);
    r.advance_to(480000 * 3 + 5);
    EXPECT_EQ(r.rd(P::TC), 5u);
    PwmRig p;
    p.w(P::PR, 3); // four PCLK per tick
    p.start();
    p.advance_to(4 * 100 * 2 + 4 * 7);
    EXPECT_EQ(p.rd(P::TC), 7u);
    EXPECT_EQ(p.pwm.peek(offset_of(P::TC), 4 * 100 * 5 + 4 * 9), 9u)
        << "a peek passes the boundaries too";
}

TEST(Pwm1, UnsupportedModesFailLoudly) {
    PwmRig r;
    EXPECT_THROW(r.w(P::MCR, 3), BusFault);                // interrupt on MR0
    EXPECT_THROW(r.w(P::PCR, 1u << 4), BusFault);          // double edge on PWM1.4
    EXPECT_THROW(r.w(P::CTCR, 1), BusFault);               // counter mode
    EXPECT_THROW(r.pwm.write(0x28, 0, r.c.now), BusFault); // CCR
    EXPECT_THROW(r.pwm.read(0x2C, r.c.now), BusFault);     // CR0
    PwmRig free_running;
    free_running.w(P::MCR, 0);
    EXPECT_THROW(free_running.start(), BusFault); // PWM mode without a period
}

// --- UART0 --------------------------------------------------------------------------------

namespace {
using U = Uart0::Register;
// What leaves the chip on TXD0, with P0.2 given to TXD0 (PINSEL0 bits 5:4 = 01).
struct Chars : UartSink {
    Chars() { pins.write(offset_of(PinCon::Register::PINSEL0), 1u << 4, 0); }
    PinCon pins;
    std::string text;
    void uart_byte(Cycles, std::uint8_t b) override { text += static_cast<char>(b); }
};
} // namespace

TEST(Uart0, BaudFromPclkDivisorAndFractionalDivider) {
    struct Case {
        std::uint32_t dll, dlm, fdr;
        double baud; // 0: no valid baud clock
    };
    // PCLK 1 MHz (CCLK 4 MHz / 4)
    const Case cases[] = {
        {6, 0, 0x10, 1e6 / 96}, {0, 1, 0x10, 1e6 / (16 * 256)}, {4, 0, 0x21, 1e6 / (16 * 4 * 1.5)},
        {4, 0, 0x01, 0}, // MULVAL 0
        {4, 0, 0x33, 0}, // DIVADDVAL not below MULVAL
        {0, 0, 0x10, 0}, // divisor 0
    };
    for (const Case& k : cases) {
        Clocks c;
        Chars out;
        Uart0 u(c.sc, out.pins, out, 3);
        u.write(offset_of(U::LCR), Uart0::lcr_dlab | 3, c.now);
        u.write(offset_of(U::RBR_THR_DLL), k.dll, c.now);
        u.write(offset_of(U::DLM_IER), k.dlm, c.now);
        u.write(offset_of(U::LCR), 0x03, c.now);
        u.write(offset_of(U::FDR), k.fdr, c.now);
        EXPECT_EQ(u.baud_valid(), k.baud != 0) << k.dll << " " << k.fdr;
        EXPECT_NEAR(u.baud(), k.baud, 1e-6) << k.dll << " " << k.fdr;
        if (k.baud == 0) {
            EXPECT_THROW(u.write(offset_of(U::RBR_THR_DLL), 'x', c.now), BusFault);
        }
    }
}

TEST(Uart0, ThreAndTemtFollowTheLine) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out.pins, out, 3);
    u.write(offset_of(U::LCR), Uart0::lcr_dlab | 3, c.now);
    u.write(offset_of(U::RBR_THR_DLL), 6, c.now); // 10416.67 baud at PCLK 1 MHz
    u.write(offset_of(U::LCR), 0x03, c.now);
    const std::uint32_t both = Uart0::lsr_thre | Uart0::lsr_temt;
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, both);
    const Cycles char_cycles = u.char_cycles();
    EXPECT_EQ(char_cycles, 10u * 16 * 6 * 4);       // 10 bits of 8N1, 16 PCLK per bit step
    u.write(offset_of(U::RBR_THR_DLL), 'h', c.now); // straight into the shift register
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, Uart0::lsr_thre);
    u.write(offset_of(U::RBR_THR_DLL), 'i', c.now); // waits in THR (no FIFO)
    const Cycles before = c.now;
    EXPECT_EQ(u.peek(offset_of(U::LSR), c.now) & both, 0u);
    EXPECT_EQ(c.now, before) << "a peek waits for nothing";
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, 0u);
    EXPECT_EQ(c.now, before + char_cycles); // a THRE poll waits for the shift register
    EXPECT_THROW(u.write(offset_of(U::RBR_THR_DLL), '!', before), BusFault); // THR still full then
    c.now += 2 * char_cycles;
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, both);
    EXPECT_EQ(out.text, "hi");
    // P0.2 back to GPIO: the character is sent, and timed, but never leaves the chip.
    out.pins.write(offset_of(PinCon::Register::PINSEL0), 0, c.now);
    u.write(offset_of(U::RBR_THR_DLL), '!', c.now);
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, Uart0::lsr_thre);
    EXPECT_EQ(out.text, "hi");
    EXPECT_EQ(u.unrouted(), 1u);
    EXPECT_EQ(u.characters(), 3);
}

TEST(Uart0, UnpoweredItReadsZeroAndLosesWrites) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out.pins, out, 3);
    c.wr(SC::PCONP, SysCtl::pconp_reset & ~(1u << 3));
    EXPECT_FALSE(u.powered());
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now), 0u);
    u.write(offset_of(U::RBR_THR_DLL), 'x', c.now); // lost
    EXPECT_EQ(out.text, "");
}

// --- Register tables ----------------------------------------------------------------------

namespace {

// Every block the firmware uses: all powered, or powered as at reset (TIMER0, TIMER1, UART0
// and PWM1; SC, PINCON and SCS have no power bit).
struct Blocks : UartSink {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};
    Timer timer0{"TIMER0", Pclk::timer0, c.sc, 1};
    Timer timer1{"TIMER1", Pclk::timer1, c.sc, 2};
    Uart0 uart{c.sc, pins, *this, 3};
    Scb scb;

    explicit Blocks(bool power_all = true) {
        if (power_all) {
            c.wr(SC::PCONP, 0xFFFF'FFFF);
        }
    }
    void uart_byte(Cycles, std::uint8_t) override {}
    Peripheral& block(std::string_view name) {
        Peripheral* const all[] = {&c.sc, &pins, &pwm, &timer0, &timer1, &uart, &scb};
        for (Peripheral* p : all) {
            if (name == p->name()) {
                return *p;
            }
        }
        throw std::logic_error("no block " + std::string(name));
    }
};

std::string fault_of(const std::function<void()>& access) {
    try {
        access();
    } catch (const BusFault& e) {
        return e.what();
    }
    return "no fault";
}

} // namespace

TEST(RegisterTables, WhatAModelDoesNotTakeFaultsWithItsOwnTextAndChangesNothing) {
    struct Case {
        const char* block;
        bool write;
        std::uint32_t offset, value;
        const char* text;
    };
    // Each refused write also sets bits the register holds, which a write stored in spite of
    // its fault would show.
    const Case cases[] = {
        // bits the model does not cover
        {"PWM1", true, 0x04, 0x19, "PWM1 TCR 0x00000019: reserved bits"},
        {"PWM1", true, 0x14, 0x03,
         "PWM1 MCR 0x00000003: only reset on MR0 is modelled (no match interrupts or stops)"},
        {"PWM1", true, 0x4C, 0x0000'0210,
         "PWM1 PCR 0x00000210: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x4C, 0x0001'0000,
         "PWM1 PCR 0x00010000: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x70, 0x0D, "PWM1 CTCR 0x0000000D: counter mode is not modelled"},
        {"TIMER0", true, 0x04, 0x8000'0001, "TIMER0 TCR 0x80000001: reserved bits"},
        {"TIMER1", true, 0x14, 0x08,
         "TIMER1 MCR 0x00000008: match interrupts, resets and stops are not modelled"},
        {"TIMER0", true, 0x70, 0x06,
         "TIMER0 CTCR 0x00000006: counter mode (counting CAP edges) is not modelled"},
        {"SCS", true, 0xD14, 0x218,
         "SCB CCR 0x00000218: UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled"},
        {"SC", true, 0x1A0, 0x30, "SCS OSCRANGE set (15 to 25 MHz) for the board's 12 MHz crystal"},
        {"SC", true, 0x000, 0x403B,
         "FLASHCFG low bits written as 0x0000003B; they must keep their reset value 0x03A"},
        {"SC", true, 0x000, 0x0003'0000,
         "FLASHCFG low bits written as 0x00000000; they must keep their reset value 0x03A"},
        {"UART0", true, 0x04, 0x101, "UART0 IER 0x00000001: interrupts are not modelled"},
        // the access the register does not have
        {"SC", true, 0x088, 0, "write to PLL0STAT, which is read-only"},
        {"UART0", true, 0x14, 0x60, "write to UART0 LSR, which is read-only"},
        {"SC", false, 0x08C, 0, "read of PLL0FEED, which is write-only"},
        {"UART0", false, 0x00, 0, "read of UART0 RBR: the receiver is not modelled"},
        // no register there
        {"SC", true, 0x0A0, 0, "write of SC register at offset 0x0A0, which is not modelled"},
        {"PINCON", false, 0x2C, 0,
         "read of PINCON register at offset 0x02C, which is not modelled"},
        {"PWM1", true, 0x28, 0, "write of PWM1 register at offset 0x028, which is not modelled"},
        {"TIMER1", false, 0x3C, 0,
         "read of TIMER1 register at offset 0x03C, which is not modelled"},
        {"UART0", true, 0x10, 0, "write of UART0 register at offset 0x010, which is not modelled"},
        {"SCS", false, 0xD08, 0, "read of SCS register at offset 0xD08, which is not modelled"},
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        if (!k.write) {
            EXPECT_EQ(fault_of([&] { p.read(k.offset, b.c.now); }), k.text);
            EXPECT_EQ(fault_of([&] { p.peek(k.offset, b.c.now); }), k.text) << "peek as read";
            continue;
        }
        std::string before; // what the register reads before, where it can be read
        fault_of([&] { before = hex(p.peek(k.offset, b.c.now)); });
        EXPECT_EQ(fault_of([&] { p.write(k.offset, k.value, b.c.now); }), k.text);
        if (!before.empty()) {
            EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), before)
                << k.text << ": a refused write leaves the register as it was";
        }
    }
}

TEST(RegisterTables, WritesKeepOnlyTheBitsARegisterHolds) {
    struct Case {
        const char* block;
        std::uint32_t offset, value, reads;
    };
    const Case cases[] = {
        {"SC", 0x000, 0xFFFF'403A, 0x403A},         // FLASHCFG: 16 bits
        {"SC", 0x080, 0xFFFF'FFFF, 0x3},            // PLL0CON: enable and connect
        {"SC", 0x084, 0xFFFF'FFFF, 0x00FF'7FFF},    // PLL0CFG: MSEL and NSEL
        {"SC", 0x104, 0xFFFF'FF01, 0x01},           // CCLKCFG: 8 bits
        {"SC", 0x10C, 0xFFFF'FFFC, 0x0},            // CLKSRCSEL: 2 bits
        {"SC", 0x1A0, 0xFFFF'FFA0, 0x20},           // SCS: OSCEN (OSCSTAT is worked out)
        {"SC", 0x1A8, 0xFFFF'FFFF, 0xFFFF'FFFF},    // PCLKSEL0 as written
        {"PWM1", 0x00, 0xFFFF'FFFF, 0x0},           // IR: no flag is ever raised
        {"PWM1", 0x50, 0xFFFF'FFFF, 0x7F},          // LER: MR0 to MR6
        {"PWM1", 0x70, 0xFFFF'FFFC, 0xFFFF'FFFC},   // CTCR above the mode bits as written
        {"PWM1", 0x44, 0x1234'5678, 0x1234'5678},   // MR5
        {"TIMER0", 0x00, 0xFFFF'FFFF, 0x0},         // IR
        {"TIMER0", 0x20, 0xFFFF'FFFF, 0xFFFF'FFFF}, // MR2
        {"TIMER1", 0x70, 0xFFFF'FFF0, 0xFFFF'FFF0}, // CTCR
        {"UART0", 0x30, 0xFFFF'FFFF, 0x80},         // TER: TXEN
        {"UART0", 0x30, 0x7F, 0x00},
        {"UART0", 0x1C, 0x1234'5678, 0x78},         // SCR: a byte
        {"UART0", 0x28, 0x0000'0321, 0x21},         // FDR: a byte
        {"PINCON", 0x7C, 0xFFFF'FFFF, 0xF},         // I2CPADCFG: 4 bits
        {"PINCON", 0x70, 0xFFFF'FFFF, 0xFFFF'FFFF}, // PINMODE_OD2
        {"SCS", 0xD14, 0x0000'0303, 0x0000'0303},   // CCR: the bits that change no instruction
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        p.write(k.offset, k.value, b.c.now);
        EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), hex(k.reads))
            << k.block << " at " << hex(k.offset) << " written " << hex(k.value);
    }
}

TEST(RegisterTables, ResetValuesAreWhatTheModelsRead) {
    Blocks b(false);
    const struct {
        const char* block;
        std::span<const RegisterRow> rows;
    } tables[] = {
        {"SC", SysCtl::registers()},   {"PINCON", PinCon::registers()},
        {"PWM1", Pwm1::registers()},   {"TIMER0", Timer::registers()},
        {"UART0", Uart0::registers()}, {"SCS", Scb::registers()},
    };
    for (const auto& t : tables) {
        for (const RegisterRow& row : t.rows) {
            const std::string_view name = row.name;
            // Write-only; and the two offsets whose read is another register than the word
            // the row describes (RBR and IIR; the row holds DLL and FCR).
            if (row.access == Access::write_only || name == "RBR_THR_DLL" || name == "IIR_FCR") {
                continue;
            }
            EXPECT_EQ(hex(b.block(t.block).peek(row.offset, b.c.now)), hex(row.reset))
                << t.block << " " << row.name;
        }
    }
}

TEST(RegisterTables, ATableMustBeInOrderWithTextsAndFieldsThatFit) {
    enum class K : unsigned { a, b };
    static constexpr NamedField overlapping[] = {{"A", {0, 4}}, {"B", {3, 2}}};
    static constexpr NamedField with_a_gap[] = {{"A", field_of(0x5)}};
    static constexpr NamedField side_by_side[] = {{"A", {0, 4}}, {"B", {4, 28}}};
    const RegisterRow a{.key = K::a, .name = "A", .offset = 0x0};
    const RegisterRow b{.key = K::b, .name = "B", .offset = 0x4};
    const auto with = [](RegisterRow row, auto change) {
        change(row);
        return row;
    };
    const struct {
        const char* what;
        std::array<RegisterRow, 2> rows;
        bool well_formed;
    } cases[] = {
        {"in order", {a, b}, true},
        {"fields side by side",
         {a, with(b, [](RegisterRow& r) { r.fields = side_by_side; })},
         true},
        {"unmodelled bits with a text",
         {a, with(b,
                  [](RegisterRow& r) {
                      r.unmodelled = 1;
                      r.fault = "{reg}";
                  })},
         true},
        {"numbered out of order", {b, a}, false},
        {"at the same offset", {a, with(b, [](RegisterRow& r) { r.offset = 0; })}, false},
        {"at a decreasing offset", {with(a, [](RegisterRow& r) { r.offset = 8; }), b}, false},
        {"not word-aligned", {a, with(b, [](RegisterRow& r) { r.offset = 6; })}, false},
        {"unmodelled bits without a text",
         {a, with(b, [](RegisterRow& r) { r.unmodelled = 1; })},
         false},
        {"a text without unmodelled bits",
         {a, with(b, [](RegisterRow& r) { r.fault = "{reg}"; })},
         false},
        {"overlapping fields", {a, with(b, [](RegisterRow& r) { r.fields = overlapping; })}, false},
        {"a field from a mask with a gap",
         {a, with(b, [](RegisterRow& r) { r.fields = with_a_gap; })},
         false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(well_formed(k.rows), k.well_formed) << k.what;
    }
}

TEST(RegisterTables, FieldOfAMask) {
    const struct {
        std::uint32_t mask;
        Field field;
    } cases[] = {
        {0x0000'0001, {0, 1}},
        {0x8000'0000, {31, 1}},
        {0xFFFF'FFFF, {0, 32}},
        {0x0000'7E00, {9, 6}},
        {0x00FF'0000, {16, 8}},
        // not one run of ones: no valid field
        {0x0000'0005, {0, 0}},
        {0x0000'0000, {0, 0}},
    };
    for (const auto& k : cases) {
        const Field f = field_of(k.mask);
        EXPECT_TRUE(f == k.field) << hex(k.mask) << ": {" << f.shift << ", " << f.width << "}";
        EXPECT_EQ(f.valid(), k.field.width != 0) << hex(k.mask);
    }
}

// --- Cortex-M3 SCB, pin connect, virtual time ---------------------------------------------

TEST(Scb, CcrOnlyAndNoTraps) {
    Scb scb;
    Cycles now = 0;
    const std::uint32_t ccr = offset_of(Scb::Register::CCR);
    scb.write(ccr, Scb::stkalign, now);
    EXPECT_EQ(scb.read(ccr, now), Scb::stkalign);
    EXPECT_THROW(scb.write(ccr, 1u << 4, now), BusFault); // DIV_0_TRP
    EXPECT_THROW(scb.read(0xD08, now), BusFault);         // VTOR
    EXPECT_THROW(scb.write(0x010, 0, now), BusFault);     // SysTick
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
    EXPECT_EQ(to_string(ChipPin{2, 4}), "P2.4");
}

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
