// The memory map's rows: their columns, and the models the chip wires to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip/chip.h"
#include "chip/memory_map.h"

using namespace halcyra::emu;

namespace {

struct NoSinks : PwmSink, UartSink {
    void pwm_output(Cycles, ChipPin, unsigned, unsigned __int128) override {}
    void pwm_duty(Cycles, ChipPin, unsigned, std::uint32_t, double) override {}
    void pin_level(Cycles, ChipPin, Level) override {}
    bool wants_levels() const override { return false; }
    void uart_byte(Cycles, std::uint8_t) override {}
};

} // namespace

// PCONP's bits as the user manual gives them, and TIMERn's index, in the map's own columns:
// what the bus, the waits and the summary take from a row instead of from its name.
TEST(MemoryMap, PowerBitsAndTimersAreColumnsOfTheRows) {
    struct Row {
        std::string_view name;
        std::optional<unsigned> power_bit, timer;
    };
    const Row rows[] = {
        {"flash", {}, {}},         {"SRAM", {}, {}},
        {"AHB SRAM", {}, {}},      {"SC", {}, {}},
        {"PINCON", {}, {}},        {"PWM1", 6, {}},
        {"UART0", 3, {}},          {"TIMER0", 1, 0},
        {"TIMER1", 2, 1},          {"TIMER2", 22, 2},
        {"TIMER3", 23, 3},         {"SCS", {}, {}},
        {"SRAM bit-band", {}, {}}, {"peripheral bit-band", {}, {}},
    };
    ASSERT_EQ(memory_map().size(), std::size(rows));
    for (const Row& want : rows) {
        SCOPED_TRACE(std::string(want.name));
        const Region& r = region(want.name);
        EXPECT_EQ(r.power_bit, want.power_bit);
        EXPECT_EQ(r.timer, want.timer);
        if (r.timer) {
            EXPECT_EQ(&timer_region(*r.timer), &r);
        }
    }
    EXPECT_THROW(timer_region(4), std::logic_error);
}

// Each row's model is the block the row names, and is powered by the row's bit: clearing that
// bit in PCONP unpowers it and no other.
TEST(MemoryMap, EachRowsModelIsPoweredByItsOwnBit) {
    Clock clock{SysCtl::irc};
    NoSinks sinks;
    Chip chip(clock, sinks, sinks);
    for (const Region& r : memory_map()) {
        if (r.timer) {
            EXPECT_EQ(r.model(chip), &chip.timers[*r.timer]) << r.name;
        }
        if (!r.power_bit) {
            continue;
        }
        SCOPED_TRACE(std::string(r.name));
        const std::uint32_t all = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 6 | 1u << 22 | 1u << 23;
        chip.sc.write(offset_of(SysCtl::Register::PCONP), all & ~(1u << *r.power_bit), 0);
        for (const Region& other : memory_map()) {
            if (other.memory == Memory::peripheral) {
                EXPECT_EQ(other.model(chip)->powered(), &other != &r) << other.name;
            }
        }
    }
}

// The flash's sectors, a column of its row, tile it: the debugger's map and its erases read them.
TEST(MemoryMap, TheFlashsSectorsTileItsRow) {
    const Region& flash = region("flash");
    ASSERT_FALSE(flash.sectors.empty());
    std::uint32_t at = 0;
    for (const SectorRun& s : flash.sectors) {
        EXPECT_EQ(s.offset, at);
        EXPECT_EQ(s.size % s.sector, 0u) << s.offset;
        at += s.size;
    }
    EXPECT_EQ(at, flash.size);
    for (const std::uint32_t a : {0x0u, 0x1000u, 0xF000u, 0x1'0000u, 0x1'8000u, 0x8'0000u}) {
        EXPECT_TRUE(flash.sector_boundary(a)) << a;
    }
    for (const std::uint32_t a : {0x800u, 0x1'1000u, 0x7'FFFFu, 0x8'0001u, 0x8'8000u}) {
        EXPECT_FALSE(flash.sector_boundary(a)) << a;
    }
    for (const Region& r : memory_map()) {
        EXPECT_EQ(r.sectors.empty(), r.memory != Memory::flash) << r.name;
    }
}

// The bit-band aliases, rows of the map: 32 MB each at 0x22000000 and 0x42000000, a word per
// bit of the lowest 1 MB of the SRAM region (the AHB SRAM banks) and of the peripheral region
// (APB0 and APB1), by the architecture's formula, alias = base + byte offset x 32 + bit x 4.
TEST(MemoryMap, TheBitBandAliasesAreRowsByTheArchitecturesFormula) {
    const Region& sram = region("SRAM bit-band");
    const Region& apb = region("peripheral bit-band");
    EXPECT_EQ(sram.base, 0x2200'0000u);
    EXPECT_EQ(apb.base, 0x4200'0000u);
    for (const Region* r : {&sram, &apb}) {
        EXPECT_EQ(r->memory, Memory::bitband) << r->name;
        EXPECT_EQ(r->size, 32u << 20) << r->name;
        EXPECT_EQ(r->aliased, r->base - 0x0200'0000) << r->name;
        EXPECT_EQ(r->model, nullptr) << r->name;
    }
    struct Case {
        const Region& alias;
        std::uint32_t address, byte;
        unsigned bit;
    };
    const Case cases[] = {
        {sram, 0x2200'0000, 0x2000'0000, 0},
        {sram, 0x22F8'0014, 0x2007'C000, 5}, // AHB SRAM bank 0's first byte, bit 5
        {sram, 0x23FF'FFFC, 0x200F'FFFF, 7}, // the last bit
        {apb, 0x4230'09AC, 0x4001'804D, 3},  // PWM1 PCR (0x4001804C) bit 11, ENA3
        {apb, 0x43F8'1880, 0x400F'C0C4, 0},  // SC PCONP bit 0
        {apb, 0x4230'09AE, 0x4001'804D, 3},  // bits 1:0 of the alias take no part
    };
    for (const Case& k : cases) {
        const AliasedBit b = aliased_bit(k.alias, k.address);
        EXPECT_EQ(b.byte, k.byte) << std::hex << k.address;
        EXPECT_EQ(b.bit, k.bit) << std::hex << k.address;
        EXPECT_EQ(region_at(k.address), &k.alias) << std::hex << k.address;
    }
}
