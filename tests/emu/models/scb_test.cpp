// The Cortex-M3's system control block as far as it is modelled: CCR, and nothing that traps.
#include <gtest/gtest.h>

#include "models/scb.h"

using namespace halcyra::emu;

TEST(Scb, CcrOnlyAndNoTraps) {
    Scb scb;
    Cycles now = 0;
    const std::uint32_t ccr = offset_of(Scb::Register::CCR);
    scb.write(ccr, Scb::stkalign, now);
    EXPECT_EQ(scb.read(ccr, now), Scb::stkalign);
    EXPECT_THROW(scb.write(ccr, 1u << 4, now), BusFault); // DIV_0_TRP
    EXPECT_THROW(scb.write(ccr, 1u << 3, now), BusFault); // UNALIGN_TRP
    EXPECT_EQ(scb.read(ccr, now), Scb::stkalign) << "as it was";
    EXPECT_THROW(scb.read(0xD08, now), BusFault);     // VTOR
    EXPECT_THROW(scb.write(0x010, 0, now), BusFault); // SysTick
}
