// PWM1: its periods, latches and single-edge outputs, as the manual gives them and as we read
// them, and the pins it drives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models.h"
#include "models/pincon.h"
#include "models/pwm1.h"

using namespace models_test;

namespace {

using P = Pwm1::Register;
constexpr ChipPin p22{2, 4}, p23{2, 3};

// P2.2 to P2.4 on PWM1.3 to .5, set up the way a driver does: PWM mode off while the
// registers are written, PCLK = CCLK = 4 MHz so that a tick is one core cycle.
struct PwmRig {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};

    explicit PwmRig(std::uint32_t mr0 = 100, bool route = true) {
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
    // What a read of TC at `t` gives, with the model advanced there.
    std::uint32_t tc_at(Cycles t) {
        c.now = t;
        return rd(P::TC);
    }
};

using Edges = std::vector<std::pair<Cycles, char>>;
Edges levels_of(const Recorder& rec, ChipPin pin, Cycles from, Cycles to) {
    Edges out;
    for (const Recorder::Edge& e : rec.edges(pin, from, to)) {
        out.emplace_back(e.at, e.level);
    }
    return out;
}
// The level a recorded waveform shows at `t`.
char level_in(const Recorder& rec, ChipPin pin, Cycles t) {
    char level = 'z';
    for (const Recorder::Edge& e : rec.levels) {
        if (e.pin == pin && e.at <= t) {
            level = e.level;
        }
    }
    return level;
}

} // namespace

