// The error stream of the board, the shipped UART0 source, against registers in RAM; and the
// default handler's report, as it formats it.
#include "lpc1768/clocks.h"
#include "lpc1768/fault_report.h"
#include "lpc1768/peripherals.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace {

using namespace halcyra::test;
namespace sc = lpc1768::sc;
namespace uart = lpc1768::uart;

// The baud UART0 sends at from `pclk_hz`, as the registers now hold it.
double baud_at(double pclk_hz) {
    const std::uint32_t divisor = ram().uart.DLM_IER * 256 + ram().uart.RBR_THR_DLL;
    const std::uint32_t divadd = ram().uart.FDR & 0xF, mul = ram().uart.FDR >> 4;
    if (divisor == 0 || mul == 0) {
        return 0;
    }
    return pclk_hz / (16.0 * divisor * (1.0 + static_cast<double>(divadd) / mul));
}

// Every message sets UART0 up from the clocks in force: SystemInit's, reset's, or what a boot
// loader left behind, whatever UART0 held before (the boot ROM may leave it at 8N1 with its
// own divisor).
TEST(Console, SetsUpUart0At9600Baud8N1OnP0_2FromTheClocksInForce) {
    const std::uint32_t pll0_96mhz = sc::pll0stat_enabled | sc::pll0stat_connected |
                                     sc::pll0cfg_msel.place(11) | sc::pll0cfg_nsel.place(0);
    struct Case {
        const char* what;
        std::uint32_t clksrcsel, pll0stat, cclkcfg, pclksel0;
        double pclk_hz;
    };
    const Case cases[] = {
        {"SystemInit's clocks: 96 MHz, UART0 at CCLK / 4", 1, pll0_96mhz, 2, 0, 24e6},
        {"reset's: the 4 MHz RC, UART0 at CCLK / 4", 0, 0, 0, 0, 1e6},
        {"the 4 MHz RC, UART0 at CCLK", 0, 0, 0, 1u << 6, 4e6},
        {"the crystal without PLL0, UART0 at CCLK / 2", 1, 0, 0, 2u << 6, 6e6},
        {"96 MHz, UART0 at CCLK / 8", 1, pll0_96mhz, 2, 3u << 6, 12e6},
        {"PLL0 enabled but not connected: its input", 1, sc::pll0stat_enabled, 0, 1u << 6, 12e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_ram();
        ram().uart.LSR = uart::lsr_thre | uart::lsr_temt; // transmitter idle
        ram().pincon.PINSEL[0] = 0xFFFFFFFF;
        ram().sc.CLKSRCSEL = c.clksrcsel;
        ram().sc.PLL0STAT = c.pll0stat;
        ram().sc.CCLKCFG = c.cclkcfg;
        ram().sc.PCLKSEL0 = c.pclksel0;
        // As a boot loader might leave it: 8N1 already, another divisor.
        ram().uart.LCR = uart::lcr_8n1;
        ram().uart.DLM_IER = 0x55;
        ram().uart.FDR = 0x21;
        // Nothing to send: the set-up alone, so the divisor latch (which shares its address
        // with the transmit register) still holds the divisor.
        lpc1768::console_write("", 0);

        EXPECT_NE(ram().sc.PCONP & sc::pconp_uart0, 0u);
        EXPECT_EQ(ram().sc.PCLKSEL0, c.pclksel0) << "the console leaves the dividers alone";
        EXPECT_EQ(ram().uart.LCR, uart::lcr_8n1) << "8N1, divisor latches closed";
        const double baud = baud_at(c.pclk_hz);
        EXPECT_LT(std::fabs(baud - 9600) / 9600, 0.005) << baud << " baud";
        EXPECT_EQ(ram().pincon.PINSEL[0], (0xFFFFFFFFu & ~(3u << 4)) | (1u << 4)) << "P0.2 as TXD0";

        // A second message sets it up again, and sends CR LF for a newline.
        ram().uart.DLM_IER = 0x55;
        lpc1768::console_write("x\n", 2);
        EXPECT_EQ(ram().uart.DLM_IER, 0u) << "the divisor's high byte, set again";
        EXPECT_EQ(ram().uart.RBR_THR_DLL, static_cast<std::uint32_t>('\n'));
    }
}

// The divisor for 9600 baud from each clock UART0 can run at: within 0.5 %, and with a
// fractional setting the manual allows (DIVADDVAL below MULVAL, and a divisor of 3 or more
// with it), or the fractional divider off where that alone is within 1 %.
TEST(Console, TheDivisorIsWithinHalfAPercentAtEveryClock) {
    for (const std::uint32_t pclk :
         {1'000'000u, 3'000'000u, 4'000'000u, 6'000'000u, 12'000'000u, 24'000'000u, 25'000'000u,
          48'000'000u, 96'000'000u, 100'000'000u}) {
        SCOPED_TRACE(pclk);
        const lpc1768::UartDivisor d = lpc1768::uart_divisor(pclk, 9600);
        const std::uint32_t divadd = d.fdr & 0xF, mul = d.fdr >> 4;
        ASSERT_GE(mul, 1u);
        ASSERT_LT(divadd, mul);
        ASSERT_GE(d.divisor, 1u);
        if (divadd != 0) {
            EXPECT_GE(d.divisor, 3u);
        }
        const double baud = pclk / (16.0 * d.divisor * (1.0 + static_cast<double>(divadd) / mul));
        EXPECT_LT(std::fabs(baud - 9600) / 9600, 0.005) << baud << " baud";
    }
    EXPECT_EQ(lpc1768::uart_divisor(24'000'000, 9600).divisor, 156u) << "no fraction needed";
    EXPECT_EQ(lpc1768::uart_divisor(24'000'000, 9600).fdr, uart::fdr_off);
}

// The handler's one line: the exception by ARM's name (an interrupt by IPSR) and the PC where
// it could be read, LR (where read) and SP with where SP lay, then the four registers in hex.
TEST(FaultReport, NamesTheExceptionThePcAndTheStatusRegisters) {
    using Frame = lpc1768::ExceptionReport::Frame;
    struct Case {
        lpc1768::ExceptionReport report;
        const char* text;
    };
    const Case cases[] = {
        {{6, 0x10007FC0, Frame::in_sram, true, true, 0x12A, 0x1F3, 0x0001'0000, 0, 0, 0},
         "unhandled exception: UsageFault at pc 0x0000012A, lr 0x000001F3, sp 0x10007FC0"
         ", CFSR 0x00010000, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x00000000"},
        // a stack overflow: the frame's last two words reached SRAM, its return address too
        {{5, 0x0FFF'FFE8, Frame::below_sram, true, false, 0x66C, 0, 0x0000'1400, 0, 0, 0},
         "unhandled exception: BusFault at pc 0x0000066C, sp 0x0FFFFFE8"
         " (below SRAM: a stack overflow), CFSR 0x00001400, HFSR 0x00000000, BFAR 0x00000000, "
         "MMFAR 0x00000000"},
        {{5, 0x0FFF'FF00, Frame::below_sram, false, false, 0, 0, 0x0000'1400, 0, 0, 0},
         "unhandled exception: BusFault, pc unknown, sp 0x0FFFFF00"
         " (below SRAM: a stack overflow), CFSR 0x00001400, HFSR 0x00000000, BFAR 0x00000000, "
         "MMFAR 0x00000000"},
        {{3, 0x2000'0000, Frame::outside_sram, false, false, 0, 0, 0x0000'8200, 0x4000'0000,
          0xE000'0000, 0xDEAD'BEEF},
         "unhandled exception: HardFault, pc unknown, sp 0x20000000 (outside SRAM)"
         ", CFSR 0x00008200, HFSR 0x40000000, BFAR 0xE0000000, MMFAR 0xDEADBEEF"},
        {{4, 0x1000'0100, Frame::in_sram, true, true, 0xFFFF'FFFE, 0xFFFF'FFF9, 0x82, 0, 0,
          0x4000'0000},
         "unhandled exception: MemManage at pc 0xFFFFFFFE, lr 0xFFFFFFF9, sp 0x10000100"
         ", CFSR 0x00000082, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x40000000"},
        // an interrupt, and a number with no name, by IPSR
        {{21, 0x1000'0100, Frame::in_sram, true, true, 0x200, 0x201, 0, 0, 0, 0},
         "unhandled exception: IPSR 0x00000015 at pc 0x00000200, lr 0x00000201, sp 0x10000100"
         ", CFSR 0x00000000, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x00000000"},
        {{7, 0x1000'0100, Frame::in_sram, true, true, 0x200, 0x201, 0, 0, 0, 0},
         "unhandled exception: IPSR 0x00000007 at pc 0x00000200, lr 0x00000201, sp 0x10000100"
         ", CFSR 0x00000000, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x00000000"},
        {{2, 0x1000'0100, Frame::in_sram, true, true, 0x200, 0x201, 0, 0, 0, 0},
         "unhandled exception: NMI at pc 0x00000200, lr 0x00000201, sp 0x10000100"
         ", CFSR 0x00000000, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x00000000"},
    };
    for (const Case& c : cases) {
        char text[lpc1768::exception_report_size];
        std::fill(std::begin(text), std::end(text), '#');
        lpc1768::format_exception(c.report, text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// Where a frame stacked at SP lies: all eight words in SRAM, or where SP went instead.
TEST(FaultReport, TheFrameIsReadOnlyWhereItLiesWhollyInSram) {
    using Frame = lpc1768::ExceptionReport::Frame;
    constexpr std::uint32_t start = 0x1000'0000, length = 0x8000;
    struct Case {
        std::uint32_t sp;
        Frame frame;
    };
    const Case cases[] = {
        {start, Frame::in_sram},
        {start + length - 32, Frame::in_sram},
        {start + length - 28, Frame::outside_sram},
        {start + length, Frame::outside_sram},
        {start - 4, Frame::below_sram},
        {start - 32, Frame::below_sram},
        {0, Frame::below_sram},
        {0xFFFF'FFF0, Frame::outside_sram},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lpc1768::frame_place(c.sp, start, length), c.frame) << std::hex << c.sp;
    }
}

// The longest report (an interrupt's number, a PC and an LR read from a frame that begins
// below SRAM) fits its buffer, on one line.
TEST(FaultReport, TheLongestReportFitsItsBuffer) {
    const lpc1768::ExceptionReport longest = {
        0x1FF,       0x0FFF'FFFF, lpc1768::ExceptionReport::Frame::below_sram,
        true,        true,        0xFFFF'FFFF,
        0xFFFF'FFFF, 0xFFFF'FFFF, 0xFFFF'FFFF,
        0xFFFF'FFFF, 0xFFFF'FFFF};
    char text[lpc1768::exception_report_size];
    lpc1768::format_exception(longest, text);
    const std::string report(text);
    EXPECT_EQ(report.size(), 183u) << report;
    EXPECT_LT(report.size(), sizeof text);
    EXPECT_EQ(report.find('\n'), std::string::npos) << report;
}

} // namespace
