// Pin function selection in the pin-connect block.
#pragma once

#include "PinNames.h"
#include "lpc1768/registers.h"

#include <cstdint>

namespace lpc1768 {

// Port p, pin k has its two function bits in PINSEL(2p + k / 16), at bit 2 * (k mod 16).
constexpr unsigned pinsel_index(PinName pin) {
    return static_cast<unsigned>(2 * pin_port(pin) + pin_index(pin) / 16);
}
constexpr unsigned pinsel_shift(PinName pin) {
    return static_cast<unsigned>(2 * (pin_index(pin) % 16));
}
static_assert(pinsel_index(P2_4) == 4 && pinsel_shift(P2_4) == 8);
static_assert(pinsel_index(P0_2) == 0 && pinsel_shift(P0_2) == 4);
static_assert(pinsel_index(P1_18) == 3 && pinsel_shift(P1_18) == 4);

// Connects `pin` to the function with the given code (0 is GPIO), leaving other pins alone.
inline void select_function(PinConnect& pincon, PinName pin, std::uint32_t function) {
    reg32& pinsel = pincon.PINSEL[pinsel_index(pin)];
    const unsigned shift = pinsel_shift(pin);
    pinsel = (pinsel & ~(3u << shift)) | ((function & 3u) << shift);
}

} // namespace lpc1768
