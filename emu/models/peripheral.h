// What every register-level model offers the machine (and the unit tests).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "timebase.h"

namespace halcyra::emu {

// An access the hardware would not take, or one the model does not cover. The machine turns
// it into the run's single fault report.
class BusFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char* name() const = 0;
    // Word accesses at word-aligned offsets from the block's base. `now` is the core cycle of
    // the access; a read may move it forward (a counter read lets time run to the next tick).
    virtual std::uint32_t read(std::uint32_t offset, Cycles& now) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, Cycles now) = 0;
    // Registers that take byte stores (the UART's byte-wide registers).
    virtual bool byte_writable(std::uint32_t /*offset*/) const { return false; }
};

std::string hex(std::uint32_t value);
[[noreturn]] void unmodelled(const char* block, std::uint32_t offset, bool write);

} // namespace halcyra::emu
