// The platform layer and the emulator read the chip's manual each for itself: the drivers'
// register blocks and base addresses (platform/lpc1768, platform/common), the emulator's
// memory map and its models' register tables (emu/chip/memory_map.cpp, emu/models). Neither
// takes a fact from the other, so that a misreading on one side shows up as a difference
// instead of passing into both. This test holds the two side by side and names every fact on
// which they differ: each register both name (its offset), the base of each block both use,
// the PCONP bits, the PCLKSEL fields and the PWM1 pins.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "chip/memory_map.h"
#include "halcyra/pwm_pins.h"
#include "lpc1768/registers.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/register_table.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"

namespace emu = halcyra::emu;
namespace hw = lpc1768;

namespace {

std::string hex_of(std::uint64_t value, int digits = 2) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// One fact as each side reads it ("none" where it does not).
struct Fact {
    std::string what, platform, emulator;
};

// ---- The platform's reading: its register blocks' members, by offsetof -------------------

struct Member {
    std::string name;
    std::size_t offset;
};
#define MEMBER(block, name)                                                                        \
    Member {                                                                                       \
#name, offsetof(block, name)                                                               \
    }

// The n registers of an array member, named as the manual numbers them (PINSEL0, ...).
void add_array(std::vector<Member>& members, const std::string& name, std::size_t offset,
               unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        members.push_back({name + std::to_string(i), offset + i * sizeof(hw::reg32)});
    }
}

std::vector<Member> system_control() {
    using S = hw::SystemControl;
    return {MEMBER(S, FLASHCFG),  MEMBER(S, PLL0CON), MEMBER(S, PLL0CFG),  MEMBER(S, PLL0STAT),
            MEMBER(S, PLL0FEED),  MEMBER(S, PCONP),   MEMBER(S, CCLKCFG),  MEMBER(S, USBCLKCFG),
            MEMBER(S, CLKSRCSEL), MEMBER(S, SCS),     MEMBER(S, PCLKSEL0), MEMBER(S, PCLKSEL1)};
}

std::vector<Member> pin_connect() {
    using P = hw::PinConnect;
    std::vector<Member> m;
    add_array(m, "PINSEL", offsetof(P, PINSEL), 11);
    add_array(m, "PINMODE", offsetof(P, PINMODE), 10);
    add_array(m, "PINMODE_OD", offsetof(P, PINMODE_OD), 5);
    m.push_back(MEMBER(P, I2CPADCFG));
    return m;
}

std::vector<Member> pwm() {
    using P = hw::Pwm;
    std::vector<Member> m = {MEMBER(P, IR),  MEMBER(P, TCR), MEMBER(P, TC),  MEMBER(P, PR),
                             MEMBER(P, PC),  MEMBER(P, MCR), MEMBER(P, MR0), MEMBER(P, MR1),
                             MEMBER(P, MR2), MEMBER(P, MR3), MEMBER(P, CCR), MEMBER(P, MR4),
                             MEMBER(P, MR5), MEMBER(P, MR6), MEMBER(P, PCR), MEMBER(P, LER),
                             MEMBER(P, CTCR)};
    add_array(m, "CR", offsetof(P, CR), 4);
    return m;
}

std::vector<Member> timer() {
    using T = hw::Timer;
    std::vector<Member> m = {MEMBER(T, IR),  MEMBER(T, TCR), MEMBER(T, TC),
                             MEMBER(T, PR),  MEMBER(T, PC),  MEMBER(T, MCR),
                             MEMBER(T, CCR), MEMBER(T, EMR), MEMBER(T, CTCR)};
    add_array(m, "MR", offsetof(T, MR), 4);
    add_array(m, "CR", offsetof(T, CR), 2);
    return m;
}

std::vector<Member> uart() {
    using U = hw::Uart;
    return {MEMBER(U, RBR_THR_DLL), MEMBER(U, DLM_IER), MEMBER(U, IIR_FCR),
            MEMBER(U, LCR),         MEMBER(U, LSR),     MEMBER(U, SCR),
            MEMBER(U, ACR),         MEMBER(U, FDR),     MEMBER(U, TER)};
}

std::vector<Member> scb() {
    using S = hw::Scb;
    std::vector<Member> m = {MEMBER(S, CPUID), MEMBER(S, ICSR), MEMBER(S, VTOR),  MEMBER(S, AIRCR),
                             MEMBER(S, SCR),   MEMBER(S, CCR),  MEMBER(S, SHCSR), MEMBER(S, CFSR),
                             MEMBER(S, HFSR),  MEMBER(S, DFSR), MEMBER(S, MMFAR), MEMBER(S, BFAR)};
    // SHPR1 to SHPR3, as ARM numbers them.
    for (unsigned i = 0; i < 3; ++i) {
        m.push_back({"SHPR" + std::to_string(i + 1), offsetof(S, SHPR) + i * sizeof(hw::reg32)});
    }
    return m;
}
#undef MEMBER

