// Field's edges: a field at bit 0, one reaching bit 31, one of the whole word, and set
// leaving every other bit as it was. Checked at compile time (where a shift by 32 would not
// even compile) and at run time on values the compiler cannot fold (where the sanitizers
// would see one).
#include "halcyra/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using halcyra::Field;

static_assert(Field{0, 1}.mask() == 0x0000'0001u);
static_assert(Field{31, 1}.mask() == 0x8000'0000u);
static_assert(Field{0, 32}.mask() == 0xFFFF'FFFFu && Field{0, 32}.max() == 0xFFFF'FFFFu);
static_assert(Field{12, 4}.get(0x0000'403Au) == 4);
static_assert(Field{12, 4}.set(0x0000'303Au, 4) == 0x0000'403Au);
static_assert(Field{0, 32}.set(0x1234'5678u, 0x9ABC'DEF0u) == 0x9ABC'DEF0u);
static_assert(Field{31, 1}.set(0x7FFF'FFFFu, 1) == 0xFFFF'FFFFu);
static_assert(Field{16, 8} == Field{16, 8} && !(Field{16, 8} == Field{16, 7}));

std::string hex(std::uint32_t word) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
}

std::string name(Field f) {
    return "{" + std::to_string(f.shift) + ", " + std::to_string(f.width) + "}";
}

struct Case {
    Field field;
    std::uint32_t mask; // the field's bits, written out
};
const Case cases[] = {
    {{0, 1}, 0x0000'0001u},  {{31, 1}, 0x8000'0000u},  {{0, 32}, 0xFFFF'FFFFu},
    {{1, 31}, 0xFFFF'FFFEu}, {{16, 16}, 0xFFFF'0000u}, {{12, 4}, 0x0000'F000u},
    {{0, 15}, 0x0000'7FFFu}, {{16, 8}, 0x00FF'0000u},  {{30, 2}, 0xC000'0000u},
};

// Through volatile copies, so that nothing is folded at compile time.
Field at_run_time(Field f) {
    volatile unsigned shift = f.shift, width = f.width;
    return {shift, width};
}

TEST(Field, MaskMaxAndFits) {
    for (const Case& k : cases) {
        const Field f = at_run_time(k.field);
        EXPECT_TRUE(f.valid()) << name(f);
        EXPECT_EQ(hex(f.mask()), hex(k.mask)) << name(f);
        EXPECT_EQ(hex(f.max()), hex(k.mask >> f.shift)) << name(f);
        EXPECT_TRUE(f.fits(f.max())) << name(f);
        if (f.width < 32) {
            EXPECT_FALSE(f.fits(f.max() + 1)) << name(f);
        }
    }
}

TEST(Field, GetReadsOnlyTheFieldsBits) {
    for (const Case& k : cases) {
        const Field f = at_run_time(k.field);
        EXPECT_EQ(hex(f.get(k.mask)), hex(f.max())) << name(f);
        EXPECT_EQ(f.get(~k.mask), 0u) << name(f) << ": the other bits set";
        EXPECT_EQ(hex(f.get(0xA5A5'A5A5u)), hex((0xA5A5'A5A5u & k.mask) >> f.shift)) << name(f);
    }
}

TEST(Field, SetChangesTheFieldAndLeavesTheOtherBitsAlone) {
    const std::uint32_t words[] = {0, 0xFFFF'FFFFu, 0xA5A5'A5A5u, 0x5A5A'5A5Au};
    for (const Case& k : cases) {
        const Field f = at_run_time(k.field);
        for (std::uint32_t word : words) {
            for (std::uint32_t value : {0u, 1u, f.max(), f.max() / 3}) {
                const std::uint32_t set = f.set(word, value);
                EXPECT_EQ(hex(f.get(set)), hex(value)) << name(f) << " in " << hex(word);
                EXPECT_EQ(hex(set & ~k.mask), hex(word & ~k.mask))
                    << name(f) << " = " << hex(value) << " in " << hex(word)
                    << ": another bit changed";
                EXPECT_EQ(hex(f.place(value)), hex(set & k.mask)) << name(f);
            }
        }
    }
}

TEST(Field, ValidOnlyInsideTheWord) {
    const struct {
        Field field;
        bool valid;
    } fields[] = {
        {{0, 32}, true},  {{31, 1}, true},  {{0, 0}, false},  {{5, 0}, false},
        {{32, 1}, false}, {{31, 2}, false}, {{0, 33}, false}, {{1, 32}, false},
    };
    for (const auto& k : fields) {
        EXPECT_EQ(at_run_time(k.field).valid(), k.valid) << name(k.field);
    }
}

} // namespace
