// UART0: its baud clock, the line's timing and the pin it sends on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "models.h"
#include "models/pincon.h"
#include "models/uart0.h"

using namespace models_test;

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
