#include "models/scb.h"

namespace halcyra::emu {

std::uint32_t Scb::read(std::uint32_t offset, Cycles& /*now*/) {
    if (offset == ccr_offset) {
        return ccr_;
    }
    unmodelled(name(), offset, false);
}

void Scb::write(std::uint32_t offset, std::uint32_t value, Cycles /*now*/) {
    if (offset != ccr_offset) {
        unmodelled(name(), offset, true);
    }
    // NONBASETHRDENA, USERSETMPEND, BFHFNMIGN and STKALIGN only matter on exception entry,
    // which ends the run anyway; the trap enables would change what instructions do.
    constexpr std::uint32_t harmless = 0x1 | 0x2 | 0x100 | stkalign;
    if ((value & ~harmless) != 0) {
        throw BusFault("SCB CCR " + hex(value) +
                       ": UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled");
    }
    ccr_ = value;
}

} // namespace halcyra::emu
