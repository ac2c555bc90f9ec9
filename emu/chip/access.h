// What the bus announces of each peripheral access, before the model takes it, to those that
// act on accesses elsewhere: the waits (any other access ends a busy-wait), the fast path, and
// the system control block (any other access breaks a PLL0 feed).
#pragma once

#include "chip/memory_map.h"

namespace halcyra::emu {

class Peripheral;

struct BusAccess {
    const Region& region;
    const Peripheral* model;
    bool write;
    bool counter; // a read of a counting timer's counter: part of a busy-wait (region.timer)
};

class BusListener {
public:
    virtual ~BusListener() = default;
    virtual void accessing(const BusAccess& access) = 0;
};

} // namespace halcyra::emu
