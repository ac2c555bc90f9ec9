// The error stream of the board, the shipped UART0 source, against registers in RAM.
#include "lpc1768/peripherals.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace halcyra::test;

TEST(Console, SetsUpUart0At9600Baud8N1OnP0_2) {
    reset_ram();
    ram().uart.LSR = lpc1768::uart::lsr_thre | lpc1768::uart::lsr_temt; // transmitter idle
    ram().pincon.PINSEL[0] = 0xFFFFFFFF;
    ram().sc.PCLKSEL0 = 0x55555555;
    // Nothing to send: the set-up alone, so the divisor latch (which shares its address with
    // the transmit register) still holds the divisor.
    lpc1768::console_write("", 0);

    EXPECT_NE(ram().sc.PCONP & lpc1768::sc::pconp_uart0, 0u);
    EXPECT_EQ(ram().sc.PCLKSEL0, 0x55555555u)
        << "UART0's divider is SystemInit's (CCLK / 4 = 24 MHz); the console leaves it alone";
    EXPECT_EQ(ram().uart.LCR, lpc1768::uart::lcr_8n1) << "8N1, divisor latches closed";
    EXPECT_EQ(ram().uart.FDR, lpc1768::uart::fdr_off);
    const std::uint32_t divisor = ram().uart.DLM_IER * 256 + ram().uart.RBR_THR_DLL;
    ASSERT_NE(divisor, 0u);
    const double baud = 24e6 / (16.0 * divisor);
    EXPECT_LT(std::fabs(baud - 9600) / 9600, 0.005) << baud << " baud";
    EXPECT_EQ(ram().pincon.PINSEL[0], (0xFFFFFFFFu & ~(3u << 4)) | (1u << 4)) << "P0.2 as TXD0";

    // Set up once: a second write leaves the divisor alone and sends CR LF for a newline.
    ASSERT_NE(ram().sc.PCONP & lpc1768::sc::pconp_uart0, 0u);
    ram().uart.LCR = lpc1768::uart::lcr_8n1;
    ram().uart.DLM_IER = 0x55;
    lpc1768::console_write("x\n", 2);
    EXPECT_EQ(ram().uart.DLM_IER, 0x55u);
    EXPECT_EQ(ram().uart.RBR_THR_DLL, static_cast<std::uint32_t>('\n'));
}

} // namespace
