// Whatever a model throws ends the run here, with the one fault report.
#include "chip/bus.h"

#include <algorithm>
#include <unicorn/unicorn.h>

#include "chip/layer.h"
#include "fastpath/fastpath.h"
#include "halcyra/text.h"

namespace halcyra::emu {

namespace {
constexpr std::uint32_t tc_offset = offset_of(Timer::Register::TC);
} // namespace

struct Bus::Hooks {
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

Bus::Bus(Core& core, Debugger& debugger, Waits& waits, FastPath& fast, Progress& progress,
         Chip& chip)
    : core_(core), debugger_(debugger), waits_(waits), fast_(fast), progress_(progress),
      chip_(&chip) {
    for (const Region& r : memory_map()) {
        if (r.memory != Memory::peripheral) {
            continue;
        }
        const std::vector<std::uint32_t> starts =
            r.timer ? std::vector<std::uint32_t>{0, Core::page_size}
                    : std::vector<std::uint32_t>{0};
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : r.size;
            auto m = std::make_unique<Mapped>();
            m->bus = this;
            m->region = &r;
            m->index = static_cast<unsigned>(&r - memory_map().data());
            m->model = r.model(chip);
            m->offset = starts[i];
            core_.map_peripheral(r.base + starts[i], end - starts[i], Hooks::read, Hooks::write,
                                 m.get());
            mapped_.push_back(std::move(m));
        }
    }
}

void Bus::attach(Chip& chip) {
    std::replace(listeners_.begin(), listeners_.end(), static_cast<BusListener*>(chip_),
                 static_cast<BusListener*>(&chip));
    chip_ = &chip;
    // The models start counting from the present: their counters are stopped, and what starts
    // them takes the time of that write as its reference.
    for (auto& m : mapped_) {
        m->model = m->region->model(chip);
    }
}

std::uint64_t Bus::read(Mapped& mapped, std::uint32_t offset, unsigned size) {
    if (core_.stop() == Stop::fault || core_.stop() == Stop::halted) {
        return 0;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(false, mapped.region->base + offset, size);
    }
    core_.count_access();
    try {
        if (const std::optional<unsigned> timer = counter_read(mapped, offset, size)) {
            announce(mapped, false, true);
            fast_.counter_read(*timer, waits_.reads() + 1);
            return waits_.read(*timer);
        }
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

void Bus::check_access(const Mapped& mapped, std::uint32_t offset, unsigned size,
                       bool write) const {
    if ((offset & (size - 1)) != 0) {
        throw BusFault(write ? "unaligned peripheral write" : "unaligned peripheral read");
    }
    if (write && size != 4 && !(size == 1 && mapped.model->byte_writable(offset & ~3u))) {
        throw BusFault(std::to_string(size) + "-byte write to a word-wide register: not modelled");
    }
}

// A read of a counting timer's counter, while the core runs: TIMERn.
std::optional<unsigned> Bus::counter_read(const Mapped& mapped, std::uint32_t offset,
                                          unsigned size) const {
    const std::optional<unsigned> n = mapped.region->timer;
    if (!n || offset != tc_offset || size != 4 || core_.stop() != Stop::none ||
        !chip_->timers[*n].counting()) {
        return std::nullopt;
    }
    return n;
}

void Bus::announce(const Mapped& mapped, bool write, bool counter) {
    accessed_ |= 1u << mapped.index;
    const BusAccess access{*mapped.region, mapped.model, write, counter};
    for (BusListener* l : listeners_) {
        l->accessing(access);
    }
}

void Bus::note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write) {
    if (unpowered_accesses_++ == 0) {
        first_unpowered_ = std::string(write ? "write to " : "read of ") + mapped.model->name() +
                           " at " + text::hex(mapped.region->base + offset) + ", PC " +
                           text::hex(core_.pc());
    }
}

std::uint64_t Bus::read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size) {
    check_access(mapped, offset, size, false);
    announce(mapped, false, false);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, false);
    }
    const std::uint32_t value = mapped.model->read(offset & ~3u, progress_.cycles);
    progress_.clamp_to_bound();
    return size == 4 ? value : (value >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
}

void Bus::write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size,
                           std::uint32_t value) {
    announce(mapped, true, false);
    check_access(mapped, offset, size, true);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, true);
    }
    // What the chip did up to now is published before what this write changes.
    chip_->advance(progress_.cycles);
    mapped.model->write(offset & ~3u, value, progress_.cycles);
}

bool Bus::peek(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) const {
    out.clear();
    for (std::uint64_t a = address; a < std::uint64_t{address} + length; ++a) {
        const Region* r = region_at(a);
        if (r == nullptr) {
            return false;
        }
        const auto offset = static_cast<std::uint32_t>(a - r->base);
        if (r->memory != Memory::peripheral) {
            out.push_back(core_.code(static_cast<std::uint32_t>(a), 1)[0]);
            continue;
        }
        // A peripheral's word, as a debugger reads it: without effect, and at any offset.
        try {
            const std::uint32_t word = r->model(*chip_)->view(offset & ~3u, progress_.cycles);
            out.push_back(static_cast<std::uint8_t>(word >> (8 * (offset & 3))));
        } catch (const BusFault&) {
            return false;
        }
    }
    return true;
}

bool Bus::accessed(const Region& r) const {
    return (accessed_ & (1u << static_cast<unsigned>(&r - memory_map().data()))) != 0;
}

} // namespace halcyra::emu
