// Pin connect block (0x4002C000): PINSEL chooses each pin's function, PINMODE its pull
// resistors (stored; they have no effect on the outputs modelled here).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/peripheral.h"
#include "time/pin.h"

namespace halcyra::emu {

class PinCon : public Peripheral {
public:
    enum class Register : std::uint32_t {
        PINSEL0 = 0x00,
        PINSEL10 = 0x28,
        PINMODE0 = 0x40,
        PINMODE9 = 0x64,
        PINMODE_OD0 = 0x68,
        PINMODE_OD4 = 0x78,
        I2CPADCFG = 0x7C,
    };

    // A function a pin can be given, by its two-bit PINSEL code.
    struct Route {
        ChipPin pin;
        unsigned function = 0;
        const char* signal = "";
        unsigned pwm1 = 0; // PWM1 channel, 0 for other signals
    };
    // The functions this model knows (the PWM1 outputs and UART0), in the manual's order.
    static std::span<const Route> routes();

    const char* name() const override { return "PINCON"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override { return peek(offset, now); }
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    // Told around every write: the routing of the pins may change with it.
    void listen(ChangeListener* listener) { listeners_.push_back(listener); }

    // The two-bit function code PINSEL holds for a pin (0 is GPIO).
    unsigned function(ChipPin p) const;
    // The PWM1 output (1 to 6) the pin carries now, or 0.
    unsigned pwm1_channel(ChipPin p) const;
    // What the pin is connected to, e.g. "PWM1.5", "GPIO", "TXD0", "function 2".
    std::string signal(ChipPin p) const;

private:
    std::array<std::uint32_t, 11> pinsel_{};
    std::array<std::uint32_t, 10> pinmode_{};
    std::array<std::uint32_t, 5> pinmode_od_{};
    std::uint32_t i2cpadcfg_ = 0;
    std::vector<ChangeListener*> listeners_;
};

} // namespace halcyra::emu
