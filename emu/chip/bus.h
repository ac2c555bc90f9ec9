// The bus: every peripheral access of the core, from Unicorn's MMIO callbacks to the models of
// the memory map, with the checks the hardware makes (alignment, width, power) and what the
// summary counts of them; the bit-band aliases, whose accesses it makes to the bits they
// stand for; and the peripherals read without effect, for a debugger. It announces each
// access to its listeners (chip/access.h) and leaves the rest to them.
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
    // An access to a bit-band alias (`mapped` its row), at `offset` from the row's base. A read
    // gives the bit, 0 or 1; a write is a read-modify-write, at the access's size, of the
    // byte, halfword or word that holds it, both halves through the bus as the image's own.
    std::uint64_t read_alias(const Mapped& mapped, std::uint32_t offset, unsigned size);
    void write_alias(const Mapped& mapped, std::uint32_t offset, unsigned size,
                     std::uint32_t value);

    // Memory as a debugger reads it: flash and RAM from the core, peripheral registers as
    // their models show them to a debugger (Peripheral::view), without effect, and a bit-band
    // alias as the bit it stands for; false where no region is.
    bool peek(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const;

    bool accessed(const Region& r) const;
    std::uint64_t unpowered_accesses() const { return unpowered_accesses_; }
    const std::string& first_unpowered() const { return first_unpowered_; }
    // After a reset: no region accessed yet.
    void reset() { accessed_ = 0; }

private:
    struct Hooks;
    // The access as made, its fault reported; `alias`: through that bit-band alias address,
    // `half`: as the read half of a bit-band write.
    struct Through {
        std::optional<std::uint32_t> alias;
        bool half = false;
    };
    std::uint64_t take_read(Mapped& mapped, std::uint32_t offset, unsigned size, Through how);
    void take_write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value,
                    Through how);
    void fault(const Mapped& mapped, std::uint32_t offset, unsigned size, bool write,
               const std::exception& e, bool model_fault, Through how);
    // The byte, halfword or word a bit-band alias access goes to, and the bit in it.
    struct Unit {
        std::uint32_t address;
        unsigned bit;
        Mapped* peripheral; // the block's, or none for RAM
    };
    std::optional<Unit> unit_of(const Mapped& alias, std::uint32_t address, unsigned size,
                                bool write);
    std::uint32_t read_unit(const Unit& u, unsigned size, std::uint32_t alias, bool half);
    void write_unit(const Unit& u, unsigned size, std::uint32_t value, std::uint32_t alias);
    std::optional<unsigned> counter_read(const Mapped& mapped, std::uint32_t offset,
                                         unsigned size) const;
    bool split(const Mapped& mapped, std::uint32_t address, unsigned size, bool write);
    // The last read, to tell the second half of a read this Unicorn split.
    struct LastRead {
        std::uint64_t block = ~std::uint64_t{0};
        unsigned index = 0;
        std::uint32_t address = 0;
        unsigned size = 0;
    };
    LastRead last_read_;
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
