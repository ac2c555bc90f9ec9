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
constexpr halcyra::Field pinsel_field(PortPin pin) {
    return {2 * (halcyra::index_of(pin) % 16), 2};
}
static_assert(pinsel_index(halcyra::port_pin(P2_4)) == 4 &&
              pinsel_field(halcyra::port_pin(P2_4)) == halcyra::Field{8, 2});
static_assert(pinsel_index(halcyra::port_pin(P0_2)) == 0 &&
              pinsel_field(halcyra::port_pin(P0_2)) == halcyra::Field{4, 2});
static_assert(pinsel_index(halcyra::port_pin(P1_18)) == 3 &&
              pinsel_field(halcyra::port_pin(P1_18)) == halcyra::Field{4, 2});

// Connects `pin` to `function`, leaving other pins alone.
inline void select_function(PinConnect& pincon, PortPin pin, PinFunction function) {
    reg32& pinsel = pincon.PINSEL[pinsel_index(pin)];
    pinsel = pinsel_field(pin).set(pinsel, static_cast<std::uint8_t>(function));
}

} // namespace lpc1768
