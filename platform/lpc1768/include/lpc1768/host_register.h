// The register word of the host build (HALCYRA_HOST_REGISTERS): the drivers' register blocks
// sit in RAM, and a test may install a Bus that sees every access and answers reads, to play
// the hardware (a counter that advances as it is read, a status bit that comes up) or to
// record the order of writes. Without a bus a word is plain memory.
#pragma once

#include <cstdint>

namespace lpc1768::host {

class Word;

class Bus {
public:
    Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    virtual ~Bus() = default;

    // What a read of `word` returns; `stored` is the value last written to it.
    virtual std::uint32_t read(const Word& word, std::uint32_t stored) = 0;
    // Called after `value` is stored in `word`.
    virtual void write(const Word& word, std::uint32_t value) = 0;
};

// The bus every register word goes through, or none.
inline Bus* bus = nullptr;

class Word {
public:
    Word() = default;
    // A register is not a value: copying one would bypass the bus.
    Word(const Word&) = delete;
    Word& operator=(const Word&) = delete;
    ~Word() = default;

    // Implicit, as a read of a volatile word is.
    operator std::uint32_t() const {
        const std::uint32_t stored = value_;
        return bus != nullptr ? bus->read(*this, stored) : stored;
    }

    Word& operator=(std::uint32_t value) {
        value_ = value;
        if (bus != nullptr) {
            bus->write(*this, value);
        }
        return *this;
    }

private:
    volatile std::uint32_t value_ = 0;
};
static_assert(sizeof(Word) == 4, "a register block keeps the chip's layout");

} // namespace lpc1768::host
