#include "models/scb.h"

#include "halcyra/text.h"

namespace halcyra::emu {

std::uint32_t Scb::peek(std::uint32_t offset, Cycles /*now*/) const {
    return (*this)[regs_.for_read(offset)];
}

void Scb::write(std::uint32_t offset, std::uint32_t value, Cycles /*now*/) {
    const auto w = regs_.for_write(offset, value);
    switch (w.reg) {
    case Register::SHCSR:
        // The active and pending bits say what the core is doing: a write may only leave them
        // as they are (a read-modify-write of the enables does).
        if ((value & shcsr_state) != state_) {
            throw BusFault("SCB SHCSR " + text::hex(value) +
                           ": setting or clearing an exception's active or pending bit is not "
                           "modelled (they read " +
                           text::hex(state_) + ")");
        }
        regs_.store(w);
        return;
    case Register::CFSR:
        regs_.set(w.reg, regs_[w.reg] & ~(value & cfsr_bits));
        return;
    case Register::HFSR:
        regs_.set(w.reg, regs_[w.reg] & ~(value & hfsr_bits));
        return;
    case Register::DFSR:
        regs_.set(w.reg, regs_[w.reg] & ~(value & dfsr_bits));
        return;
    default:
        break;
    }
    regs_.store(w);
}

bool Scb::enabled(unsigned exception) const {
    const std::uint32_t control = regs_[Register::SHCSR];
    switch (exception) {
    case 4:
        return (control & memfaultena) != 0;
    case 5:
        return (control & busfaultena) != 0;
    case 6:
        return (control & usgfaultena) != 0;
    default:
        break;
    }
    return false;
}

} // namespace halcyra::emu