// ---- The two readings, block by block ------------------------------------------------------

// A register block as each side has it. The platform's block starts at its base; the
// emulator's registers are at their offsets from the base of its region. Where the two
// start at the same place (every block but the SCB, which the emulator keeps in the whole
// system control space) the facts are offsets from it, else addresses.
struct Block {
    const char* name;
    std::vector<std::uintptr_t> platform_bases; // the platform's bases of the block
    std::vector<const char*> regions;           // the emulator's regions, in the same order
    std::vector<Member> platform;
    std::span<const emu::RegisterRow> emulator;
    bool same_start = true;
};

std::vector<Block> blocks() {
    namespace base = hw::base;
    return {
        {"SC", {base::sc}, {"SC"}, system_control(), emu::SysCtl::registers()},
        {"PINCON", {base::pincon}, {"PINCON"}, pin_connect(), emu::PinCon::registers()},
        {"PWM1", {base::pwm1}, {"PWM1"}, pwm(), emu::Pwm1::registers()},
        {"TIMER",
         {base::timer0, base::timer1, base::timer2, base::timer3},
         {"TIMER0", "TIMER1", "TIMER2", "TIMER3"},
         timer(),
         emu::Timer::registers()},
        {"UART0", {base::uart0}, {"UART0"}, uart(), emu::Uart0::registers()},
        {"SCB", {base::scb}, {"SCS"}, scb(), emu::Scb::registers(), false},
    };
}

// Registers the platform names that the emulator does not model (an access there faults in
// it), and none the other way round: a name that changes on one side shows up here.
const std::set<std::string> platform_only = {
    "SC USBCLKCFG", "PWM1 CCR",  "PWM1 CR0",  "PWM1 CR1",  "PWM1 CR2",  "PWM1 CR3",
    "TIMER CCR",    "TIMER CR0", "TIMER CR1", "TIMER EMR", "UART0 ACR", "SCB CPUID",
    "SCB ICSR",     "SCB VTOR",  "SCB AIRCR", "SCB SCR",
};

struct Readings {
    std::vector<Fact> facts;
    std::set<std::string> only_platform, only_emulator;
};

void add_registers(Readings& r, const Block& b) {
    const emu::Region& region = emu::region(b.regions.front());
    std::set<std::string> emulator_names;
    for (const emu::RegisterRow& row : b.emulator) {
        emulator_names.insert(row.name);
    }
    std::set<std::string> platform_names;
    for (const Member& m : b.platform) {
        platform_names.insert(m.name);
        const emu::RegisterRow* row = nullptr;
        for (const emu::RegisterRow& e : b.emulator) {
            row = m.name == e.name ? &e : row;
        }
        const std::string reg = std::string(b.name) + " " + m.name;
        if (row == nullptr) {
            r.only_platform.insert(reg);
        } else if (b.same_start) {
            r.facts.push_back({reg + " offset", hex_of(m.offset), hex_of(row->offset)});
        } else {
            r.facts.push_back({reg + " address", hex_of(b.platform_bases.front() + m.offset, 8),
                               hex_of(region.base + row->offset, 8)});
        }
    }
    for (const std::string& name : emulator_names) {
        if (!platform_names.contains(name)) {
            r.only_emulator.insert(std::string(b.name) + " " + name);
        }
    }
    if (b.same_start) {
        for (std::size_t i = 0; i < b.regions.size(); ++i) {
            r.facts.push_back({std::string(b.regions[i]) + " base", hex_of(b.platform_bases[i], 8),
                               hex_of(emu::region(b.regions[i]).base, 8)});
        }
    }
}

std::string bit_of(std::uint32_t mask) {
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (mask == 1u << bit) {
            return std::to_string(bit);
        }
    }
    return "mask " + hex_of(mask, 8);
}

// PCONP: the platform's bits against the power bits of the emulator's memory map, which the
// bus and the models go by.
void add_power_bits(Readings& r) {
    const struct {
        const char* region;
        std::uint32_t platform;
    } bits[] = {
        {"TIMER0", hw::sc::pconp_timer0}, {"TIMER1", hw::sc::pconp_timer1},
        {"UART0", hw::sc::pconp_uart0},   {"PWM1", hw::sc::pconp_pwm1},
        {"TIMER2", hw::sc::pconp_timer2}, {"TIMER3", hw::sc::pconp_timer3},
    };
    for (const auto& b : bits) {
        const std::optional<unsigned> bit = emu::region(b.region).power_bit;
        r.facts.push_back({std::string(b.region) + " PCONP bit", bit_of(b.platform),
                           bit ? std::to_string(*bit) : "none"});
    }
}

