// A peripheral's address range as Unicorn maps it: the MMIO callbacks' user data.
#pragma once

#include <cstdint>

#include "chip/machine.h"

namespace halcyra::emu {

struct Machine::Mapped {
    Machine* machine = nullptr;
    const Region* region = nullptr;
    Peripheral* model = nullptr;
    unsigned index = 0;       // the region's place in the memory map
    int timer = -1;           // 0 to 3 for TIMER0 to TIMER3
    std::uint32_t offset = 0; // of this range from the region's base
};

} // namespace halcyra::emu
