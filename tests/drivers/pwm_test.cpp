// mbed::PwmOut of the board, the shipped source, against PWM1 and the pin-connect block in
// RAM.
#include "halcyra/pwm_pins.h"
#include "mbed.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace halcyra::test;

constexpr std::uint32_t period = 480'000; // 20 ms at 24 MHz
// In PWM mode the counter counts 1 to MR0 (an MR0 match resets it to 1): MR0 is the period.
constexpr std::uint32_t period_mr0 = period;
// Above MR0, never reached: steady high. MR0 itself would be dark (the clear at the match
// falls on the next period's set and wins), so no channel may be given it.
constexpr std::uint32_t steady_high = period_mr0 + 1;

lpc1768::reg32& match(unsigned channel) {
    lpc1768::Pwm& p = ram().pwm;
    lpc1768::reg32* regs[] = {&p.MR0, &p.MR1, &p.MR2, &p.MR3, &p.MR4, &p.MR5, &p.MR6};
    return *regs[channel];
}

// The register bits by the manual's numbers, not the driver's names for them.
constexpr std::uint32_t pcr_sel(unsigned channel) {
    return 1u << channel; // SELn, 1 for double edge
}
constexpr std::uint32_t pcr_ena(unsigned channel) {
    return 1u << (8 + channel); // ENAn, output on
}
constexpr std::uint32_t ler(unsigned match) {
    return 1u << match;
}
constexpr std::uint32_t tcr_running = (1u << 0) | (1u << 3); // counter and PWM mode enabled

class PwmDriver : public ::testing::Test {
protected:
    void SetUp() override {
        reset_ram();
        console_text().clear();
    }
};

TEST_F(PwmDriver, RoutesEveryPwmPinThroughThePinConnectBlock) {
    for (const halcyra::PwmPin& entry : halcyra::pwm1_pins) {
        reset_ram();
        // Other pins' functions must survive: start from all ones.
        for (auto& sel : ram().pincon.PINSEL) {
            sel = 0xFFFFFFFF;
        }
        ram().pwm.PCR.word = 0x7C; // double-edge selected everywhere
        const auto name = static_cast<PinName>(entry.pin);
        mbed::PwmOut out(name);
        const int port = pin_port(name), pin = pin_index(name);
        const unsigned channel = halcyra::channel_number(entry.channel);
        const auto function = static_cast<std::uint32_t>(entry.function);
        const unsigned index = static_cast<unsigned>(2 * port + pin / 16);
        const unsigned shift = static_cast<unsigned>(2 * (pin % 16));
        for (unsigned i = 0; i < 11; ++i) {
            const std::uint32_t want =
                i == index ? (~(3u << shift) | (function << shift)) : 0xFFFFFFFFu;
            EXPECT_EQ(ram().pincon.PINSEL[i], want) << "P" << port << "_" << pin << " PINSEL" << i;
        }
        EXPECT_EQ(ram().pwm.PCR.word, (0x7Cu & ~pcr_sel(channel)) | pcr_ena(channel))
            << "single edge, output enabled, PWM1." << channel;
    }
}

TEST_F(PwmDriver, BoardPinsDriveChannelsFiveFourAndThree) {
    struct Case {
        PinName pin;
        unsigned pinsel_shift, channel;
    };
    for (const Case& c : {Case{p22, 8, 5}, Case{p23, 6, 4}, Case{p24, 4, 3}}) {
        reset_ram();
        mbed::PwmOut out(c.pin);
        EXPECT_EQ(ram().pincon.PINSEL[4], 1u << c.pinsel_shift);
        EXPECT_EQ(ram().pwm.PCR.word, pcr_ena(c.channel));
        out.write(0.5f);
        EXPECT_EQ(match(c.channel), period / 2);
    }
}

TEST_F(PwmDriver, FirstChannelStartsTheCounterWithA20msPeriodAndZeroWidth) {
    mbed::PwmOut red(p22);
    EXPECT_NE(ram().sc.PCONP & lpc1768::sc::pconp_pwm1, 0u);
    EXPECT_EQ(ram().pwm.PR, 0u) << "no prescale: 24 MHz ticks";
    EXPECT_EQ(ram().pwm.MCR.word, 1u << 1) << "reset on MR0";
    EXPECT_EQ(ram().pwm.MR0, period_mr0) << "PWM mode counts 1 to MR0: P ticks is MR0 = P";
    EXPECT_EQ(ram().pwm.MR5, 0u);
    EXPECT_EQ(ram().pwm.TCR.word, tcr_running);
}

