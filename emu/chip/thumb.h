// The little of the Thumb instruction set the machine reads itself: instruction lengths (to
// count instructions per translated block), a busy-wait loop's instructions (to prove it pure
// and work out where it exits), and load/store addressing (to name the instruction behind a
// faulting access).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace halcyra::emu::thumb {

// A Thumb-2 instruction is 32 bits wide when its first halfword starts 0b11101, 0b11110 or
// 0b11111.
constexpr bool wide(std::uint16_t first) {
    return (first >> 11) >= 0x1D;
}

// The instructions in `size` bytes of code, and in its first `bytes` bytes.
unsigned count(std::span<const std::uint8_t> code);

// `b .`: a branch to itself, the whole block.
bool branches_to_itself(std::span<const std::uint8_t> code);
// Whether the block holds SEV, which sets the event register WFE waits on.
bool sends_event(std::span<const std::uint8_t> code);

// The core registers r0 to r15 as the loop sees them.
using Registers = std::array<std::uint32_t, 16>;

// A busy-wait loop: one translated block that loads one word from a counter, does register
// arithmetic, and branches back to its own start while a condition on the flags holds. It
// stores nothing and keeps no state from one pass to the next: every register and flag it
// reads, it first writes (but the loop's constants). Such a loop's passes depend only on the
// counter's value, so where it exits can be worked out.
class PollLoop {
public:
    // Whether the block at `address` is such a loop.
    static std::optional<PollLoop> analyse(std::span<const std::uint8_t> code,
                                           std::uint32_t address);

    // Whether a pass in which the load reads `value` branches back (goes round again).
    bool again(const Registers& registers, std::uint32_t value) const;

    // The first pass j (j = 0, 1, ...) that leaves the loop, when pass j reads the counter
    // value first + j * step (mod 2^32). Nothing when the loop would never leave, or when
    // this cannot be worked out exactly (the caller then runs the loop pass by pass).
    struct Exit {
        bool never = false;
        std::uint64_t pass = 0;
    };
    std::optional<Exit> exit(const Registers& registers, std::uint32_t first,
                             std::uint32_t step) const;

    // The register the load's address comes from, and its offset.
    unsigned base() const { return base_; }
    std::uint32_t offset() const { return offset_; }
    unsigned instructions() const { return count_; }

private:
    struct Insn {
        std::uint16_t hw;
    };
    std::array<Insn, 32> code_{};
    unsigned count_ = 0;
    std::uint32_t address_ = 0;
    unsigned base_ = 0;
    std::uint32_t offset_ = 0;
};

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
