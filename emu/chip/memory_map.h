// The LPC1768's memory map as the machine models it: one table of regions, and beside it the
// part's blocks the machine does not model. What lies outside both is reserved on the part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace halcyra::emu {

class Peripheral;
struct Chip;

// A bit-band alias is a word per bit of the lowest 1 MB of the SRAM or the peripheral region
// (ARMv7-M's bit-banding, which this part's Cortex-M3 has).
enum class Memory { flash, ram, peripheral, bitband };

// Flash sectors of one size, the units an erase takes: [offset, offset + size) of the region.
struct SectorRun {
    std::uint32_t offset, size, sector;
};

struct Region {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    Memory memory;
    std::optional<unsigned> power_bit; // the block's PCONP bit; none when it is always powered
    std::optional<unsigned> timer;     // n for TIMERn, whose counter a busy-wait may poll
    Peripheral* (*model)(Chip&);       // the block's model (peripherals only)
    std::span<const SectorRun> sectors = {}; // flash only, in order of offset
    std::uint32_t aliased = 0;               // bit-band rows: the base of the 1 MB they alias
    bool contains(std::uint64_t address, std::uint64_t length = 1) const {
        return address >= base && address + length <= std::uint64_t{base} + size;
    }
    // Whether `address` is where a sector begins, or the region's end.
    bool sector_boundary(std::uint64_t address) const;
};

// The bit an address of a bit-band alias row stands for, by the architecture's formula:
// alias = base + byte offset x 32 + bit x 4 (the address's bits 1:0 do not take part).
struct AliasedBit {
    std::uint32_t byte;
    unsigned bit;
};
AliasedBit aliased_bit(const Region& alias, std::uint32_t address);

// In the order the summary lists them.
std::span<const Region> memory_map();
const Region& region(std::string_view name);
// The row of TIMERn.
const Region& timer_region(unsigned n);
// The region holding [address, address + size), if one does.
const Region* region_at(std::uint64_t address, std::uint64_t size = 1);

// What the part has where the machine maps nothing: blocks that are not modelled (GPIO, the
// boot ROM, the other peripherals), where an access stops the run as not modelled. Outside
// these and the regions above the part has nothing (its memory map says reserved): an access
// there is a bus error, which the core takes as a BusFault.
struct PartBlock {
    std::string_view name; // "GPIO"
    std::uint32_t base;
    std::uint64_t size;
};
const PartBlock* unmodelled_at(std::uint64_t address);
// Whether nothing is at `address` on the part: no region of the machine, no block of the part.
bool reserved(std::uint64_t address);

} // namespace halcyra::emu
