// Pin connect block (0x4002C000): PINSEL chooses each pin's function, PINMODE its pull
// resistors (stored; they have no effect on the outputs modelled here).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "models/peripheral.h"
#include "models/register_table.h"
#include "time/pin.h"

namespace halcyra::emu {

namespace pincon_fields {

// PINSELn and PINMODEn (n below 10) give two bits to each of 16 pins, those of port n / 2
// from pin 16 (n % 2) on: pin k's are at bit 2 * (k mod 16).
constexpr Field pin_field(unsigned pin) {
    return {2 * (pin % 16), 2};
}

// Their fields are named after the pins ("P2_4"). Of these registers the part has PINSEL and
// PINMODE 0 to 4, 7 and 9; the others are reserved and get no fields.
constexpr std::size_t by_pin = 10;
struct PinNames {
    std::array<std::array<char, 6>, 16 * by_pin> text{};
};
constexpr PinNames make_pin_names() {
    PinNames names;
    for (unsigned n = 0; n < by_pin; ++n) {
        for (unsigned k = 0; k < 16; ++k) {
            const unsigned pin = 16 * (n % 2) + k;
            std::array<char, 6>& t = names.text[16 * n + k];
            unsigned i = 0;
            t[i++] = 'P';
            t[i++] = static_cast<char>('0' + n / 2);
            t[i++] = '_';
            if (pin >= 10) {
                t[i++] = static_cast<char>('0' + pin / 10);
            }
            t[i] = static_cast<char>('0' + pin % 10);
        }
    }
    return names;
}
inline constexpr PinNames pin_names = make_pin_names();

using PinFields = std::array<NamedField, 16>;
constexpr std::array<PinFields, by_pin> make_pin_fields() {
    std::array<PinFields, by_pin> fields{};
    for (unsigned n = 0; n < by_pin; ++n) {
        for (unsigned k = 0; k < 16; ++k) {
            fields[n][k] = {pin_names.text[16 * n + k].data(), pin_field(16 * (n % 2) + k)};
        }
    }
    return fields;
}
inline constexpr std::array<PinFields, by_pin> pin_fields = make_pin_fields();

// Whether the part has PINSELn and PINMODEn (n below 10; PINSEL10 is not by pin).
constexpr bool exists(unsigned n) {
    return n <= 4 || n == 7 || n == 9;
}

constexpr std::span<const NamedField> of(unsigned n) {
    if (exists(n)) {
        return pin_fields[n];
    }
    return {};
}

} // namespace pincon_fields

class PinCon : public Peripheral {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned {
        PINSEL0,
        PINSEL1,
        PINSEL2,
        PINSEL3,
        PINSEL4,
        PINSEL5,
        PINSEL6,
        PINSEL7,
        PINSEL8,
        PINSEL9,
        PINSEL10,
        PINMODE0,
        PINMODE1,
        PINMODE2,
        PINMODE3,
        PINMODE4,
        PINMODE5,
        PINMODE6,
        PINMODE7,
        PINMODE8,
        PINMODE9,
        PINMODE_OD0,
        PINMODE_OD1,
        PINMODE_OD2,
        PINMODE_OD3,
        PINMODE_OD4,
        I2CPADCFG,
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

    const char* name() const override { return regs_.block(); }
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

    // Port p, pin k: its two bits in PINSEL(2p + k / 16), the field at bit 2 * (k mod 16).
    static constexpr Register pinsel(ChipPin p) {
        return nth_register(Register::PINSEL0, 2 * p.port + p.pin / 16);
    }
    static constexpr Field pinsel_field(ChipPin p) { return pincon_fields::pin_field(p.pin); }

