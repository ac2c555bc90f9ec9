// The bus: every peripheral access of the core, from Unicorn's MMIO callbacks to the models
// of the memory map. Whatever a model throws ends the run here, with the one fault report.
#include "chip/bus.h"

#include <unicorn/unicorn.h>

#include "chip/layer.h"

namespace halcyra::emu {

struct Bus::Hooks {
    // Unicorn counts the offset from the start of the range it mapped, so the range's own offset
    // is added to get one from the region's base: 0x10 in a timer's second range becomes page_size
    // + 0x10. A timer's two ranges thus look like one block to the model.
    static std::uint64_t read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        const layer::Scope in(layer::hooks);
        auto* mapped = static_cast<Mapped*>(user);
        Bus& bus = *mapped->bus;
        return bus.core_.guarded([&] {
            return bus.read(*mapped, mapped->offset + static_cast<std::uint32_t>(offset), size);
        });
    }
    static void write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                      void* user) {
        const layer::Scope in(layer::hooks);
        auto* mapped = static_cast<Mapped*>(user);
        Bus& bus = *mapped->bus;
        bus.core_.guarded([&] {
            bus.write(*mapped, mapped->offset + static_cast<std::uint32_t>(offset), size,
                      static_cast<std::uint32_t>(value));
        });
    }
};

Bus::Bus(Core& core, Debugger& debugger, Polls& polls, Progress& progress, Clock& clock, Chip& chip)
    : core_(core), debugger_(debugger), polls_(polls), progress_(progress), clock_(clock),
      chip_(&chip) {
    for (const Region& r : memory_map()) {
        if (r.memory != Memory::peripheral) {
            continue;
        }
        // A timer is mapped in two ranges because Core swaps its first page by itself, and
        // restore_page looks for a range that starts at that page and maps exactly one page of it.
        const std::vector<std::uint32_t> starts =
            r.timer ? std::vector<std::uint32_t>{0, Core::page_size}
                    : std::vector<std::uint32_t>{0};
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : r.size;
            // Allocated singly, because Unicorn keeps the pointer as the callbacks' user data: it
            // must stay valid while mapped_ grows.
            auto m = std::make_unique<Mapped>();
            m->bus = this;
            m->region = &r;
            // The place is worked out from the entry's address, and region keeps that address, so
            // memory_map() must return the same lasting table at each call. accessed() relies on
            // this too.
            m->index = static_cast<unsigned>(&r - memory_map().data());
            m->model = r.model(chip);
            m->offset = starts[i];
            core_.map_peripheral(r.base + starts[i], end - starts[i], Hooks::read, Hooks::write,
                                 m.get());
            mapped_.push_back(std::move(m));
        }
    }
}

// Only the model pointers change. The Mapped objects stay where they are, as Unicorn still holds
// their addresses, and nothing is mapped again.
void Bus::attach(Chip& chip) {
    chip_ = &chip;
    // The models start counting from the present: their counters are stopped, and what starts
    // them takes the time of that write as its reference.
    for (auto& m : mapped_) {
        m->model = m->region->model(chip);
    }
}

std::uint64_t Bus::read(Mapped& mapped, std::uint32_t offset, unsigned size) {
    // Instructions may still run after a stop was asked for, such as the rest of an IT block.
    // After a fault or a halt their accesses have no effect and are not counted; after other stops
    // they go on as usual.
    if (core_.stop() == Stop::fault || core_.stop() == Stop::halted) {
        return 0;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(false, mapped.region->base + offset, size);
    }
    core_.count_access();
    try {
        // A counter read that belongs to a wait is answered by the polls. It skips
        // read_peripheral, and with it other_access, which would end that very wait; the region is
        // therefore marked as accessed here.
        if (const std::optional<unsigned> timer = polls_.join_wait(*mapped.region, offset, size)) {
            accessed_ |= 1u << mapped.index;
            return polls_.read_counter(*timer);
        }
        // What the model throws is turned into a fault below. A BusFault is reported under the
        // model's name, any other exception as an error of the emulator, and the core reads 0.
        return read_peripheral(mapped, offset, size);
    } catch (const BusFault& e) {
        core_.set_fault(std::string(mapped.model->name()) + ": " + e.what(),
                        mapped.region->base + offset, size, false);
    } catch (const std::exception& e) {
        core_.set_fault(std::string("emulator error in a read of ") + mapped.model->name() + ": " +
                            e.what(),
                        mapped.region->base + offset, size, false);
    }
    return 0;
}

