// Which pins of the LPC1768 carry a PWM1 output, and the pin-connect function code that
// routes it there. Shared by every implementation of the platform API, so that the board
// and the simulated board accept and refuse exactly the same pins.
#pragma once

#include "PinNames.h"

#include <cstdint>

namespace halcyra {

struct PwmPin {
    PinName pin;
    std::uint8_t channel;  // PWM1.n
    std::uint8_t function; // PINSEL field value
};

// Every PWM1 pin of the chip (UM10360, pin-connect block tables).
inline constexpr PwmPin pwm1_pins[] = {
    {P1_18, 1, 0b10}, {P2_0, 1, 0b01},                   // PWM1.1
    {P1_20, 2, 0b10}, {P2_1, 2, 0b01}, {P3_25, 2, 0b11}, // PWM1.2
    {P1_21, 3, 0b10}, {P2_2, 3, 0b01}, {P3_26, 3, 0b11}, // PWM1.3
    {P1_23, 4, 0b10}, {P2_3, 4, 0b01},                   // PWM1.4
    {P1_24, 5, 0b10}, {P2_4, 5, 0b01},                   // PWM1.5
    {P1_26, 6, 0b10}, {P2_5, 6, 0b01},                   // PWM1.6
};

// A plain search of the table: unrolled, it would cost more flash than the table itself.
constexpr const PwmPin* find_pwm_pin(PinName pin) {
#pragma GCC unroll 1
    for (const PwmPin& entry : pwm1_pins) {
        if (entry.pin == pin) {
            return &entry;
        }
    }
    return nullptr;
}

// The message of the fatal error for a pin without the requested function.
inline constexpr char pinmap_not_found[] = "pinmap not found for peripheral";

} // namespace halcyra
