// The busy-wait loops the machine proves pure, and where they exit. A loop is read from its
// translated block's 16-bit Thumb instructions, and a pass of it evaluated on concrete values
// (does it go round again?) or symbolically (how does the branch depend on the counter's
// value?), so that the pass that leaves it can be solved for without running the passes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "chip/thumb.h"

namespace halcyra::emu::thumb {

// A busy-wait loop: one translated block that loads one word from a counter, does register
// arithmetic and branches back while a flag condition holds, storing nothing and carrying
// nothing from one pass to the next (but its constants): its exit depends on the counter alone.
class PollLoop {
public:
    // Whether the block at `address` is such a loop.
    static std::optional<PollLoop> analyse(std::span<const std::uint8_t> code,
                                           std::uint32_t address);

    // Whether a pass in which the load reads `value` branches back (goes round again).
    bool again(const Registers& registers, std::uint32_t value) const;

    // The first pass j (j = 0, 1, ...) that leaves the loop, when pass j reads the counter
    // value first + j * step (mod 2^32); `never` when no pass leaves it. Nothing when this
    // cannot be worked out exactly (the caller then runs the loop pass by pass).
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

} // namespace halcyra::emu::thumb