TEST(Pwm1, OpensRoutedPinsWhenTheCounterRunsInPwmMode) {
    PwmRig r;
    EXPECT_TRUE(r.rec.opens.empty()); // not running yet
    r.start();
    ASSERT_EQ(r.rec.opens.size(), 3u);
    for (const auto& [pin, period] : r.rec.opens) {
        EXPECT_EQ(period, 25u) << to_string(pin); // MR0 = 100 ticks at 4 MHz
    }
    PwmRig unrouted(100, false);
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

// In PWM mode an MR0 match resets the counter to 1, on the tick after TC equals MR0, and the
// outputs are set then: the first period after a counter reset counts 0 to MR0, MR0 + 1
// ticks; every later one 1 to MR0, MR0 ticks. As a timer it counts 0 to MR0. 20 ms at 24 MHz
// is MR0 = 480,000 (here a tick is a core cycle).
TEST(Pwm1, TheFirstPeriodAfterACounterResetIsOneTickLongerThanTheRest) {
    PwmRig r(480'000);
    r.w(P::MR5, 240'000); // PWM mode off: in force from the start
    r.start();            // at 0
    r.advance_to(1'500'000);
    EXPECT_EQ(levels_of(r.rec, p22, 0, 1'500'000),
              (Edges{{0, '1'},
                     {240'000, '0'},
                     {480'001, '1'}, // the first period: 480,001 ticks
                     {720'001, '0'},
                     {960'001, '1'}, // then 480,000 each
                     {1'200'001, '0'},
                     {1'440'001, '1'}}));
    EXPECT_EQ(r.pwm.period_ticks(), 480'000u);
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.5);

    // A counter reset, and the first period after it is the longer one again.
    r.c.now = 1'500'000;
    r.w(P::TCR, Pwm1::tcr_reset | Pwm1::tcr_pwm_mode);
    r.c.now = 1'600'000;
    r.start();
    struct Read {
        Cycles at;
        std::uint32_t tc;
    };
    for (const Read& k : {Read{1'600'000, 0},
                          {2'080'000, 480'000},
                          {2'080'001, 1},
                          {2'560'000, 480'000},
                          {2'560'001, 1},
                          {2'560'002, 2}}) {
        EXPECT_EQ(r.tc_at(k.at), k.tc) << k.at;
    }
    EXPECT_EQ(levels_of(r.rec, p22, 1'500'000, 2'560'002),
              (Edges{{1'840'000, '0'}, {2'080'001, '1'}, {2'320'001, '0'}, {2'560'001, '1'}}));
}

TEST(Pwm1, AsATimerItCountsFromZeroToMr0) {
    PwmRig r; // MR0 = 100
    r.w(P::TCR, Pwm1::tcr_enable);
    struct Read {
        Cycles at;
        std::uint32_t tc;
    };
    for (const Read& k : {Read{100, 100}, {101, 0}, {201, 100}, {202, 0}, {1'010, 0}}) {
        EXPECT_EQ(r.tc_at(k.at), k.tc) << k.at;
    }
    EXPECT_EQ(r.pwm.period_ticks(), 101u);
    EXPECT_TRUE(r.rec.levels.empty()) << "the outputs follow the match rules in PWM mode only";
}

TEST(Pwm1, LatchAtThePeriodBoundaryAndSelfClearingLer) {
    PwmRig r; // periods of 100 ticks, the first 101: boundaries at 101, 201, ...
    r.w(P::MR5, 30);
    r.start();
    r.advance_to(10);
    r.w(P::MR5, 70);
    r.advance_to(50);
    EXPECT_EQ(r.pwm.match(5), 30u); // no LER bit: stays
    r.w(P::LER, r.rd(P::LER) | (1u << 5));
    EXPECT_EQ(r.rd(P::LER), 1u << 5);
    r.advance_to(100);
    EXPECT_EQ(r.pwm.match(5), 30u); // not before the boundary
    r.advance_to(101);
    EXPECT_EQ(r.pwm.match(5), 70u);
    EXPECT_EQ(r.rd(P::LER), 0u);
    ASSERT_FALSE(r.rec.duties.empty());
    EXPECT_EQ(r.rec.duties.back().at, 101u);
    EXPECT_EQ(r.rec.duties.back().match, 70u);
    EXPECT_DOUBLE_EQ(r.rec.duties.back().duty, 0.70);
    // A new MR0 with its LER bit changes the period from the next boundary on.
    r.advance_to(150);
    r.w(P::MR0, 200);
    r.w(P::LER, 1);
    r.advance_to(251);
    EXPECT_EQ(r.rd(P::TC), 51u); // the boundary was at 201, from TC = 1
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 70.0 / 200.0);
    r.advance_to(401);
    EXPECT_EQ(r.rd(P::TC), 1u) << "200 ticks from 201";
}

// Single edge, by the match value against MR0 = 100, in the first period [0, 101) and the
// next two [101, 201) and [201, 301). Each case runs twice: with PWM1.4 pulsing, so that every
// period is worked out, and alone, where periods in which nothing changes are passed over
// whole; p22 shows the same both times. A debugger's level_at() at moments the model has
// not reached agrees with the waveform.
TEST(Pwm1, SingleEdgeRulesPerPeriod) {
    struct Case {
        std::uint32_t match;
        double duty;
        Edges edges; // P2.4 in [0, 302)
    };
    const Case cases[] = {
        {0, 0.0, {{0, '0'}}}, // low all the time
        {30,
         0.30,
         {{0, '1'}, {30, '0'}, {101, '1'}, {131, '0'}, {201, '1'}, {231, '0'}, {301, '1'}}},
        {99,
         0.99,
         {{0, '1'}, {99, '0'}, {101, '1'}, {200, '0'}, {201, '1'}, {300, '0'}, {301, '1'}}},
        // MR0 itself: the clear falls on the next period's set and wins, low all the time
        {100, 0.0, {{0, '0'}}},
        {101, 1.0, {{0, '1'}}}, // above MR0: never reached, steady high
        {480000, 1.0, {{0, '1'}}},
    };
    for (const Case& k : cases) {
        for (const std::uint32_t other : {50u, 0u}) {
            SCOPED_TRACE(testing::Message() << "MR5 " << k.match << ", MR4 " << other);
            PwmRig r;
            r.w(P::MR5, k.match);
            r.w(P::MR4, other);
            r.start();
            r.advance_to(10'050); // a hundred periods
            EXPECT_DOUBLE_EQ(r.pwm.duty(5), k.duty);
            EXPECT_EQ(levels_of(r.rec, p22, 0, 302), k.edges);
            if (k.edges.size() == 1) {
                EXPECT_EQ(levels_of(r.rec, p22, 0, 10'050).size(), 1u) << "no edge in any period";
                EXPECT_EQ(vcd_char(r.pwm.level(p22, 10'050)), k.edges[0].second);
            }
            PwmRig d;
            d.w(P::MR5, k.match);
            d.w(P::MR4, other);
            d.start();
            for (const Cycles t :
                 {0, 29, 30, 98, 99, 100, 101, 130, 131, 199, 200, 201, 300, 301, 10'029, 10'030}) {
                EXPECT_EQ(vcd_char(d.pwm.level_at(5, t)), level_in(r.rec, p22, t)) << t;
            }
        }
    }
}

TEST(Pwm1, SteadyOutputsOverManyPeriodsChangeAtTheLatchNotAtTheNextAccess) {
    // All outputs steady (the test pattern): whole periods are passed over, but a level a
    // latch changes appears at that boundary.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 101); // above MR0: steady high from the next boundary
    r.w(P::LER, 1u << 5);
    r.advance_to(1'000'050);
    const auto e = r.rec.edges(p22, 150, 1'000'050);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].at, 201u);
    EXPECT_EQ(e[0].level, '1');
    EXPECT_EQ(r.rd(P::TC), 50u); // the last boundary at 999,901 (101 + 9,998 periods)
    EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
}

TEST(Pwm1, ADebuggerSeesTheValuesInForceAtAMomentTheModelHasNotReached) {
    // MR5 and LER written at 150, in the period that began at 101: the new value is in
    // force from the boundary at 201, also when nothing has made the model advance there.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 25);
    r.w(P::LER, 1u << 5);
    struct Case {
        Cycles at;
        std::uint32_t mr5;
        double duty;
        std::uint32_t tc;
        char level;
    };
    for (const Case& k : {Case{150, 0, 0.0, 50, '0'},
                          {200, 0, 0.0, 100, '0'},
                          {201, 25, 0.25, 1, '1'},
                          {225, 25, 0.25, 25, '1'},
                          {226, 25, 0.25, 26, '0'},
                          {1'000'000, 25, 0.25, 100, '0'},
                          {1'000'001, 25, 0.25, 1, '1'}}) {
        EXPECT_EQ(r.pwm.match_at(5, k.at), k.mr5) << k.at;
        EXPECT_DOUBLE_EQ(r.pwm.duty_at(5, k.at), k.duty) << k.at;
        EXPECT_EQ(r.pwm.match_at(0, k.at), 100u) << k.at;
        EXPECT_EQ(r.pwm.period_ticks_at(k.at), 100u) << k.at;
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.at), k.tc) << k.at;
        EXPECT_EQ(vcd_char(r.pwm.level_at(5, k.at)), k.level) << k.at;
    }
    EXPECT_EQ(r.pwm.pending_latch(), 1u << 5) << "the queries moved the model";
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.0);
    r.advance_to(1'000'000);
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.25);
    EXPECT_EQ(r.pwm.match_at(5, 1'000'000), 25u);
    EXPECT_EQ(r.rd(P::TC), 100u);
}

TEST(Pwm1, OneTickPeriodAndAPeriodOf2To64EdgesAreModelled) {
    {
        // MR0 = 1: after a first period of two ticks (TC 0, 1) TC holds 1 and resets to 1
        // every tick, a period of one tick. A match above it keeps its output steady high;
        // 0 and MR0 itself steady low.
        PwmRig r(1);
        r.w(P::MR5, 50);
        r.w(P::MR3, 1);
        r.start();
        r.advance_to(1ULL << 40); // 2^40 periods, passed over whole
        EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
        EXPECT_EQ(vcd_char(r.pwm.level(p23, r.c.now)), '0');
        EXPECT_EQ(vcd_char(r.pwm.level(ChipPin{2, 2}, r.c.now)), '0');
        EXPECT_EQ(r.pwm.period_ticks(), 1u);
        EXPECT_DOUBLE_EQ(r.pwm.period_s(), 1 / 4e6);
        EXPECT_EQ(r.rd(P::TC), 1u);
        EXPECT_EQ(r.rec.levels.size(), 3u) << "one level each, no edge";
    }
    {
        // PR and MR0 at their largest: (MR0 + 1)(PR + 1) = 2^64 edges, no boundary in reach.
        PwmRig r(0xFFFF'FFFF);
        r.w(P::PR, 0xFFFF'FFFF);
        r.start();
        r.advance_to(1ULL << 50);
        EXPECT_EQ(r.rd(P::TC), 1u << 18);
        EXPECT_EQ(r.pwm.period_ticks(), 0xFFFF'FFFFu);
    }
}

// MR0 = 0 has no period in PWM mode (the counter, reset to 1, would not meet MR0 again before
// its 32-bit wrap): a fault that names the rule, however it comes to be in force there, and
// nothing divides by it before. As a timer MR0 = 0 is a period of one tick.
TEST(Pwm1, Mr0ZeroInPwmModeIsAFaultNamingTheRule) {
    const std::string rule = "PWM mode counts from 1 (an MR0 match resets the counter to 1, not "
                             "0), so a period is MR0 ticks and MR0 = 0 gives none";
    {
        PwmRig r(0);
        EXPECT_EQ(fault_of([&] { r.start(); }),
                  "PWM1 starts counting in PWM mode with MR0 = 0: " + rule);
        EXPECT_EQ(r.rd(P::TCR), 0u) << "the refused write changed nothing";
        EXPECT_FALSE(r.pwm.running());
    }
    {
        PwmRig r(0);
        r.w(P::TCR, Pwm1::tcr_enable); // a timer: TC holds 0, a period of one tick
        EXPECT_EQ(r.tc_at(1'000), 0u);
        EXPECT_EQ(fault_of([&] { r.start(); }),
                  "PWM1 starts counting in PWM mode with MR0 = 0: " + rule);
        EXPECT_EQ(r.rd(P::TCR), Pwm1::tcr_enable);
    }
    {
        // Latched at the boundary at 201: found when the model gets there. Before that, a
        // debugger sees the counter stand at the boundary.
        PwmRig r;
        r.w(P::MR5, 30);
        r.start();
        r.advance_to(150);
        r.w(P::MR0, 0);
        r.w(P::LER, 1);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), 250), 100u);
        EXPECT_EQ(r.pwm.match_at(0, 250), 0u);
        EXPECT_EQ(r.pwm.period_ticks_at(250), 0u);
        EXPECT_DOUBLE_EQ(r.pwm.duty_at(5, 250), 1.0) << "above an MR0 of 0";
        EXPECT_EQ(vcd_char(r.pwm.level_at(5, 250)), '1');
        r.advance_to(200);
        EXPECT_EQ(fault_of([&] { r.advance_to(250); }),
                  "PWM1 MR0 = 0 latched at a period boundary in PWM mode: " + rule);
        EXPECT_EQ(levels_of(r.rec, p22, 0, 1'000),
                  (Edges{{0, '1'}, {30, '0'}, {101, '1'}, {131, '0'}}))
            << "the waveform up to the boundary, and nothing set there";
        EXPECT_EQ(r.pwm.match(0), 100u) << "not taken over";
    }
}

TEST(Pwm1, PeriodFromPclkAndPrescale) {
    PwmRig r(480'000); // 24 MHz on the chip is 20 ms; here PCLK is 4 MHz
    r.start();
    EXPECT_NEAR(r.pwm.period_s(), 480000 / 4e6, 1e-12);
    r.advance_to(480'001 + 480'000 * 2 + 5);
    EXPECT_EQ(r.rd(P::TC), 6u);
    PwmRig p;
    p.w(P::PR, 3); // four PCLK per tick
    p.start();
    EXPECT_NEAR(p.pwm.period_s(), 400 / 4e6, 1e-12);
    p.advance_to(4 * 101 + 4 * 100 + 4 * 7 + 2);
    EXPECT_EQ(p.rd(P::TC), 8u);
    EXPECT_EQ(p.rd(P::PC), 2u);
    EXPECT_EQ(p.pwm.peek(offset_of(P::TC), 4 * 101 + 4 * 100 * 4 + 4 * 9), 10u)
        << "a peek passes the boundaries too";
}

// Periods that take a prescaler: their length in microseconds, and the edges in them, are
// worked out past 64 bits. A match of 2^29 + 1 ticks of 2^35 core cycles (PR at its largest,
// PCLK = CCLK/8) falls 2^64 + 2^35 cycles after the period's start: the pin stays high.
TEST(Pwm1, LongPeriodsKeepTheirLengthAndTheirEdges) {
    using u128 = unsigned __int128;
    struct Case {
        const char* what;
        std::uint32_t pclksel; // PCLKSEL0 bits 13:12: 1 CCLK, 3 CCLK/8
        std::uint32_t pr, mr0, match;
        u128 period_us;
        Cycles fall;    // of p22 (MR5) in the first period, 0 for none in reach
        Cycles horizon; // inside the first period
    };
    const Case cases[] = {
        // a period is MR0 ticks in PWM mode (the first, from TC 0, one tick longer)
        {"2^32 - 1 ticks of 1 us", 1, 3, 0xFFFF'FFFF, 1000, 4'294'967'295ULL, 4000, 1ULL << 33},
        {"2^64 - 2^32 edges of 500 kHz", 3, 0xFFFF'FFFF, 0xFFFF'FFFF, 1,
         (u128{1} << 65) - (u128{1} << 33), 1ULL << 35, 1ULL << 36},
        {"a fall past 2^64 cycles", 3, 0xFFFF'FFFF, (1u << 29) + 2, (1u << 29) + 1,
         u128{4'611'686'035'607'257'088ULL}, 0, 1ULL << 36},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PwmRig r(k.mr0);
        r.c.wr(SC::PCLKSEL0, k.pclksel << 12);
        r.w(P::PR, k.pr);
        r.w(P::MR5, k.match);
        r.start();
        ASSERT_EQ(r.rec.opens.size(), 3u);
        EXPECT_TRUE(r.rec.opens[0].second == k.period_us)
            << "period " << static_cast<double>(r.rec.opens[0].second) << " us";
        const Cycles horizon = k.horizon;
        r.advance_to(horizon);
        const auto e = r.rec.edges(p22, 0, horizon);
        ASSERT_EQ(e.size(), k.fall != 0 ? 2u : 1u);
        EXPECT_EQ(e[0].level, '1');
        if (k.fall != 0) {
            EXPECT_EQ(e[1].at, k.fall);
            EXPECT_EQ(e[1].level, '0');
        }
        EXPECT_EQ(vcd_char(r.pwm.level(p22, horizon)), k.fall != 0 ? '0' : '1');
    }
}

// A pin given back to GPIO no longer shows PWM1's level: undriven, whether PWM1 still runs,
// was stopped, or was stopped and taken out of PWM mode.
TEST(Pwm1, APinGivenBackToGpioIsUndrivenRunningOrNot) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> tcr; // written before the pin is given back
    };
    const Case cases[] = {
        {"running", std::nullopt},
        {"stopped", Pwm1::tcr_pwm_mode},
        {"stopped, PWM mode off", 0},
        {"held in reset", Pwm1::tcr_reset | Pwm1::tcr_pwm_mode},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PwmRig r;
        r.w(P::MR5, 101); // above MR0: steady high
        r.start();
        r.advance_to(150);
        ASSERT_EQ(r.rec.now(p22), '1');
        if (k.tcr) {
            r.w(P::TCR, *k.tcr);
        }
        r.pins.write(0x10, (1u << 4) | (1u << 6), r.c.now); // PINSEL4: P2.4 back to GPIO
        r.advance_to(250);
        EXPECT_EQ(r.rec.now(p22), 'z');
        EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), 'z');
        EXPECT_EQ(r.rec.now(p23), '0') << "the others keep their routing and level";
    }
}

// PR rewritten part-way through a tick, PWM1 running: TC and PC keep their values, the
// ticks go on at the new prescaler from there, and the match's edge falls where the new ticks
// put it. Ticks of 4 cycles (PR 3); at cycle 42, TC 10 and PC 2.
TEST(Pwm1, APrescalerRewrittenMidTickMovesTheEdgesThatFollow) {
    struct Case {
        std::uint32_t pr;
        Cycles next_tick; // the cycle at which TC becomes 11
        Cycles fall;      // of MR5 = 30
    };
    // PR 7: PC 2 counts to 7, 6 cycles on, then 19 ticks of 8 cycles to TC 30.
    const Case cases[] = {{3, 44, 120}, {7, 48, 48 + 19 * 8}, {2, 43, 43 + 19 * 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PR " << k.pr);
        PwmRig r;
        r.w(P::PR, 3);
        r.w(P::MR5, 30);
        r.start();
        r.advance_to(42);
        ASSERT_EQ(r.rd(P::TC), 10u);
        ASSERT_EQ(r.rd(P::PC), 2u);
        r.w(P::PR, k.pr);
        EXPECT_EQ(r.rd(P::TC), 10u);
        EXPECT_EQ(r.rd(P::PC), 2u);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.next_tick - 1), 10u);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.next_tick), 11u);
        r.advance_to(k.fall + 1);
        const auto e = r.rec.edges(p22, 43, k.fall + 1);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].at, k.fall);
        EXPECT_EQ(e[0].level, '0');
    }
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
    EXPECT_EQ(fault_of([&] { free_running.start(); }),
              "PWM1 runs in PWM mode without reset on MR0: no period");
    EXPECT_EQ(free_running.rd(P::TCR), 0u) << "the refused write changed nothing";
}
