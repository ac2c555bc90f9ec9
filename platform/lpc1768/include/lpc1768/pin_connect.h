// Pin function selection in the pin-connect block.
#pragma once

#include "halcyra/pins.h"
#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

using halcyra::PinFunction;
using halcyra::PortPin;

// Port p, pin k has its two function bits in PINSEL(2p + k / 16), at bit 2 * (k mod 16).
constexpr unsigned pinsel_index(PortPin pin) {
    return 2 * halcyra::port_of(pin) + halcyra::index_of(pin) / 16;
}
constexpr unsigned pinsel_shift(PortPin pin) {
    return 2 * (halcyra::index_of(pin) % 16);
}
static_assert(pinsel_index(halcyra::port_pin(P2_4)) == 4 &&
              pinsel_shift(halcyra::port_pin(P2_4)) == 8);
static_assert(pinsel_index(halcyra::port_pin(P0_2)) == 0 &&
              pinsel_shift(halcyra::port_pin(P0_2)) == 4);
static_assert(pinsel_index(halcyra::port_pin(P1_18)) == 3 &&
              pinsel_shift(halcyra::port_pin(P1_18)) == 4);

// Connects `pin` to `function`, leaving other pins alone.
inline void select_function(PinConnect& pincon, PortPin pin, PinFunction function) {
    reg32& pinsel = pincon.PINSEL[pinsel_index(pin)];
    const unsigned shift = pinsel_shift(pin);
    pinsel =
        (pinsel & ~(3u << shift)) | (std::uint32_t{static_cast<std::uint8_t>(function)} << shift);
}

} // namespace lpc1768
