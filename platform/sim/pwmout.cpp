// mbed::PwmOut on the simulated board: every change goes to the board's trace.
#include "mbed.h"

#include "halcyra/pwm_pins.h"
#include "sim/board.h"

namespace mbed {

using halcyra::sim::Board;

PwmOut::PwmOut(PinName pin, const char* /*name*/) : pin_(pin), channel_{} {
    const halcyra::PwmPin* entry = halcyra::find_pwm_pin(pin);
    if (entry == nullptr) {
        Board::instance().fatal(halcyra::pinmap_not_found);
    }
    channel_ = entry->channel;
    Board::instance().open(pin_);
}

PwmOut::~PwmOut() {
    Board::instance().width(pin_, 0);
}

void PwmOut::write(float value) {
    Board::instance().write(pin_, value);
}

void PwmOut::pulsewidth_ms(int ms) {
    Board::instance().width(pin_, ms);
}

} // namespace mbed
