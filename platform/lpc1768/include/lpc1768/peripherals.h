// Where the drivers find their register blocks. The image binds these to the chip's
// addresses (peripherals.cpp); the host tests bind them to blocks in RAM, so the very driver
// source that ships is the one under test.
#pragma once

#include "lpc1768/registers.h"

#include <cstddef>
#include <cstdint>

namespace lpc1768 {

SystemControl& system_control();
PinConnect& pin_connect();
Pwm& pwm1();
Timer& ticker_timer(); // TIMER3
Uart& uart0();
Scb& system_control_block();

// Stops the core for good: interrupts off, then sleep in a loop. Never returns.
[[noreturn]] void halt_core();

// Writes to the error stream (UART0); blocks until every byte is in the transmitter.
void console_write(const char* text, std::size_t length);

// Busy-waits on the microsecond ticker, measured from the call.
void ticker_wait_us(std::uint64_t us);

// Reports a fatal error on the error stream and halts the core.
[[noreturn]] void fatal_error(const char* message);

} // namespace lpc1768
