#include "models/pincon.h"

namespace halcyra::emu {

namespace {
struct Route {
    unsigned port, pin, function;
    const char* signal;
    unsigned pwm1; // PWM1 channel, 0 for other signals
};
// The functions this board's firmware can select on the pins it may use.
constexpr Route routes[] = {
    {1, 18, 2, "PWM1.1", 1}, {2, 0, 1, "PWM1.1", 1},  {1, 20, 2, "PWM1.2", 2},
    {2, 1, 1, "PWM1.2", 2},  {3, 25, 3, "PWM1.2", 2}, {1, 21, 2, "PWM1.3", 3},
    {2, 2, 1, "PWM1.3", 3},  {3, 26, 3, "PWM1.3", 3}, {1, 23, 2, "PWM1.4", 4},
    {2, 3, 1, "PWM1.4", 4},  {1, 24, 2, "PWM1.5", 5}, {2, 4, 1, "PWM1.5", 5},
    {1, 26, 2, "PWM1.6", 6}, {2, 5, 1, "PWM1.6", 6},  {0, 2, 1, "TXD0", 0},
    {0, 3, 1, "RXD0", 0},
};
} // namespace

unsigned PinCon::function(PortPin p) const {
    const unsigned index = 2 * p.port + p.pin / 16;
    if (index >= pinsel_.size()) {
        return 0;
    }
    return (pinsel_[index] >> (2 * (p.pin % 16))) & 3;
}

unsigned PinCon::pwm1_channel(PortPin p) const {
    const unsigned f = function(p);
    for (const Route& r : routes) {
        if (r.port == p.port && r.pin == p.pin && r.function == f) {
            return r.pwm1;
        }
    }
    return 0;
}

std::string PinCon::signal(PortPin p) const {
    const unsigned f = function(p);
    if (f == 0) {
        return "GPIO";
    }
    for (const Route& r : routes) {
        if (r.port == p.port && r.pin == p.pin && r.function == f) {
            return r.signal;
        }
    }
    return "function " + std::to_string(f);
}

std::uint32_t PinCon::read(std::uint32_t offset, Cycles& /*now*/) {
    if (offset < 0x2C) {
        return pinsel_[offset / 4];
    }
    if (offset >= 0x40 && offset < 0x68) {
        return pinmode_[(offset - 0x40) / 4];
    }
    if (offset >= 0x68 && offset < 0x7C) {
        return pinmode_od_[(offset - 0x68) / 4];
    }
    if (offset == 0x7C) {
        return i2cpadcfg_;
    }
    unmodelled(name(), offset, false);
}

void PinCon::write(std::uint32_t offset, std::uint32_t value, Cycles /*now*/) {
    if (offset < 0x2C) {
        pinsel_[offset / 4] = value;
    } else if (offset >= 0x40 && offset < 0x68) {
        pinmode_[(offset - 0x40) / 4] = value;
    } else if (offset >= 0x68 && offset < 0x7C) {
        pinmode_od_[(offset - 0x68) / 4] = value;
    } else if (offset == 0x7C) {
        i2cpadcfg_ = value & 0xF;
    } else {
        unmodelled(name(), offset, true);
    }
}

} // namespace halcyra::emu
