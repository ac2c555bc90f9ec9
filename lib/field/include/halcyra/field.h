// A field of a 32-bit register word: `width` bits from bit `shift` up, with get and set.
//
// Pure mechanism, shared by the firmware's drivers and the emulator's models; each side names
// its own fields from its own reading of the manual. Header only, constexpr, freestanding: no
// library beyond <cstdint>, so that the image can use it as freely as the host. Every access
// is inlined whatever the optimisation: a register's field is a constant at each use, and a
// read-modify-write with its mask folded in is smaller and faster than a call (-Os would
// otherwise keep the Field as data and call set out of line).
#pragma once

#include <cstdint>

namespace halcyra {

struct Field {
    unsigned shift; // the field's lowest bit, 0 to 31
    unsigned width; // 1 to 32 - shift bits

    // Whether the field lies inside a 32-bit word and has at least one bit.
    constexpr bool valid() const { return width >= 1 && shift < 32 && width <= 32 - shift; }
    // The largest value the field holds: `width` ones. (A shift by 32 would be undefined, so
    // a field of the whole word is spelt out.)
    [[gnu::always_inline]] constexpr std::uint32_t max() const {
        return width >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << width) - 1;
    }
    // The field's bits, in place.
    [[gnu::always_inline]] constexpr std::uint32_t mask() const { return max() << shift; }
    // Whether `value` fits the field as it is.
    constexpr bool fits(std::uint32_t value) const { return value <= max(); }

    // The field's value in `word`.
    [[gnu::always_inline]] constexpr std::uint32_t get(std::uint32_t word) const {
        return (word >> shift) & max();
    }
    // `value` in the field's place and every other bit clear. `value` must fit (see fits):
    // bits above the field's width are not dropped, so that a value known to fit costs no
    // masking (the image's drivers rely on that: a pin function is two bits by its type).
    [[gnu::always_inline]] constexpr std::uint32_t place(std::uint32_t value) const {
        return value << shift;
    }
    // `word` with the field set to `value`, which must fit, and every other bit as it was.
    [[gnu::always_inline]] constexpr std::uint32_t set(std::uint32_t word,
                                                       std::uint32_t value) const {
        return (word & ~mask()) | place(value);
    }

    friend constexpr bool operator==(Field, Field) = default;
};

} // namespace halcyra
