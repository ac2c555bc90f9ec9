/*
 * Stores the pin connect registers as plain words and derives a pin's routing from them when
 * asked. The two-bit code from function() is looked up together with the pin in one route table,
 * from which PWM1 also takes its candidate outputs.
 */
#include "models/pincon.h"

namespace halcyra::emu {

namespace {

constexpr PinCon::Route route_table[] = {
    {{1, 18}, 2, "PWM1.1", 1}, {{2, 0}, 1, "PWM1.1", 1},  {{1, 20}, 2, "PWM1.2", 2},
    {{2, 1}, 1, "PWM1.2", 2},  {{3, 25}, 3, "PWM1.2", 2}, {{1, 21}, 2, "PWM1.3", 3},
    {{2, 2}, 1, "PWM1.3", 3},  {{3, 26}, 3, "PWM1.3", 3}, {{1, 23}, 2, "PWM1.4", 4},
    {{2, 3}, 1, "PWM1.4", 4},  {{1, 24}, 2, "PWM1.5", 5}, {{2, 4}, 1, "PWM1.5", 5},
    {{1, 26}, 2, "PWM1.6", 6}, {{2, 5}, 1, "PWM1.6", 6},  {{0, 2}, 1, "TXD0", 0},
    {{0, 3}, 1, "RXD0", 0},
};

} // namespace

std::span<const PinCon::Route> PinCon::routes() {
    return route_table;
}

unsigned PinCon::function(ChipPin p) const {
    const Register reg = pinsel(p);
    // Numbers past PINSEL10 are PINMODE registers: P5.16 (2 * 5 + 1 = 11) would land on PINMODE0.
    if (reg > Register::PINSEL10) {
        return 0;
    }
    return pinsel_field(p).get(regs_[reg]);
}

// P2.4 with code 1 gives 5; a UART0 row gives 0, like no match.
unsigned PinCon::pwm1_channel(ChipPin p) const {
    const unsigned f = function(p);
    for (const Route& r : route_table) {
        if (r.pin == p && r.function == f) {
            return r.pwm1;
        }
    }
    return 0;
}

std::string PinCon::signal(ChipPin p) const {
    const unsigned f = function(p);
    if (f == 0) {
        return "GPIO";
    }
    for (const Route& r : route_table) {
        if (r.pin == p && r.function == f) {
            return r.signal;
        }
    }
    return "function " + std::to_string(f);
}

std::uint32_t PinCon::peek(std::uint32_t offset, Cycles /*now*/) const {
    return regs_[regs_.for_read(offset)];
}

void PinCon::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    // Must precede the store: PWM1 emits its waveform up to now by the old routing, then rereads
    // its channels in changed().
    for (ChangeListener* l : listeners_) {
        l->changing(now);
    }
    regs_.store(regs_.for_write(offset, value)); // every register is a plain word
    for (ChangeListener* l : listeners_) {
        l->changed(now);
    }
}

} // namespace halcyra::emu
