// The clocks in force, as the system control block's registers say they are now: the core
// clock from the clock source, PLL0 (when connected) and CCLKCFG, and a peripheral's clock
// from its PCLKSEL divider. The error stream sets UART0's baud from them, so that a message
// goes out at the right speed whether SystemInit has run, has stopped partway, or not.
#pragma once

#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

// In Hz: the internal RC's 4 MHz, the board's crystal, or the RTC oscillator's 32.768 kHz
// (CLKSRCSEL 3 is reserved: taken as the RC), through PLL0 when it is connected
// (F_CCO = 2 * M * F_in / N, M and N as PLL0STAT shows them), over CCLKCFG + 1.
std::uint32_t core_clock_hz(const SystemControl& sc);
inline std::uint32_t peripheral_clock_hz(const SystemControl& sc, sc::PclkselField peripheral) {
    const auto code = static_cast<sc::PclkDivider>(peripheral.field.get(sc.*peripheral.reg));
    return core_clock_hz(sc) / sc::divisor(code);
}

// A UART's baud clock: PCLK / (16 * divisor * (1 + DIVADDVAL / MULVAL)).
struct UartDivisor {
    std::uint32_t divisor = 1; // DLM:DLL, 1 to 65535
    std::uint32_t fdr = 0x10;  // DIVADDVAL 3:0, MULVAL 7:4; 0x10 is the fractional divider off
};
// The divisor nearest `baud` at `pclk_hz`: without the fractional divider when that is
// within 1 %, else the best of every fractional setting the manual allows (DIVADDVAL below
// MULVAL, and then a divisor of 3 or more). 9600 baud from the 1 MHz UART clock after reset
// is 9615 baud, 0.16 % fast, with the divisor 6 and 1 + 1/12; from 24 MHz, 156 alone.
UartDivisor uart_divisor(std::uint32_t pclk_hz, std::uint32_t baud);

} // namespace lpc1768