    // PINSEL5, 6 and 8 and PINMODE5, 6 and 8, which the manual gives as reserved: the part has
    // PINSEL0 to 4, 7, 9 and 10 and PINMODE0 to 4, 7 and 9. Their rows are reserved ones (an
    // access faults, naming them), without fields.
    static constexpr bool reserved(Register r) { return row_of(r).access == Access::reserved; }

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    using R = Register;
    static constexpr const char* pinsel_instead = "the part has PINSEL0 to 4, 7, 9 and 10";
    static constexpr const char* pinmode_instead = "the part has PINMODE0 to 4, 7 and 9";
    static constexpr RegisterRow rows_[] = {
        {.key = R::PINSEL0, .name = "PINSEL0", .offset = 0x00, .fields = pincon_fields::of(0)},
        {.key = R::PINSEL1, .name = "PINSEL1", .offset = 0x04, .fields = pincon_fields::of(1)},
        {.key = R::PINSEL2, .name = "PINSEL2", .offset = 0x08, .fields = pincon_fields::of(2)},
        {.key = R::PINSEL3, .name = "PINSEL3", .offset = 0x0C, .fields = pincon_fields::of(3)},
        {.key = R::PINSEL4, .name = "PINSEL4", .offset = 0x10, .fields = pincon_fields::of(4)},
        {.key = R::PINSEL5,
         .name = "PINSEL5",
         .offset = 0x14,
         .access = Access::reserved,
         .fault = pinsel_instead},
        {.key = R::PINSEL6,
         .name = "PINSEL6",
         .offset = 0x18,
         .access = Access::reserved,
         .fault = pinsel_instead},
        {.key = R::PINSEL7, .name = "PINSEL7", .offset = 0x1C, .fields = pincon_fields::of(7)},
        {.key = R::PINSEL8,
         .name = "PINSEL8",
         .offset = 0x20,
         .access = Access::reserved,
         .fault = pinsel_instead},
        {.key = R::PINSEL9, .name = "PINSEL9", .offset = 0x24, .fields = pincon_fields::of(9)},
        {.key = R::PINSEL10, .name = "PINSEL10", .offset = 0x28},
        {.key = R::PINMODE0, .name = "PINMODE0", .offset = 0x40, .fields = pincon_fields::of(0)},
        {.key = R::PINMODE1, .name = "PINMODE1", .offset = 0x44, .fields = pincon_fields::of(1)},
        {.key = R::PINMODE2, .name = "PINMODE2", .offset = 0x48, .fields = pincon_fields::of(2)},
        {.key = R::PINMODE3, .name = "PINMODE3", .offset = 0x4C, .fields = pincon_fields::of(3)},
        {.key = R::PINMODE4, .name = "PINMODE4", .offset = 0x50, .fields = pincon_fields::of(4)},
        {.key = R::PINMODE5,
         .name = "PINMODE5",
         .offset = 0x54,
         .access = Access::reserved,
         .fault = pinmode_instead},
        {.key = R::PINMODE6,
         .name = "PINMODE6",
         .offset = 0x58,
         .access = Access::reserved,
         .fault = pinmode_instead},
        {.key = R::PINMODE7, .name = "PINMODE7", .offset = 0x5C, .fields = pincon_fields::of(7)},
        {.key = R::PINMODE8,
         .name = "PINMODE8",
         .offset = 0x60,
         .access = Access::reserved,
         .fault = pinmode_instead},
        {.key = R::PINMODE9, .name = "PINMODE9", .offset = 0x64, .fields = pincon_fields::of(9)},
        {.key = R::PINMODE_OD0, .name = "PINMODE_OD0", .offset = 0x68},
        {.key = R::PINMODE_OD1, .name = "PINMODE_OD1", .offset = 0x6C},
        {.key = R::PINMODE_OD2, .name = "PINMODE_OD2", .offset = 0x70},
        {.key = R::PINMODE_OD3, .name = "PINMODE_OD3", .offset = 0x74},
        {.key = R::PINMODE_OD4, .name = "PINMODE_OD4", .offset = 0x78},
        {.key = R::I2CPADCFG, .name = "I2CPADCFG", .offset = 0x7C, .writable = 0xF},
    };

    RegisterFile<Register, std::size(rows_)> regs_{rows_, "PINCON", "PINCON"};
    std::vector<ChangeListener*> listeners_;
};
static_assert(well_formed(PinCon::registers()));

} // namespace halcyra::emu
