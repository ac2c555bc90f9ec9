// The chip's pins, its PWM1 outputs and the pin-connect block's function codes, each a type
// of its own: a channel passed where a pin is wanted, or a bare number for either, does not
// compile. Shared by every implementation of the platform API.
#pragma once

#include "PinNames.h"

#include <cstdint>

namespace halcyra {

// A port pin of the chip, numbered as the pin-connect block does, (port << 5) | pin: P0.0 to
// P4.31 in one byte. Unlike PinName it has no "not connected": it names a real pin.
enum class PortPin : std::uint8_t {};

// The port pin `pin` names; `pin` must be a real pin, not NC.
constexpr PortPin port_pin(PinName pin) {
    return static_cast<PortPin>(pin);
}
constexpr unsigned port_of(PortPin pin) {
    return static_cast<unsigned>(pin) >> 5;
}
constexpr unsigned index_of(PortPin pin) {
    return static_cast<unsigned>(pin) & 31u;
}
static_assert(port_of(port_pin(P4_31)) == 4 && index_of(port_pin(P4_31)) == 31);
static_assert(port_of(port_pin(p22)) == 2 && index_of(port_pin(p22)) == 4);

// An output of PWM1; the number is the channel's, PWM1.1 to PWM1.6, which is also the number
// of its match register (MR0 sets the period and is no channel).
enum class PwmChannel : std::uint8_t {
    pwm1_1 = 1,
    pwm1_2 = 2,
    pwm1_3 = 3,
    pwm1_4 = 4,
    pwm1_5 = 5,
    pwm1_6 = 6,
};

constexpr unsigned channel_number(PwmChannel channel) {
    return static_cast<unsigned>(channel);
}

// The two function bits of a pin in PINSEL: 00 is GPIO; the others are the pin's first to
// third alternate functions, in the order of the manual's pin-connect tables.
enum class PinFunction : std::uint8_t {
    gpio = 0b00,
    alt1 = 0b01,
    alt2 = 0b10,
    alt3 = 0b11,
};

} // namespace halcyra
