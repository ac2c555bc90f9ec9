/*
 * Backs the drivers' register accessors with one shared board in RAM, so what a driver writes
 * through lpc1768 a test reads back through ram().
 */
#include "ram_board.h"

#include "lpc1768/peripherals.h"

#include <cstring>

namespace halcyra::test {

namespace {
RamBoard board;
}

RamBoard& ram() {
    return board;
}
void reset_ram() {
    // Clears raw bytes without going through the registers' operators, so an installed host bus
    // sees no writes.
    std::memset(static_cast<void*>(&board), 0, sizeof board);
}

} // namespace halcyra::test

namespace lpc1768 {

using halcyra::test::ram;

SystemControl& system_control() {
    return ram().sc;
}
PinConnect& pin_connect() {
    return ram().pincon;
}
Pwm& pwm1() {
    return ram().pwm;
}
Timer& ticker_timer() {
    return ram().ticker;
}
Uart& uart0() {
    return ram().uart;
}
Scb& system_control_block() {
    return ram().scb;
}

void halt_core() {
    // Unwinds to the test, so driver code after the halt never runs.
    throw halcyra::test::Halted{};
}

} // namespace lpc1768
