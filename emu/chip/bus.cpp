// The bus: every peripheral access of the core, from Unicorn's MMIO callbacks to the models
// of the memory map. Whatever a model throws ends the run here, with the one fault report.
#include "chip/machine.h"
#include "chip/mapped.h"

namespace halcyra::emu {

std::uint64_t Machine::on_read(Mapped& mapped, std::uint64_t offset, unsigned size) {
    if (stop_ == Stop::fault || stop_ == Stop::halted) {
        return 0;
    }
    const auto off = static_cast<std::uint32_t>(offset);
    ++block_accesses_;
    try {
        std::uint64_t value = 0;
        if (counter_read(mapped, off, size, value)) {
            return value;
        }
        return read_peripheral(mapped, off, size);
    } catch (const BusFault& e) {
        set_fault(std::string(mapped.model->name()) + ": " + e.what(), mapped.region->base + off,
                  size, false);
    } catch (const std::exception& e) {
        set_fault(std::string("emulator error in a read of ") + mapped.model->name() + ": " +
                      e.what(),
                  mapped.region->base + off, size, false);
    }
    return 0;
}

void Machine::on_write(Mapped& mapped, std::uint64_t offset, unsigned size, std::uint64_t value) {
    if (stop_ == Stop::fault || stop_ == Stop::halted) {
        return;
    }
    const auto off = static_cast<std::uint32_t>(offset);
    ++block_accesses_;
    try {
        write_peripheral(mapped, off, size, static_cast<std::uint32_t>(value));
    } catch (const BusFault& e) {
        set_fault(std::string(mapped.model->name()) + ": " + e.what(), mapped.region->base + off,
                  size, true);
    } catch (const std::exception& e) {
        set_fault(std::string("emulator error in a write to ") + mapped.model->name() + ": " +
                      e.what(),
                  mapped.region->base + off, size, true);
    }
}

void Machine::check_access(const Mapped& mapped, std::uint32_t offset, unsigned size,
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
void Machine::other_access(const Mapped& mapped) {
    accessed_ |= 1u << mapped.index;
    if (wait_timer_ >= 0) {
        end_wait();
    }
    if (mapped.model != &chip_->sc) {
        chip_->sc.other_access();
    }
}

void Machine::note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write) {
    if (unpowered_accesses_++ == 0) {
        first_unpowered_ = std::string(write ? "write to " : "read of ") + mapped.model->name() +
                           " at " + hex(mapped.region->base + offset) + ", PC " + hex(pc());
    }
}

std::uint64_t Machine::read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size) {
    check_access(mapped, offset, size, false);
    other_access(mapped);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, false);
    }
    const std::uint32_t value = mapped.model->read(offset & ~3u, cycles_);
    clamp_to_bound();
    return size == 4 ? value : (value >> (8 * (offset & 3))) & ((1u << (8 * size)) - 1);
}

void Machine::write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size,
                               std::uint32_t value) {
    other_access(mapped);
    check_access(mapped, offset, size, true);
    if (!mapped.model->powered()) {
        note_unpowered(mapped, offset, true);
    }
    // What the chip did up to now is published before what this write changes.
    chip_->advance(cycles_);
    const unsigned generation = clock_.generation();
    mapped.model->write(offset & ~3u, value, cycles_);
    // cppcheck-suppress knownConditionTrueFalse ; a write to the system control block moves it
    if (clock_.generation() != generation) {
        until_ = clock_.cycle_at(until_fs_); // the bound is a time; the cycle follows the clock
    }
}

// A read that let time run on (to a counter's next tick, or to a UART character's start)
// does not take it past the bound: the run ends there, to the cycle.
void Machine::clamp_to_bound() {
    if (cycles_ > until_) {
        cycles_ = until_;
    }
}

} // namespace halcyra::emu
