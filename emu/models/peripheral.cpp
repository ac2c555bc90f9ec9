/*
 * Words the BusFault for an access to a register outside the models, and screens a debugger's
 * register view against the block's table before peeking.
 */
#include "models/peripheral.h"

#include <algorithm>
#include <cstdio>

#include "models/register_table.h"

namespace halcyra::emu {

void unmodelled(const char* block, std::uint32_t offset, bool write) {
    char text[128];
    // A longer text is cut to fit; offset 0x14 prints as 0x014.
    std::snprintf(text, sizeof text, "%s of %s register at offset 0x%03X, which is not modelled",
                  write ? "write" : "read", block, offset);
    throw BusFault(text);
}

std::uint32_t Peripheral::view(std::uint32_t offset, Cycles now) const {
    const std::span<const RegisterRow> table = rows();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const RegisterRow& r) { return r.offset == offset; });
    // peek() may throw for these, so they stop here: PINCON's 0x14, the reserved PINSEL5, gives 0.
    // The end test comes first, as row is dereferenced after it.
    if (row == table.end() || row->access == Access::reserved ||
        row->access == Access::write_only) {
        return 0;
    }
    return peek(offset, now);
}

} // namespace halcyra::emu
