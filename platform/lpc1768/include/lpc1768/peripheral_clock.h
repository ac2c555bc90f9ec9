// Peripheral clock dividers in PCLKSEL0 and PCLKSEL1.
#pragma once

#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

// Sets the divider of a peripheral's clock (sc::pclksel_pwm1, ...), leaving the other
// peripherals' alone. On this chip a divider must be set before PLL0 is enabled and connected
// (see SystemInit). Always inlined: the field is a constant at every call, so each call is a
// read-modify-write of one register with its mask folded in; as a call of its own (which -Os
// would otherwise choose) it would take the fields as data in flash and run slower, at the
// 4 MHz SystemInit runs at.
[[gnu::always_inline]] inline void
set_peripheral_clock(SystemControl& system, sc::PclkselField peripheral, sc::PclkDivider divider) {
    reg32& pclksel = system.*peripheral.reg;
    pclksel = peripheral.field.set(pclksel, static_cast<std::uint8_t>(divider));
}

} // namespace lpc1768
