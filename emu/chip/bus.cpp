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
    static std::uint64_t alias_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        const layer::Scope in(layer::hooks);
        auto* mapped = static_cast<Mapped*>(user);
        Bus& bus = *mapped->bus;
        return bus.core_.guarded(
            [&] { return bus.read_alias(*mapped, static_cast<std::uint32_t>(offset), size); });
    }
    static void alias_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* user) {
        const layer::Scope in(layer::hooks);
        auto* mapped = static_cast<Mapped*>(user);
        Bus& bus = *mapped->bus;
        bus.core_.guarded([&] {
            bus.write_alias(*mapped, static_cast<std::uint32_t>(offset), size,
                            static_cast<std::uint32_t>(value));
        });
    }
};

Bus::Bus(Core& core, Debugger& debugger, Waits& waits, FastPath& fast, Progress& progress,
         Chip& chip)
    : core_(core), debugger_(debugger), waits_(waits), fast_(fast), progress_(progress),
      chip_(&chip) {
    for (const Region& r : memory_map()) {
        if (r.memory != Memory::peripheral && r.memory != Memory::bitband) {
            continue;
        }
        const bool alias = r.memory == Memory::bitband;
        const std::vector<std::uint32_t> starts =
            r.timer ? std::vector<std::uint32_t>{0, Core::page_size}
                    : std::vector<std::uint32_t>{0};
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : r.size;
            auto m = std::make_unique<Mapped>();
            m->bus = this;
            m->region = &r;
            m->index = static_cast<unsigned>(&r - memory_map().data());
            m->model = alias ? nullptr : r.model(chip);
            m->offset = starts[i];
            core_.map_peripheral(r.base + starts[i], end - starts[i],
                                 alias ? Hooks::alias_read : Hooks::read,
                                 alias ? Hooks::alias_write : Hooks::write, m.get());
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
        if (m->region->model != nullptr) {
            m->model = m->region->model(chip);
        }
    }
}

std::uint64_t Bus::read(Mapped& mapped, std::uint32_t offset, unsigned size) {
    if (final_stop(core_.stop())) {
        return 0;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(false, mapped.region->base + offset, size);
    }
    core_.count_access();
    if (split(mapped, mapped.region->base + offset, size, false)) {
        return 0;
    }
    return take_read(mapped, offset, size, {});
}

void Bus::write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (final_stop(core_.stop())) {
        return;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(true, mapped.region->base + offset, size);
    }
    core_.count_access();
    if (split(mapped, mapped.region->base + offset, size, true)) {
        return;
    }
    take_write(mapped, offset, size, value, {});
}

// This Unicorn splits an access that is not aligned to its size into aligned ones before the
// bus sees it: a read into two of its size, one right after the other (a word at 0x...1A as
// the words at 0x...18 and 0x...1C), a write into bytes. So a read that follows one of its
// size just below it, as the next access of the block's turn, and a write below a word, are
// looked into: refused when the instruction behind them makes an unaligned access. (The first
// half of such a read has been made by then; a write is refused before any byte is written.)
bool Bus::split(const Mapped& mapped, std::uint32_t address, unsigned size, bool write) {
    const unsigned index = core_.block_accesses();
    const bool suspect = write
                             ? size < 4
                             : size > 1 && last_read_.block == core_.block_address() &&
                                   last_read_.index + 1 == index &&
                                   last_read_.address + size == address && last_read_.size == size;
    if (!write) {
        last_read_ = {core_.block_address(), index, address, size};
    }
    if (!suspect) [[likely]] {
        return false;
    }
    const std::optional<Core::Unaligned> u = core_.unaligned_access(address, write);
    if (!u) {
        return false;
    }
    core_.set_fault(mapped.model == nullptr
                        ? std::string("access to a bit-band alias at an address that is not "
                                      "word-aligned: not modelled")
                        : std::string(mapped.model->name()) + (write
                                                                   ? ": unaligned peripheral write"
                                                                   : ": unaligned peripheral read"),
                    u->access.address, u->access.bytes, write, u->pc);
    return true;
}

std::uint64_t Bus::take_read(Mapped& mapped, std::uint32_t offset, unsigned size, Through how) {
    try {
        if (const std::optional<unsigned> timer = counter_read(mapped, offset, size)) {
            announce(mapped, false, true);
            fast_.counter_read(*timer, waits_.reads() + 1);
            return waits_.read(*timer);
        }
        return read_peripheral(mapped, offset, size);
    } catch (const BusFault& e) {
        fault(mapped, offset, size, how.half, e, true, how);
    } catch (const std::exception& e) {
        fault(mapped, offset, size, how.half, e, false, how);
    }
    return 0;
}

void Bus::take_write(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value,
                     Through how) {
    try {
        write_peripheral(mapped, offset, size, value);
    } catch (const BusFault& e) {
        fault(mapped, offset, size, true, e, true, how);
    } catch (const std::exception& e) {
        fault(mapped, offset, size, true, e, false, how);
    }
}

// The one report of what a model refused (or an error in it): the block, what, and where;
// `write` is the direction of the instruction's access (the read half of a bit-band write
// is the write's).
void Bus::fault(const Mapped& mapped, std::uint32_t offset, unsigned size, bool write,
                const std::exception& e, bool model_fault, Through how) {
    std::string what = model_fault ? std::string(mapped.model->name()) + ": " + e.what()
                                   : std::string("emulator error in ") +
                                         (write && !how.half ? "a write to " : "a read of ") +
                                         mapped.model->name() + ": " + e.what();
    if (how.half) {
        what += ", in the read of a bit-band write's read-modify-write";
    }
    core_.set_fault(std::move(what), mapped.region->base + offset, size, write, std::nullopt,
                    how.alias);
}

