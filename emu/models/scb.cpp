/*
 * Plain storage behind the table's checks: for_write throws before store runs, so a refused write
 * changes nothing.
 */
#include "models/scb.h"

namespace halcyra::emu {

std::uint32_t Scb::peek(std::uint32_t offset, Cycles /*now*/) const {
    return regs_[regs_.for_read(offset)];
}

void Scb::write(std::uint32_t offset, std::uint32_t value, Cycles /*now*/) {
    regs_.store(regs_.for_write(offset, value));
}

} // namespace halcyra::emu
