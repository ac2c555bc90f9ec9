// Pin connect block (0x4002C000): PINSEL chooses each pin's function, PINMODE its pull
// resistors (stored; they have no effect on the outputs modelled here).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "models/peripheral.h"

namespace halcyra::emu {

struct PortPin {
    unsigned port;
    unsigned pin;
};

class PinCon : public Peripheral {
public:
    static constexpr std::uint32_t base = 0x4002'C000;
    const char* name() const override { return "PINCON"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // The two-bit function code PINSEL holds for a pin (0 is GPIO).
    unsigned function(PortPin p) const;
    // The PWM1 output (1 to 6) the pin carries now, or 0.
    unsigned pwm1_channel(PortPin p) const;
    // What the pin is connected to, e.g. "PWM1.5", "GPIO", "TXD0", "function 2".
    std::string signal(PortPin p) const;

private:
    std::array<std::uint32_t, 11> pinsel_{};
    std::array<std::uint32_t, 10> pinmode_{};
    std::array<std::uint32_t, 5> pinmode_od_{};
    std::uint32_t i2cpadcfg_ = 0;
};

} // namespace halcyra::emu
