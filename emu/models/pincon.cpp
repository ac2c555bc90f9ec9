#include "models/pincon.h"

namespace halcyra::emu {

namespace {

using R = PinCon::Register;

constexpr PinCon::Route route_table[] = {
    {{1, 18}, 2, "PWM1.1", 1}, {{2, 0}, 1, "PWM1.1", 1},  {{1, 20}, 2, "PWM1.2", 2},
    {{2, 1}, 1, "PWM1.2", 2},  {{3, 25}, 3, "PWM1.2", 2}, {{1, 21}, 2, "PWM1.3", 3},
    {{2, 2}, 1, "PWM1.3", 3},  {{3, 26}, 3, "PWM1.3", 3}, {{1, 23}, 2, "PWM1.4", 4},
    {{2, 3}, 1, "PWM1.4", 4},  {{1, 24}, 2, "PWM1.5", 5}, {{2, 4}, 1, "PWM1.5", 5},
    {{1, 26}, 2, "PWM1.6", 6}, {{2, 5}, 1, "PWM1.6", 6},  {{0, 2}, 1, "TXD0", 0},
    {{0, 3}, 1, "RXD0", 0},
};

bool in(std::uint32_t offset, R first, R last) {
    return offset >= offset_of(first) && offset <= offset_of(last);
}

} // namespace

std::span<const PinCon::Route> PinCon::routes() {
    return route_table;
}

unsigned PinCon::function(ChipPin p) const {
    const unsigned index = 2 * p.port + p.pin / 16;
    if (index >= pinsel_.size()) {
        return 0;
    }
    return (pinsel_[index] >> (2 * (p.pin % 16))) & 3;
}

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
    if (in(offset, R::PINSEL0, R::PINSEL10)) {
        return pinsel_[offset / 4];
    }
    if (in(offset, R::PINMODE0, R::PINMODE9)) {
        return pinmode_[(offset - offset_of(R::PINMODE0)) / 4];
    }
    if (in(offset, R::PINMODE_OD0, R::PINMODE_OD4)) {
        return pinmode_od_[(offset - offset_of(R::PINMODE_OD0)) / 4];
    }
    if (offset == offset_of(R::I2CPADCFG)) {
        return i2cpadcfg_;
    }
    unmodelled(name(), offset, false);
}

void PinCon::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    for (ChangeListener* l : listeners_) {
        l->changing(now);
    }
    if (in(offset, R::PINSEL0, R::PINSEL10)) {
        pinsel_[offset / 4] = value;
    } else if (in(offset, R::PINMODE0, R::PINMODE9)) {
        pinmode_[(offset - offset_of(R::PINMODE0)) / 4] = value;
    } else if (in(offset, R::PINMODE_OD0, R::PINMODE_OD4)) {
        pinmode_od_[(offset - offset_of(R::PINMODE_OD0)) / 4] = value;
    } else if (offset == offset_of(R::I2CPADCFG)) {
        i2cpadcfg_ = value & 0xF;
    } else {
        unmodelled(name(), offset, true);
    }
    for (ChangeListener* l : listeners_) {
        l->changed(now);
    }
}

} // namespace halcyra::emu
