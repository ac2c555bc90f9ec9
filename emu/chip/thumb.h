// The little of the Thumb instruction set the machine reads itself: instruction lengths (to
// count instructions per translated block), the instructions a Cortex-M3 lacks (refused when
// a block is counted), the hints the core's sleep and events depend on, load/store addressing
// (to name the instruction behind a faulting access, and to see a watchpoint's access
// coming), what the core checks that this Unicorn does not (alignment, SP's low bits), and
// the IT state an instruction runs with. The fast path reads busy-wait loops
// (fastpath/poll_loop.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace halcyra::emu::thumb {

// A Thumb-2 instruction is 32 bits wide when its first halfword starts 0b11101, 0b11110 or
// 0b11111.
constexpr bool wide(std::uint16_t first) {
    return (first >> 11) >= 0x1D;
}

// The halfword at byte `at` of `code` (little-endian, as the core fetches it), or 0 where
// `code` ends before it.
inline std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
    std::uint16_t hw = 0;
    if (at + 2 <= code.size()) {
        std::memcpy(&hw, code.data() + at, 2);
    }
    return hw;
}

// The instructions in `code`: a 32-bit one that `code` cuts off after its first halfword
// counts as one.
unsigned count(std::span<const std::uint8_t> code);

// `b .`: a branch to itself, the whole block.
bool branches_to_itself(std::span<const std::uint8_t> code);
// Whether the block holds SEV, which sets the event register WFE waits on.
bool sends_event(std::span<const std::uint8_t> code);

// What the Cortex-M3 lacks of what this Unicorn's model translates: the DSP extension (part of
// which the model runs) and the coprocessor space, VFP included. On the part each is undefined.
enum class Lacking : std::uint8_t { none, dsp, coprocessor };
// Of the instruction at `code` (its first halfword or two).
Lacking lacking(std::span<const std::uint8_t> code);
// The byte offset in `code` of its first instruction that the core lacks, if there is one.
std::optional<std::uint32_t> first_lacking(std::span<const std::uint8_t> code);

// The core registers r0 to r15.
using Registers = std::array<std::uint32_t, 16>;

// A load or store's access: the addresses it touches, from the registers as they are now.
struct Access {
    std::uint32_t address;
    unsigned bytes;
    bool write;
};
// The accesses of the instruction at `code` (its first halfword or two), or none if it is
// not a load or store: every encoding of ARMv7-M that reads or writes memory, the exclusives
// and the table branches (TBB, TBH) among them; the preloads (PLD, PLI) access nothing.
std::optional<Access> access_of(std::span<const std::uint8_t> code, std::uint32_t pc,
                                const Registers& registers);

// ---- What the core checks that this Unicorn does not ---------------------------------------

// A load or store that needs an aligned address, or takes a UsageFault (UNALIGNED): ARM's
// Cortex-M3 documentation lets only the single loads and stores be unaligned. LDRD, STRD,
// LDM, STM, LDREX and STREX need a word-aligned address, LDREXH and STREXH a halfword-aligned
// one (LDREXB and STREXB none). Each one's address is its base register plus a multiple of
// the alignment, so the base alone decides. Those on SP are left out (SP is always word
// aligned: see sp_write), and so is LDRD from a literal, whose address is word-aligned.
struct Aligned {
    const char* mnemonic; // "LDRD"
    unsigned alignment;   // in bytes
    unsigned base;        // the base register
};
std::optional<Aligned> aligned_access(std::span<const std::uint8_t> code);

// How an instruction writes SP, whose bits 1:0 always read 0 on the part: a write with either
// set is not modelled. What keeps a word-aligned SP word-aligned is not a write here: PUSH
// and POP, LDM and STM with writeback, ADD and SUB of a multiple of 4, a load or store
// writing back a multiple of 4.
enum class SpWrite : std::uint8_t {
    none,
    value,         // of the registers, known before it runs (sp_value)
    loaded,        // a word loaded from memory: LDR SP (its address from access_of)
    misaligning,   // SP plus or minus an offset that is not a multiple of 4
    unpredictable, // SP as the destination where ARMv7-M makes that UNPREDICTABLE
};
SpWrite sp_write(std::span<const std::uint8_t> code);
// What an SpWrite::value instruction at `pc` writes to SP, from the registers as they are.
std::optional<std::uint32_t> sp_value(std::span<const std::uint8_t> code, std::uint32_t pc,
                                      const Registers& registers);
// Whether the instruction at `code` needs one of the checks above, or is one the core lacks.
bool checked(std::span<const std::uint8_t> code);

// The ITSTATE (firstcond and mask, as IT sets it) that the instruction at byte `at` of `code`
// runs with, from the IT instructions in `code` before it: 0 outside an IT block.
std::uint8_t it_state(std::span<const std::uint8_t> code, std::size_t at);

} // namespace halcyra::emu::thumb
