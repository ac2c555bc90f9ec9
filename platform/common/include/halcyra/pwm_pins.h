// Which pins of the LPC1768 carry a PWM1 output, and the pin-connect function that routes
// it there. Shared by every implementation of the platform API, so that the board and the
// simulated board accept and refuse exactly the same pins.
#pragma once

#include "PinNames.h"
#include "halcyra/pins.h"

#include <cstdint>

namespace halcyra {

// One row of the table: each field in one byte.
struct PwmPin {
    PortPin pin;
    PwmChannel channel;
    PinFunction function; // PINSEL field value
};
static_assert(sizeof(PwmPin) == 3);

namespace detail {
consteval PwmPin pwm_pin(PinName pin, PwmChannel channel, PinFunction function) {
    return {port_pin(pin), channel, function};
}
} // namespace detail

// Every PWM1 pin of the chip (UM10360, pin-connect block tables).
inline constexpr PwmPin pwm1_pins[] = {
    detail::pwm_pin(P1_18, PwmChannel::pwm1_1, PinFunction::alt2),
    detail::pwm_pin(P2_0, PwmChannel::pwm1_1, PinFunction::alt1),
    detail::pwm_pin(P1_20, PwmChannel::pwm1_2, PinFunction::alt2),
    detail::pwm_pin(P2_1, PwmChannel::pwm1_2, PinFunction::alt1),
    detail::pwm_pin(P3_25, PwmChannel::pwm1_2, PinFunction::alt3),
    detail::pwm_pin(P1_21, PwmChannel::pwm1_3, PinFunction::alt2),
    detail::pwm_pin(P2_2, PwmChannel::pwm1_3, PinFunction::alt1),
    detail::pwm_pin(P3_26, PwmChannel::pwm1_3, PinFunction::alt3),
    detail::pwm_pin(P1_23, PwmChannel::pwm1_4, PinFunction::alt2),
    detail::pwm_pin(P2_3, PwmChannel::pwm1_4, PinFunction::alt1),
    detail::pwm_pin(P1_24, PwmChannel::pwm1_5, PinFunction::alt2),
    detail::pwm_pin(P2_4, PwmChannel::pwm1_5, PinFunction::alt1),
    detail::pwm_pin(P1_26, PwmChannel::pwm1_6, PinFunction::alt2),
    detail::pwm_pin(P2_5, PwmChannel::pwm1_6, PinFunction::alt1),
};
static_assert(sizeof pwm1_pins == 42, "14 rows of 3 bytes");

// A plain search of the table: unrolled, it would cost more flash than the table itself.
// NC, and every pin outside the table, finds nothing.
constexpr const PwmPin* find_pwm_pin(PinName pin) {
#pragma GCC unroll 1
    for (const PwmPin& entry : pwm1_pins) {
        if (static_cast<int>(entry.pin) == static_cast<int>(pin)) {
            return &entry;
        }
    }
    return nullptr;
}
static_assert(find_pwm_pin(NC) == nullptr && find_pwm_pin(P0_0) == nullptr);
static_assert(find_pwm_pin(p22)->channel == PwmChannel::pwm1_5);

// The message of the fatal error for a pin without the requested function.
inline constexpr char pinmap_not_found[] = "pinmap not found for peripheral";

} // namespace halcyra
