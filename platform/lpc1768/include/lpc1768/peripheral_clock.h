// Peripheral clock dividers in PCLKSEL0 and PCLKSEL1.
#pragma once

#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

constexpr unsigned pclksel_index(sc::Pclk peripheral) {
    return static_cast<unsigned>(peripheral) / 32;
}
constexpr unsigned pclksel_shift(sc::Pclk peripheral) {
    return static_cast<unsigned>(peripheral) % 32;
}
static_assert(pclksel_index(sc::Pclk::pwm1) == 0 && pclksel_shift(sc::Pclk::pwm1) == 12);
static_assert(pclksel_index(sc::Pclk::uart0) == 0 && pclksel_shift(sc::Pclk::uart0) == 6);
static_assert(pclksel_index(sc::Pclk::timer3) == 1 && pclksel_shift(sc::Pclk::timer3) == 14);

// Sets the divider of `peripheral`'s clock, leaving the other peripherals' alone. On this chip
// a divider must be set before PLL0 is enabled and connected (see SystemInit).
inline void set_peripheral_clock(SystemControl& system, sc::Pclk peripheral,
                                 sc::PclkDivider divider) {
    reg32& pclksel = pclksel_index(peripheral) == 0 ? system.PCLKSEL0 : system.PCLKSEL1;
    const unsigned shift = pclksel_shift(peripheral);
    pclksel =
        (pclksel & ~(3u << shift)) | (std::uint32_t{static_cast<std::uint8_t>(divider)} << shift);
}

} // namespace lpc1768
