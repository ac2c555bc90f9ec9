// The counter every timer and PWM1 count with: PCLK edges over the prescaler, without overflow.
#include <gtest/gtest.h>

#include <cstdint>

#include "models.h"
#include "models/counter.h"

using namespace models_test;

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
