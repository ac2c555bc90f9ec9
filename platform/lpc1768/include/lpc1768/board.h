// The mbed LPC1768 board: its clocks and the peripherals the platform gives each job.
// Drivers compute their register values from these constants, so a change of crystal or
// core clock is made here and nowhere else.
#pragma once

#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

struct Board {
    static constexpr std::uint32_t crystal_hz = 12'000'000;

    // PLL0: F_CCO = 2 * M * F_in / N, which must lie between 275 and 550 MHz.
    static constexpr std::uint32_t pll0_m = 12;
    static constexpr std::uint32_t pll0_n = 1;
    static constexpr std::uint32_t pll0_cco_hz = 2 * pll0_m * crystal_hz / pll0_n;
    static_assert(pll0_cco_hz >= 275'000'000 && pll0_cco_hz <= 550'000'000,
                  "PLL0 current-controlled oscillator out of range");

    // The CPU clock divides F_CCO by CCLKCFG + 1.
    static constexpr std::uint32_t cpu_clock_divider = 3;
    static constexpr std::uint32_t core_clock_hz = pll0_cco_hz / cpu_clock_divider;
    static_assert(core_clock_hz == 96'000'000);

    // Flash accelerator: CPU clocks per flash access. Five are enough up to 100 MHz.
    static constexpr std::uint32_t flash_access_clocks = 5;

    // How often SystemInit polls for the main oscillator and then for PLL0, in all, before it
    // gives up with a fatal error. Neither start-up time is documented; a crystal takes a few
    // milliseconds. A poll takes at least four core clocks at the 4 MHz the core runs at
    // then, so this is at least 100 ms.
    static constexpr std::uint32_t startup_polls = 100'000;

    // The clock dividers of the peripherals the board uses, all CCLK / 4 = 24 MHz. SystemInit
    // sets each of them before PLL0 is enabled and connected, even where it equals the reset
    // value: the chip's errata say a divider set afterwards may not take effect. The drivers
    // set none themselves.
    static constexpr sc::PclkDivider pwm1_divider = sc::PclkDivider::cclk_div_4;
    static constexpr sc::PclkDivider timer3_divider = sc::PclkDivider::cclk_div_4;
    static constexpr sc::PclkDivider uart0_divider = sc::PclkDivider::cclk_div_4;

    // PWM1 counts its peripheral clock without prescaling: 24 MHz, 480,000 ticks in 20 ms.
    static constexpr std::uint32_t pwm_clock_hz = core_clock_hz / sc::divisor(pwm1_divider);
    static constexpr std::uint32_t pwm_period_us = 20'000;

    // The microsecond ticker behind wait(): TIMER3 prescaled to 1 MHz.
    static constexpr std::uint32_t ticker_pclk_hz = core_clock_hz / sc::divisor(timer3_divider);
    static constexpr std::uint32_t ticker_hz = 1'000'000;
    static_assert(ticker_pclk_hz % ticker_hz == 0, "the ticker needs a whole prescale");

    // The error stream: UART0 on P0.2 (TXD0) at 9600 baud, 8N1, whatever clock runs (its
    // divisor is worked out from the clocks in force as a message is sent).
    static constexpr std::uint32_t console_baud = 9600;
};

// Ticks of the PWM clock in `us` microseconds.
constexpr std::uint32_t pwm_ticks(std::uint32_t us) {
    return static_cast<std::uint32_t>(std::uint64_t{Board::pwm_clock_hz} * us / 1'000'000);
}
static_assert(pwm_ticks(Board::pwm_period_us) == 480'000);

} // namespace lpc1768
