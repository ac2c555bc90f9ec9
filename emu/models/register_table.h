// A model's registers as a table, a row per register: its name, offset, reset value and
// access, the bits a write stores, the bits whose use the model does not cover (a write that
// sets them otherwise than at reset faults, with the model's own text), and its named fields.
//
// The rows are the one place a register's offset, reset value and writable bits are written.
// A model keeps its registers' words in a RegisterFile over its rows, which finds the register
// an access goes to and refuses what the model does not take (an offset with no register, a
// write to a read-only register, a read of a write-only one, unmodelled bits), so that each
// model's switch keeps only the side effects: the rows without a case are plain words.
//
// The rows are also what a debugger would want shown of the block (a register description
// for it can be generated from them): each model offers `registers()`, its rows in the order
// of their offsets; the block's name and base are the memory map's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "halcyra/field.h"
#include "models/peripheral.h"

namespace halcyra::emu {

// How a register is reached. `reserved`: the manual names no register at that offset, though
// its neighbours make a reader expect one (PINSEL5 between PINSEL4 and PINSEL7); the row is
// kept so that an access, which faults, is named, with the row's `fault` text saying what the
// part has instead. A debugger's description leaves such rows out.
enum class Access : std::uint8_t { read_write, read_only, write_only, reserved };

// What an image's read does to a register on the part, as a debugger's description says it
// (a register description's readAction): nothing, or it takes or clears something.
enum class ReadAction : std::uint8_t { none, modify };

struct NamedField {
    const char* name;
    Field field;
};

// The field a contiguous mask covers, for naming a bit constant as a field; a mask that is
// 0 or has a gap gives a field that is not valid, which `well_formed` refuses.
constexpr Field field_of(std::uint32_t mask) {
    unsigned shift = 0;
    while (shift < 32 && ((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    unsigned width = 0;
    while (shift + width < 32 && ((mask >> (shift + width)) & 1u) != 0) {
        ++width;
    }
    const Field f{shift, width};
    return f.valid() && f.mask() == mask ? f : Field{0, 0};
}

// A row's register, by its enumerator in the model's `enum class Register`, which numbers the
// rows in order.
struct RowKey {
    // Implicit, so that a row says `.key = Register::TCR`.
    template <typename Register>
    requires std::is_enum_v<Register>
    // cppcheck-suppress noExplicitConstructor
    constexpr RowKey(Register r) : index(static_cast<unsigned>(r)) {}
    unsigned index;
};

struct RegisterRow {
    RowKey key;
    const char* name;
    std::uint32_t offset; // from the block's base, word-aligned
    std::uint32_t reset = 0;
    Access access = Access::read_write;
    // The bits a write stores; the others keep what they hold. A register whose value the
    // model works out or keeps elsewhere (a counter, a status) leaves its word unused.
    std::uint32_t writable = ~std::uint32_t{0};
    // Bits a write must leave at their reset value, else it faults with `fault`, in which {reg}
    // is "PWM1 TCR", {value} the value written and {bits} its unmodelled bits. A reserved row's
    // `fault` says what the part has in its place.
    std::uint32_t unmodelled = 0;
    const char* fault = nullptr;
    std::span<const NamedField> fields = {};
    ReadAction read_action = ReadAction::none;
    // What a debugger's description adds: the registers one offset stands for, and when.
    const char* note = nullptr;
};

// Rows as a table must be: numbered in order, at increasing word-aligned offsets, a fault
// text exactly where there are unmodelled bits, and valid fields, none overlapping another.
constexpr bool well_formed(std::span<const RegisterRow> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RegisterRow& r = rows[i];
        const bool is_reserved = r.access == Access::reserved;
        if (r.key.index != i || r.name == nullptr || r.offset % 4 != 0 ||
            (i > 0 && r.offset <= rows[i - 1].offset) ||
            (is_reserved ? r.fault == nullptr || r.unmodelled != 0 || !r.fields.empty()
                         : (r.unmodelled != 0) != (r.fault != nullptr))) {
            return false;
        }
        std::uint32_t used = 0;
        for (const NamedField& f : r.fields) {
            if (f.name[0] == '\0' || !f.field.valid() || (used & f.field.mask()) != 0) {
                return false;
            }
            used |= f.field.mask();
        }
    }
    return true;
}

// A model's row of a register, found through the model's own `register_row` (a friend of
// the model's class, so found by the register's type).
template <typename Register>
requires std::is_enum_v<Register>
constexpr const RegisterRow& row_of(Register r) {
    return register_row(r);
}

// The offset of a model's register, named by its enum class: `offset_of(Timer::Register::TC)`.
template <typename Register>
requires std::is_enum_v<Register>
constexpr std::uint32_t offset_of(Register r) {
    return row_of(r).offset;
}

// The n-th register after `first`, for registers in a row (MR0 to MR3, PINSEL0 to PINSEL10).
template <typename Register> constexpr Register nth_register(Register first, unsigned n) {
    return static_cast<Register>(static_cast<unsigned>(first) + n);
}

// The checks and faults behind RegisterFile, the same for every model.
namespace register_table {
// The row at `offset`; an offset with no register faults as not modelled, naming `block`.
const RegisterRow& row_at(std::span<const RegisterRow> rows, const char* block,
                          std::uint32_t offset, bool write);
// Faults on a read of a write-only register.
void check_read(const RegisterRow& row, const char* label);
// Faults on a write to a read-only register, or one setting unmodelled bits.
void check_write(const RegisterRow& row, const char* label, std::uint32_t value);
// The row's fault text for a write of `value`, its placeholders filled in.
std::string fault_text(const RegisterRow& row, const char* label, std::uint32_t value);
} // namespace register_table

// The words of a model's registers, at their reset values to begin with.
template <typename Register, std::size_t N> class RegisterFile {
public:
    // `block` is the model's name, as faults of offsets with no register give it; `label`
    // goes before a register's name in the other faults ("" for none).
    RegisterFile(const RegisterRow (&rows)[N], const char* block, const char* label)
        : rows_(rows), block_(block), label_(label) {
        for (std::size_t i = 0; i < N; ++i) {
            words_[i] = rows[i].reset;
        }
    }

    const char* block() const { return block_; }
    std::uint32_t operator[](Register r) const { return words_[index(r)]; }
    // A change the model makes itself (LER bits clearing as their values are taken over).
    void set(Register r, std::uint32_t word) { words_[index(r)] = word; }

    // The register at `offset`, found and no more: an offset with no register faults as not
    // modelled, whether the block is powered or not.
    Register at(std::uint32_t offset, bool write) const {
        return static_cast<Register>(
            register_table::row_at(rows_, block_, offset, write).key.index);
    }

    // The register a read at `offset` goes to, checked.
    Register for_read(std::uint32_t offset) const {
        const RegisterRow& row = register_table::row_at(rows_, block_, offset, false);
        register_table::check_read(row, label_);
        return static_cast<Register>(row.key.index);
    }

    // A write that passed the checks: the register and the word it is to hold.
    struct Write {
        Register reg;
        std::uint32_t word;
    };
    // The register a write of `value` at `offset` goes to, checked, and what it would store.
    // Nothing is stored yet: the model stores it (store) where its side effects allow.
    Write for_write(std::uint32_t offset, std::uint32_t value) const {
        const RegisterRow& row = register_table::row_at(rows_, block_, offset, true);
        register_table::check_write(row, label_, value);
        const std::uint32_t old = words_[row.key.index];
        return {static_cast<Register>(row.key.index),
                (old & ~row.writable) | (value & row.writable)};
    }
    void store(const Write& w) { words_[index(w.reg)] = w.word; }

private:
    static constexpr std::size_t index(Register r) { return static_cast<std::size_t>(r); }

    std::span<const RegisterRow, N> rows_;
    const char* block_;
    const char* label_;
    std::array<std::uint32_t, N> words_{};
};

} // namespace halcyra::emu
