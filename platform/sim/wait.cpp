// wait() on the simulated board: advances the virtual clock, never sleeps.
#include "mbed.h"

#include "halcyra/fixed_point.h"
#include "sim/board.h"

void wait(float seconds) {
    halcyra::sim::Board::instance().wait_us(halcyra::round_scaled(seconds, 1'000'000));
}
