// Peripheral clock dividers in PCLKSEL0 and PCLKSEL1.
#pragma once

#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

// Sets the divider of a peripheral's clock (sc::pclksel_pwm1, ...), leaving the other
// peripherals' alone. On this chip a divider must be set before PLL0 is enabled and connected
// (see SystemInit).
inline void set_peripheral_clock(SystemControl& system, sc::PclkselField peripheral,
                                 sc::PclkDivider divider) {
    reg32& pclksel = system.*peripheral.reg;
    pclksel = peripheral.field.set(pclksel, static_cast<std::uint8_t>(divider));
}

} // namespace lpc1768
