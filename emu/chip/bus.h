// The bus: every peripheral access of the core, from Unicorn's MMIO callbacks to the models of
// the memory map, with the checks the hardware makes (alignment, width, power) and what the
// summary counts of them; and the peripherals read without effect, for a debugger.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/core.h"
#include "chip/debugger.h"
#include "chip/memory_map.h"
#include "chip/polls.h"
#include "chip/progress.h"

namespace halcyra::emu {

class Bus;

// A peripheral's address range as Unicorn maps it: the MMIO callbacks' user data.
struct Mapped {
    Bus* bus = nullptr;
    const Region* region = nullptr;
    Peripheral* model = nullptr;
    unsigned index = 0;       // the region's place in the memory map
    std::uint32_t offset = 0; // of this range from the region's base
};

class Bus {
public:
    // Maps every peripheral of the memory map in `core`, a timer's first page apart (so that
    // the polls can swap it for a RAM page). Every access is shown to `debugger`'s
    // watchpoints while it has any.
    Bus(Core& core, Debugger& debugger, Polls& polls, Progress& progress, Clock& clock, Chip& chip);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // The chip was made anew (a reset): its models are these.
    void attach(Chip& chip);

    std::uint64_t read(Mapped& mapped, std::uint32_t offset, unsigned size);
    void write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value);

    // Memory as a debugger reads it: flash and RAM from the core, peripheral registers through
    // their models' peek, without effect; false where no region is.
    bool peek(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const;

    bool accessed(const Region& r) const;
    std::uint64_t unpowered_accesses() const { return unpowered_accesses_; }
    const std::string& first_unpowered() const { return first_unpowered_; }
    // After a reset: no region accessed yet.
    void reset() { accessed_ = 0; }

private:
    struct Hooks;
    std::uint64_t read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size);
    void write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value);
    void check_access(const Mapped& mapped, std::uint32_t offset, unsigned size, bool write) const;
    void note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write);
    void other_access(const Mapped& mapped);

    Core& core_;
    Debugger& debugger_;
    Polls& polls_;
    Progress& progress_;
    Clock& clock_;
    Chip* chip_;
    std::vector<std::unique_ptr<Mapped>> mapped_;
    std::uint32_t accessed_ = 0; // a bit per region of the memory map
    std::uint64_t unpowered_accesses_ = 0;
    std::string first_unpowered_;
};

} // namespace halcyra::emu