void Bus::write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value) {
    // As for reads: once the run has faulted or halted, a late store must not change a model.
    if (core_.stop() == Stop::fault || core_.stop() == Stop::halted) {
        return;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(true, mapped.region->base + offset, size);
    }
    core_.count_access();
    try {
        write_peripheral(mapped, offset, size, value);
    } catch (const BusFault& e) {
        core_.set_fault(std::string(mapped.model->name()) + ": " + e.what(),
                        mapped.region->base + offset, size, true);
    } catch (const std::exception& e) {
        core_.set_fault(std::string("emulator error in a write to ") + mapped.model->name() + ": " +
                            e.what(),
                        mapped.region->base + offset, size, true);
    }
}

// The size must be a power of two: size - 1 is then the mask of the bits that must be clear. A
// halfword at offset 6 passes (6 & 1 = 0), one at offset 5 does not. Narrow reads are allowed, but
// of the narrow writes only bytes, and only where the model accepts them for that word.
void Bus::check_access(const Mapped& mapped, std::uint32_t offset, unsigned size,
                       bool write) const {
    if ((offset & (size - 1)) != 0) {
        throw BusFault(write ? "unaligned peripheral write" : "unaligned peripheral read");
    }
    if (write && size != 4 && !(size == 1 && mapped.model->byte_writable(offset & ~3u))) {
        throw BusFault(std::to_string(size) + "-byte write to a word-wide register: not modelled");
    }
}

// Any access but a counter read: it ends a busy-wait, and (outside the system control block)
// breaks a PLL0 feed sequence in progress.
void Bus::other_access(const Mapped& mapped) {
    // One bit per region in a 32-bit word, so the memory map can have at most 32 entries.
    accessed_ |= 1u << mapped.index;
    if (polls_.waiting()) {
        polls_.end_wait();
    }
    if (mapped.model != &chip_->sc) {
        chip_->sc.other_access();
    }
}

// The access still goes on to the model; it is only counted. The text is made for the first one
// alone, and reset() clears neither it nor the count.
void Bus::note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write) {
    if (unpowered_accesses_++ == 0) {
        first_unpowered_ = std::string(write ? "write to " : "read of ") + mapped.model->name() +
                           " at " + hex(mapped.region->base + offset) + ", PC " + hex(core_.pc());
    }
}

std::uint64_t Bus::read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size) {
    check_access(mapped, offset, size, false);
    other_access(mapped);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, false);
    }
    const std::uint32_t value = mapped.model->read(offset & ~3u, progress_.cycles);
    progress_.clamp_to_bound();
    // The models know whole words, so a narrow read is cut out of one. A byte at offset 2 of
    // 0x11223344 is shifted by 16 to 0x1122 and masked with 0xFF, giving 0x22. A full word is
    // returned directly, because shifting 1u by 32 is undefined.
    return size == 4 ? value : (value >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
}

void Bus::write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size,
                           std::uint32_t value) {
    other_access(mapped);
    check_access(mapped, offset, size, true);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, true);
    }
    // What the chip did up to now is published before what this write changes.
    chip_->advance(progress_.cycles);
    // Remembered so that a change of the clock by this write can be told afterwards: the bound in
    // cycles was worked out at the old rate and has to be derived again from its time.
    const unsigned generation = clock_.generation();
    mapped.model->write(offset & ~3u, value, progress_.cycles);
    // cppcheck-suppress knownConditionTrueFalse ; a write to the system control block moves it
    if (clock_.generation() != generation) {
        progress_.bound(progress_.until_fs, clock_); // the bound's cycle follows the clock
    }
}

bool Bus::peek(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const {
    out.clear();
    // Counted in 64 bits, so that a range reaching the top of the address space ends at
    // 0x100000000 and does not wrap to 0. On a false return, out may hold the bytes before the
    // failing one.
    for (std::uint64_t a = address; a < std::uint64_t{address} + length; ++a) {
        const Region* r = region_at(a);
        if (r == nullptr) {
            return false;
        }
        if (r->memory != Memory::peripheral) {
            out.push_back(core_.code(static_cast<std::uint32_t>(a), 1)[0]);
            continue;
        }
        // A peripheral's word, read as a debugger reads it: without effect.
        const auto offset = static_cast<std::uint32_t>(a - r->base);
        try {
            const std::uint32_t word = r->model(*chip_)->peek(offset & ~3u, progress_.cycles);
            out.push_back(static_cast<std::uint8_t>(word >> (8 * (offset & 3))));
        } catch (const BusFault&) {
            return false;
        }
    }
    return true;
}

// r must be an entry of memory_map() itself: a copy would have another address and give a
// meaningless bit.
bool Bus::accessed(const Region& r) const {
    return (accessed_ & (1u << static_cast<unsigned>(&r - memory_map().data()))) != 0;
}

} // namespace halcyra::emu
