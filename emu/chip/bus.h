// The bus: every peripheral access of the core, from Unicorn's MMIO callbacks to the models of
// the memory map, with the checks the hardware makes (alignment, width, power) and what the
// summary counts of them; and the peripherals read without effect, for a debugger. It
// announces each access to its listeners (chip/access.h) and leaves the rest to them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/access.h"
#include "chip/chip.h"
#include "chip/core.h"
#include "chip/debugger.h"
#include "chip/memory_map.h"
#include "chip/progress.h"
#include "chip/waits.h"

namespace halcyra::emu {

class Bus;
class FastPath;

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
    // the fast path can swap it for a RAM page). Every access is shown to `debugger`'s
    // watchpoints while it has any; counter reads go to `waits`, `fast` told first.
    Bus(Core& core, Debugger& debugger, Waits& waits, FastPath& fast, Progress& progress,
        Chip& chip);
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    // The chip was made anew (a reset): its models are these, and it listens in place of
    // the old one.
    void attach(Chip& chip);
    // Told of every access, in the order they were added, before the model takes it.
    void listen(BusListener* listener) { listeners_.push_back(listener); }

    std::uint64_t read(Mapped& mapped, std::uint32_t offset, unsigned size);
    void write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value);
    // Memory as a debugger reads it: flash and RAM from the core, peripheral registers as
    // their models show them to a debugger (Peripheral::view), without effect; false where no
    // region is.
    bool peek(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const;

    bool accessed(const Region& r) const;
    std::uint64_t unpowered_accesses() const { return unpowered_accesses_; }
    const std::string& first_unpowered() const { return first_unpowered_; }
    // After a reset: no region accessed yet.
    void reset() { accessed_ = 0; }

private:
    struct Hooks;
    std::optional<unsigned> counter_read(const Mapped& mapped, std::uint32_t offset,
                                         unsigned size) const;
    void announce(const Mapped& mapped, bool write, bool counter);
    std::uint64_t read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size);
    void write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value);
    void check_access(const Mapped& mapped, std::uint32_t offset, unsigned size, bool write) const;
    void note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write);

    Core& core_;
    Debugger& debugger_;
    Waits& waits_;
    FastPath& fast_;
    Progress& progress_;
    Chip* chip_;
    std::vector<BusListener*> listeners_;
    std::vector<std::unique_ptr<Mapped>> mapped_;
    std::uint32_t accessed_ = 0; // a bit per region of the memory map
    std::uint64_t unpowered_accesses_ = 0;
    std::string first_unpowered_;
};

} // namespace halcyra::emu
