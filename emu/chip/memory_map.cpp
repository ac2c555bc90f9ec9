#include "chip/memory_map.h"

#include <array>
#include <stdexcept>
#include <string>

#include "chip/chip.h"

namespace halcyra::emu {

namespace {

constexpr std::uint32_t kib = 1024;
constexpr std::uint32_t mib = 1024 * kib;
constexpr std::uint32_t apb_slot = 16 * kib;
constexpr std::nullopt_t none = std::nullopt;

// The user manual's sector table: sectors 0 to 15 of 4 KiB, 16 to 29 of 32 KiB.
constexpr SectorRun flash_sectors[] = {
    {0x0000'0000, 0x0001'0000, 0x1000},
    {0x0001'0000, 0x0007'0000, 0x8000},
};

const std::array<Region, 14> regions = {{
    {"flash", 0x0000'0000, 512 * kib, Memory::flash, none, none, nullptr, flash_sectors},
    {"SRAM", 0x1000'0000, 32 * kib, Memory::ram, none, none, nullptr},
    {"AHB SRAM", 0x2007'C000, 32 * kib, Memory::ram, none, none, nullptr}, // banks 0 and 1
    {"SC", 0x400F'C000, apb_slot, Memory::peripheral, none, none,
     [](Chip& c) -> Peripheral* { return &c.sc; }},
    {"PINCON", 0x4002'C000, apb_slot, Memory::peripheral, none, none,
     [](Chip& c) -> Peripheral* { return &c.pincon; }},
    {"PWM1", 0x4001'8000, apb_slot, Memory::peripheral, 6, none,
     [](Chip& c) -> Peripheral* { return &c.pwm1; }},
    {"UART0", 0x4000'C000, apb_slot, Memory::peripheral, 3, none,
     [](Chip& c) -> Peripheral* { return &c.uart0; }},
    {"TIMER0", 0x4000'4000, apb_slot, Memory::peripheral, 1, 0,
     [](Chip& c) -> Peripheral* { return &c.timers[0]; }},
    {"TIMER1", 0x4000'8000, apb_slot, Memory::peripheral, 2, 1,
     [](Chip& c) -> Peripheral* { return &c.timers[1]; }},
    {"TIMER2", 0x4009'0000, apb_slot, Memory::peripheral, 22, 2,
     [](Chip& c) -> Peripheral* { return &c.timers[2]; }},
    {"TIMER3", 0x4009'4000, apb_slot, Memory::peripheral, 23, 3,
     [](Chip& c) -> Peripheral* { return &c.timers[3]; }},
    // The Cortex-M3's system control space (NVIC, SysTick, SCB).
    {"SCS", 0xE000'E000, 4 * kib, Memory::peripheral, none, none,
     [](Chip& c) -> Peripheral* { return &c.scb; }},
    // The bit-band aliases of the SRAM region's lowest 1 MB (the AHB SRAM banks) and of the
    // peripheral region's (APB0 and APB1): a word for each bit, 32 MB each.
    {"SRAM bit-band", 0x2200'0000, 32 * mib, Memory::bitband, none, none, nullptr, {}, 0x2000'0000},
    {"peripheral bit-band",
     0x4200'0000,
     32 * mib,
     Memory::bitband,
     none,
     none,
     nullptr,
     {},
     0x4000'0000},
}};

// The user manual's memory map, where it has something the rows above do not model. The
// peripheral areas are taken whole: an APB slot the manual lists as reserved is taken as
// the area's too (what an access there does is not documented).
constexpr PartBlock part_blocks[] = {
    {"the boot ROM", 0x1FFF'0000, 8 * std::uint64_t{kib}},
    {"GPIO", 0x2009'C000, 16 * std::uint64_t{kib}},
    {"APB0 peripherals", 0x4000'0000, 512 * std::uint64_t{kib}},
    {"APB1 peripherals", 0x4008'0000, 512 * std::uint64_t{kib}},
    {"AHB peripherals (Ethernet, GPDMA, USB)", 0x5000'0000, 2 * std::uint64_t{mib}},
    {"the private peripheral bus", 0xE000'0000, std::uint64_t{mib}},
};

} // namespace

const PartBlock* unmodelled_at(std::uint64_t address) {
    for (const PartBlock& b : part_blocks) {
        if (address >= b.base && address < b.base + b.size) {
            return &b;
        }
    }
    return nullptr;
}

bool reserved(std::uint64_t address) {
    return region_at(address) == nullptr && unmodelled_at(address) == nullptr;
}

std::span<const Region> memory_map() {
    return regions;
}

const Region& region(std::string_view name) {
    for (const Region& r : regions) {
        if (r.name == name) {
            return r;
        }
    }
    throw std::logic_error("no region " + std::string(name));
}

// An empty timer field never equals n, so rows without a timer cannot match, even for n = 0. An n
// above 3 throws.
const Region& timer_region(unsigned n) {
    for (const Region& r : regions) {
        if (r.timer == n) {
            return r;
        }
    }
    throw std::logic_error("no region of TIMER" + std::to_string(n));
}

bool Region::sector_boundary(std::uint64_t address) const {
    for (const SectorRun& s : sectors) {
        const std::uint64_t from = std::uint64_t{base} + s.offset;
        if (address >= from && address <= from + s.size) {
            return (address - from) % s.sector == 0;
        }
    }
    return false;
}

AliasedBit aliased_bit(const Region& alias, std::uint32_t address) {
    const std::uint32_t offset = address - alias.base;
    return {alias.aliased + offset / 32, (offset / 4) % 8};
}

// The whole span must lie in one region: 4 bytes at 0x10007FFE would end at 0x10008002, past
// SRAM's end at 0x10008000, and give null.
const Region* region_at(std::uint64_t address, std::uint64_t size) {
    for (const Region& r : regions) {
        if (r.contains(address, size)) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace halcyra::emu