std::string field_text(const char* reg, halcyra::Field f) {
    return std::string(reg) + " bits " + std::to_string(f.shift + f.width - 1) + ":" +
           std::to_string(f.shift);
}

void add_pclksel_fields(Readings& r) {
    const struct {
        const char* name;
        hw::sc::PclkselField platform;
        emu::Pclk emulator;
    } fields[] = {
        {"TIMER0", hw::sc::pclksel_timer0, emu::Pclk::timer0},
        {"TIMER1", hw::sc::pclksel_timer1, emu::Pclk::timer1},
        {"UART0", hw::sc::pclksel_uart0, emu::Pclk::uart0},
        {"PWM1", hw::sc::pclksel_pwm1, emu::Pclk::pwm1},
        {"TIMER2", hw::sc::pclksel_timer2, emu::Pclk::timer2},
        {"TIMER3", hw::sc::pclksel_timer3, emu::Pclk::timer3},
    };
    for (const auto& f : fields) {
        const char* platform_reg = f.platform.reg == &hw::SystemControl::PCLKSEL0   ? "PCLKSEL0"
                                   : f.platform.reg == &hw::SystemControl::PCLKSEL1 ? "PCLKSEL1"
                                                                                    : "another";
        const emu::SysCtl::PclkselField e = emu::SysCtl::pclksel(f.emulator);
        r.facts.push_back({std::string(f.name) + " PCLKSEL field",
                           field_text(platform_reg, f.platform.field),
                           field_text(emu::row_of(e.reg).name, e.field)});
    }
}

std::string function_text(unsigned code) {
    return std::string{static_cast<char>('0' + (code >> 1 & 1)),
                       static_cast<char>('0' + (code & 1))};
}

// PWM1's pins: the platform's table (pin, channel, function code) against the emulator's
// pin-connect routes to PWM1, pin by pin, both ways.
void add_pwm_pins(Readings& r) {
    std::set<std::string> platform_pins;
    const auto emulator_route = [](emu::ChipPin pin) -> std::string {
        for (const emu::PinCon::Route& route : emu::PinCon::routes()) {
            if (route.pin == pin && route.pwm1 != 0) {
                return "PWM1." + std::to_string(route.pwm1) + " function " +
                       function_text(route.function);
            }
        }
        return "none";
    };
    for (const halcyra::PwmPin& p : halcyra::pwm1_pins) {
        const emu::ChipPin pin{halcyra::port_of(p.pin), halcyra::index_of(p.pin)};
        platform_pins.insert(emu::to_string(pin));
        r.facts.push_back({"PWM1 pin " + emu::to_string(pin),
                           "PWM1." + std::to_string(halcyra::channel_number(p.channel)) +
                               " function " + function_text(static_cast<unsigned>(p.function)),
                           emulator_route(pin)});
    }
    for (const emu::PinCon::Route& route : emu::PinCon::routes()) {
        if (route.pwm1 != 0 && !platform_pins.contains(emu::to_string(route.pin))) {
            r.facts.push_back(
                {"PWM1 pin " + emu::to_string(route.pin), "none", emulator_route(route.pin)});
        }
    }
}

Readings readings() {
    Readings r;
    for (const Block& b : blocks()) {
        add_registers(r, b);
    }
    add_power_bits(r);
    add_pclksel_fields(r);
    add_pwm_pins(r);
    return r;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text.empty() ? "none" : text;
}

} // namespace

TEST(Readings, ThePlatformAndTheEmulatorReadTheChipAlike) {
    const Readings r = readings();
    int differ = 0;
    for (const Fact& f : r.facts) {
        if (f.platform != f.emulator) {
            ADD_FAILURE() << f.what << ": platform " << f.platform << ", emulator " << f.emulator;
            ++differ;
        }
    }
    std::printf("%zu facts compared, %d differ\n", r.facts.size(), differ);
    // Facts of every kind were compared.
    std::set<std::string> compared;
    for (const Fact& f : r.facts) {
        compared.insert(f.what);
    }
    for (const char* what :
         {"SC PLL0CFG offset", "PINCON PINMODE9 offset", "PWM1 MR4 offset", "TIMER MR3 offset",
          "UART0 FDR offset", "SCB CCR address", "TIMER3 base", "PWM1 PCONP bit",
          "TIMER3 PCLKSEL field", "PWM1 pin P2.4", "PWM1 pin P3.26"}) {
        EXPECT_TRUE(compared.contains(what)) << what << " not compared";
    }
}

TEST(Readings, EachRegisterNamedOnOneSideOnlyIsOneTheEmulatorDoesNotModel) {
    const Readings r = readings();
    EXPECT_EQ(joined(r.only_platform), joined(platform_only))
        << "registers the platform names and the emulator does not";
    EXPECT_EQ(joined(r.only_emulator), "none")
        << "registers the emulator names and the platform does not";
}