// ---- Bit-band aliases ---------------------------------------------------------------------

std::optional<Bus::Unit> Bus::unit_of(const Mapped& alias, std::uint32_t address, unsigned size,
                                      bool write) {
    const AliasedBit b = aliased_bit(*alias.region, address);
    const std::uint32_t at = b.byte & ~(size - 1);
    const Unit u{at, (b.byte - at) * 8 + b.bit, nullptr};
    if ((address & 3) != 0) {
        // The formula gives each bit a word: a part of one stands for no bit of its own.
        core_.set_fault("access to a bit-band alias at an address that is not word-aligned: not "
                        "modelled",
                        address, size, write);
        return std::nullopt;
    }
    const Region* r = region_at(at, size);
    if (r != nullptr && r->memory == Memory::ram) {
        return u;
    }
    if (r != nullptr && r->memory == Memory::peripheral) {
        for (auto& m : mapped_) {
            if (m->region == r) {
                return Unit{u.address, u.bit, m.get()};
            }
        }
    }
    // A block of the part the machine does not model, as the address itself; or reserved
    // memory, whose BusFault the machine cannot take from inside an access of the bus (the
    // instruction's block runs on past it). Either names both addresses.
    const PartBlock* block = unmodelled_at(at);
    core_.set_fault(std::string(write ? "write to " : "read of ") +
                        (block != nullptr ? std::string(block->name) + ", which is not modelled"
                                          : "reserved memory through a bit-band alias: on the "
                                            "part a BusFault, which is not modelled there"),
                    at, size, write, std::nullopt, address);
    return std::nullopt;
}

std::uint32_t Bus::read_unit(const Unit& u, unsigned size, std::uint32_t alias, bool half) {
    if (u.peripheral == nullptr) {
        const std::span<const std::uint8_t> bytes = core_.code(u.address, size);
        std::uint32_t value = 0;
        for (std::size_t i = bytes.size(); i-- > 0;) {
            value = value << 8 | bytes[i];
        }
        return value;
    }
    return static_cast<std::uint32_t>(
        take_read(*u.peripheral, u.address - u.peripheral->region->base, size, {alias, half}));
}

void Bus::write_unit(const Unit& u, unsigned size, std::uint32_t value, std::uint32_t alias) {
    if (u.peripheral == nullptr) {
        core_.store_ram(u.address, value, size);
        return;
    }
    take_write(*u.peripheral, u.address - u.peripheral->region->base, size, value, {alias, false});
}

std::uint64_t Bus::read_alias(const Mapped& mapped, std::uint32_t offset, unsigned size) {
    if (final_stop(core_.stop())) {
        return 0;
    }
    core_.count_access();
    const std::uint32_t address = mapped.region->base + offset;
    if (split(mapped, address, size, false)) {
        return 0;
    }
    const std::optional<Unit> u = unit_of(mapped, address, size, false);
    if (!u) {
        return 0;
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(false, u->address, size);
    }
    return (read_unit(*u, size, address, false) >> u->bit) & 1;
}

void Bus::write_alias(const Mapped& mapped, std::uint32_t offset, unsigned size,
                      std::uint32_t value) {
    if (final_stop(core_.stop())) {
        return;
    }
    core_.count_access();
    const std::uint32_t address = mapped.region->base + offset;
    if (split(mapped, address, size, true)) {
        return;
    }
    const std::optional<Unit> u = unit_of(mapped, address, size, true);
    if (!u) {
        return;
    }
    if (u->peripheral != nullptr) {
        // A write the block would refuse (a halfword to a word-wide register) is refused
        // before its read is made, so that the chip is left as it was.
        try {
            check_access(*u->peripheral, u->address - u->peripheral->region->base, size, true);
        } catch (const BusFault& e) {
            fault(*u->peripheral, u->address - u->peripheral->region->base, size, true, e, true,
                  {address, false});
            return;
        }
    }
    if (debugger_.watching()) [[unlikely]] {
        debugger_.bus_access(true, u->address, size);
    }
    const std::uint32_t old = read_unit(*u, size, address, true);
    if (core_.stop() == Stop::fault) {
        return;
    }
    const std::uint32_t bit = 1u << u->bit;
    write_unit(*u, size, (value & 1) != 0 ? old | bit : old & ~bit, address);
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
        if (r->memory == Memory::bitband) {
            // The alias word's bit, in its lowest byte.
            const AliasedBit b = aliased_bit(*r, static_cast<std::uint32_t>(a) & ~3u);
            std::vector<std::uint8_t> byte;
            if (!peek(b.byte, 1, byte)) {
                return false;
            }
            out.push_back(
                static_cast<std::uint8_t>((offset & 3) == 0 ? (byte[0] >> b.bit) & 1 : 0));
            continue;
        }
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

// r must be an entry of memory_map() itself: a copy would have another address and give a
// meaningless bit.
bool Bus::accessed(const Region& r) const {
    return (accessed_ & (1u << static_cast<unsigned>(&r - memory_map().data()))) != 0;
}

} // namespace halcyra::emu
