#include "models/scb.h"

namespace halcyra::emu {

std::uint32_t Scb::peek(std::uint32_t offset, Cycles /*now*/) const {
    if (offset == offset_of(Register::CCR)) {
        return ccr_;
    }
    unmodelled(name(), offset, false);
}

void Scb::write(std::uint32_t offset, std::uint32_t value, Cycles /*now*/) {
    if (offset != offset_of(Register::CCR)) {
        unmodelled(name(), offset, true);
    }
    // The trap enables (UNALIGN_TRP, DIV_0_TRP) would change what instructions do.
    constexpr std::uint32_t harmless = nonbasethrdena | usersetmpend | bfhfnmign | stkalign;
    if ((value & ~harmless) != 0) {
        throw BusFault("SCB CCR " + hex(value) +
                       ": UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled");
    }
    ccr_ = value;
}

} // namespace halcyra::emu
