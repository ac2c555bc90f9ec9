// The LPC1768 register blocks held in RAM, for running the board drivers on the host.
#pragma once

#include "lpc1768/registers.h"

#include <string>

namespace halcyra::test {

struct RamBoard {
    lpc1768::SystemControl sc;
    lpc1768::PinConnect pincon;
    lpc1768::Pwm pwm;
    lpc1768::Timer ticker;
    lpc1768::Uart uart;
    lpc1768::Scb scb;
};

// The blocks the drivers see; reset_ram() zeroes them, which is the reset value of every
// register used here except where a test sets its own.
RamBoard& ram();
void reset_ram();

// halt_core() throws this, so a test sees the halt and goes on.
struct Halted {};

// What the drivers wrote to the error stream (only with capture_console.cpp).
std::string& console_text();

} // namespace halcyra::test