TEST_F(PwmDriver, LaterChannelsSetTheSamePeriodThroughTheLatch) {
    mbed::PwmOut red(p22);
    ram().pwm.MR0 = 1234; // as if something had changed it
    ram().pwm.MR4 = 999;
    ram().pwm.LER.word = 0;
    ram().pwm.TCR.word = tcr_running;
    mbed::PwmOut blue(p23);
    EXPECT_EQ(ram().pwm.MR0, period_mr0);
    EXPECT_EQ(ram().pwm.MR4, 0u) << "a new channel starts at width 0";
    EXPECT_EQ(ram().pwm.LER.word, ler(0) | ler(4));
    EXPECT_EQ(ram().pwm.TCR.word, tcr_running) << "the running counter is not reset";
}

// The rule is round half up (halcyra/fixed_point.h): the duty times 480,000 ticks, to the
// nearest whole tick, an exact half to the tick above; the whole period or more is steady
// high, MR0 + 1, never MR0 itself.
TEST_F(PwmDriver, DutyRoundsToTheNearestTickWithHalvesUpAndClamps) {
    mbed::PwmOut red(p22);
    struct Case {
        float duty;
        std::uint32_t ticks;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.0f, 0},
        {0.25f, 120'000},
        {0.5f, 240'000},
        {1.0f / 480'000, 1},
        {0.4f / 480'000, 0}, // below half a tick
        {0.6f / 480'000, 1}, // above half a tick
        // Exact halves, both floats exact. Half up gives 938 and 2813; half down would give
        // 937 and 2812, half to even 938 and 2812, half to odd 937 and 2813, truncation 937
        // and 2812: the two rows tell every one of these rules from half up.
        {1.0f / 512, 938},  // 937.5 ticks
        {3.0f / 512, 2813}, // 2812.5 ticks
        // The floats from 0.9999969 to 0.9999989 are 479,998.5 to 479,999.5 ticks: 479,999,
        // the largest below MR0, high for all the period but its last tick.
        {0.9999969f, 479'999},
        {0.9999989f, 479'999},
        {0.999998f, 479'999},
        {0.999999f, steady_high}, // 479,999.51 ticks: the nearest is the whole period, MR0
        {1.0f, steady_high},      // above MR0, never reset
        {1.5f, steady_high},
        {inf, steady_high},
        {-0.25f, 0},
        {-0.0f, 0},
        {-inf, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::denorm_min(), 0},
    };
    for (const Case& c : cases) {
        red.write(c.duty);
        EXPECT_EQ(ram().pwm.MR5, c.ticks) << "duty " << c.duty;
        red = c.duty; // operator= is write()
        EXPECT_EQ(ram().pwm.MR5, c.ticks) << "duty " << c.duty;
    }
}

// Every duty is within half a tick of the exact value, but those from 0.999999 on, whose
// nearest tick is the whole period (MR0): they are steady high, MR0 + 1. Random duties over
// the whole range, and every float from 0.9999 to 1, where the clamp begins.
TEST_F(PwmDriver, DutyIsWithinHalfATickOfTheExactValue) {
    mbed::PwmOut red(p22);
    std::vector<float> duties;
    std::mt19937 rng(1768);
    std::uniform_real_distribution<float> random(0.0f, 1.0f);
    for (int i = 0; i < 20'000; ++i) {
        duties.push_back(random(rng));
    }
    for (float d = 0.9999f; d <= 1.0f; d = std::nextafter(d, 2.0f)) {
        duties.push_back(d);
    }
    int clamped = 0;
    for (const float d : duties) {
        red.write(d);
        // d has 24 significant bits and the period 19: the product is exact in long double.
        const long double exact = static_cast<long double>(d) * period;
        const std::uint32_t match = ram().pwm.MR5;
        ASSERT_NE(match, ram().pwm.MR0) << d << ": MR0's value would be dark";
        if (d >= 0.999999f) {
            ASSERT_EQ(match, steady_high) << d;
            ++clamped;
            continue;
        }
        ASSERT_EQ(match, static_cast<std::uint32_t>(std::llroundl(exact))) << d;
        ASSERT_LE(std::fabs(static_cast<long double>(match) - exact), 0.5L) << d;
    }
    EXPECT_GT(clamped, 1) << "the floats from 0.999999 to 1";
}

TEST_F(PwmDriver, PulseWidthInMillisecondsWithSteadyLowAndHigh) {
    mbed::PwmOut green(p24);
    struct Case {
        int ms;
        std::uint32_t ticks;
    };
    for (const Case& c :
         {Case{0, 0}, Case{1, 24'000}, Case{10, 240'000}, Case{19, 456'000}, Case{20, steady_high},
          Case{25, steady_high}, Case{-3, 0}, Case{std::numeric_limits<int>::max(), steady_high},
          Case{std::numeric_limits<int>::min(), 0}}) {
        green.pulsewidth_ms(c.ms);
        EXPECT_EQ(ram().pwm.MR3, c.ticks) << c.ms << " ms";
    }
    EXPECT_GT(steady_high, ram().pwm.MR0) << "a full-period width lies above MR0: steady high";
}

TEST_F(PwmDriver, UpdatesAskForTheLatchAndKeepOtherChannelsPending) {
    mbed::PwmOut red(p22), blue(p23), green(p24);
    ram().pwm.LER.word = 0; // as after the hardware took the values over
    red = 0.5f;
    EXPECT_EQ(ram().pwm.LER.word, ler(5));
    green = 0.25f;
    EXPECT_EQ(ram().pwm.LER.word, ler(5) | ler(3)) << "red's request must still be pending";
    blue.pulsewidth_ms(20);
    EXPECT_EQ(ram().pwm.LER.word, ler(5) | ler(4) | ler(3));
}

TEST_F(PwmDriver, AnUpdateTouchesOnlyItsOwnChannel) {
    mbed::PwmOut red(p22), blue(p23), green(p24);
    blue = 0.75f;
    green = 0.125f;
    const std::uint32_t pinsel4 = ram().pincon.PINSEL[4], pcr = ram().pwm.PCR.word;
    const std::uint32_t mr0 = ram().pwm.MR0, tcr = ram().pwm.TCR.word;
    red = 0.3f;
    red.pulsewidth_ms(7);
    EXPECT_EQ(ram().pwm.MR4, 360'000u);
    EXPECT_EQ(ram().pwm.MR3, 60'000u);
    EXPECT_EQ(ram().pwm.MR5, 168'000u);
    EXPECT_EQ(ram().pincon.PINSEL[4], pinsel4);
    EXPECT_EQ(ram().pwm.PCR.word, pcr);
    EXPECT_EQ(ram().pwm.MR0, mr0);
    EXPECT_EQ(ram().pwm.TCR.word, tcr);
    for (unsigned c : {1u, 2u, 6u}) {
        EXPECT_EQ(match(c), 0u) << "MR" << c;
    }
}

TEST_F(PwmDriver, DestructorLeavesTheOutputLow) {
    {
        mbed::PwmOut red(p22);
        red = 1.0f;
        ram().pwm.LER.word = 0;
    }
    EXPECT_EQ(ram().pwm.MR5, 0u);
    EXPECT_EQ(ram().pwm.LER.word, ler(5));
}

TEST_F(PwmDriver, APinWithoutPwmIsAFatalErrorOnTheErrorStream) {
    for (PinName pin : {P0_0, P2_6, P1_19, P4_31}) {
        reset_ram();
        console_text().clear();
        EXPECT_THROW(mbed::PwmOut bad(pin), Halted) << pin;
        EXPECT_EQ(console_text(), "pinmap not found for peripheral\n");
        // Nothing was powered, routed or started.
        EXPECT_EQ(ram().sc.PCONP, 0u);
        EXPECT_EQ(ram().pwm.TCR.word, 0u);
        for (const auto& sel : ram().pincon.PINSEL) {
            EXPECT_EQ(sel, 0u);
        }
    }
}

} // namespace
