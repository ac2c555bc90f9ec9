// The little of the Thumb instruction set the machine reads itself: instruction lengths (to
// count instructions per translated block), the instructions a Cortex-M3 lacks (refused when
// a block is counted), the hints the core's sleep and events depend on,
// and load/store addressing (to name the instruction behind a faulting access, and to see a
// watchpoint's access coming). The fast path reads busy-wait loops (fastpath/poll_loop.h).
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
// not a load or store this reads.
std::optional<Access> access_of(std::span<const std::uint8_t> code, std::uint32_t pc,
                                const Registers& registers);

} // namespace halcyra::emu::thumb
