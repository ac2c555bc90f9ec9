// What every register-level model offers the machine (and the unit tests).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "time/clock.h"

namespace halcyra::emu {

// An access the hardware would not take, or one the model does not cover. The machine turns
// it into the run's single fault report.
class BusFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegisterRow;

// Told before and after a change that other blocks depend on (the clocks, the power, the
// routing of the pins), so that what they did up to then follows the old settings.
class ChangeListener {
public:
    virtual ~ChangeListener() = default;
    virtual void changing(Cycles now) = 0;
    virtual void changed(Cycles now) = 0;
};

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char* name() const = 0;
    // Whether the block has power (its PCONP bit); an unpowered block reads 0 and loses writes.
    virtual bool powered() const { return true; }
    // Word accesses at word-aligned offsets from the block's base. `now` is the core cycle of
    // the access; a read may move it forward (a counter read lets time run to the next tick).
    virtual std::uint32_t read(std::uint32_t offset, Cycles& now) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, Cycles now) = 0;
    // What a read at `now` would return, with no effect at all: no time passes, nothing is
    // consumed or reset. Throws BusFault where a read would.
    virtual std::uint32_t peek(std::uint32_t offset, Cycles now) const = 0;
    // The block's register rows (models/register_table.h), in the order of their offsets.
    virtual std::span<const RegisterRow> rows() const = 0;
    // What a debugger reads at a word-aligned `offset` anywhere in the block: a register the
    // image may read shows its peek value; an offset with no register, a reserved or a
    // write-only one reads 0. No effect, and never a fault: the register view never fails.
    virtual std::uint32_t view(std::uint32_t offset, Cycles now) const;
    // Registers that take byte stores (the UART's byte-wide registers).
    virtual bool byte_writable(std::uint32_t /*offset*/) const { return false; }
};

[[noreturn]] void unmodelled(const char* block, std::uint32_t offset, bool write);

} // namespace halcyra::emu
