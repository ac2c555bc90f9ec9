// The pin connect block: functions, the signals they route, and the reserved registers.
#include <gtest/gtest.h>

#include "models/pincon.h"

using namespace halcyra::emu;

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
