// The platform API the application is written against: a PWM output and a blocking wait.
// Two implementations exist, the LPC1768 board (platform/lpc1768) and the simulated board
// (platform/sim); both are built from this one header.
#pragma once

#include "PinNames.h"

#include <cstdint>

namespace halcyra {
enum class PwmChannel : std::uint8_t; // a PWM1 output, defined in halcyra/pins.h
} // namespace halcyra

namespace mbed {

// One PWM output pin. All PWM outputs of the chip share one period (20 ms after
// construction); each object controls the high time of its own pin within it.
class PwmOut {
public:
    // Routes `pin` to its PWM function, sets the shared period to 20 ms and the pulse width
    // to 0 (steady low). A pin without a PWM function is a fatal error.
    // Implicit, as in mbed: a PwmOut may be initialised from its pin.
    // cppcheck-suppress noExplicitConstructor
    PwmOut(PinName pin, const char* name = nullptr);
    ~PwmOut();

    PwmOut(const PwmOut&) = delete;
    PwmOut& operator=(const PwmOut&) = delete;

    // Sets the duty: the fraction of each period for which the output is high. Values below
    // 0 act as 0 and above 1 as 1; 0 is steady low and 1 steady high.
    void write(float value);
    PwmOut& operator=(float value) {
        write(value);
        return *this;
    }

    // Sets the high time in milliseconds; the period is unchanged. A width of at least the
    // period is steady high, 0 (or less) steady low.
    void pulsewidth_ms(int ms);

private:
    PinName pin_;
    halcyra::PwmChannel channel_;
};

} // namespace mbed

// Blocks for `seconds`, counted in whole microseconds from the call: in ticks of the 1 MHz
// ticker from its count when the wait starts, which may be partway through a tick, so a wait
// can end up to 1 us short of its length (never longer than one tick short). Counting from
// the next tick instead would make every wait up to 1 us longer, and move every step.
void wait(float seconds);

using mbed::PwmOut;
