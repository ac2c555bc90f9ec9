// The poll-loop prover on loops given as their instructions: which it proves pure, and where
// it solves them to leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "chip/thumb.h"
#include "fastpath/poll_loop.h"

using namespace halcyra::emu;

namespace {

// Busy-wait loops as the assembler gives them (tests/emu/images/loops.s has the same shapes
// in images): r0 the timer, r5 the start, r7 the ticks to wait, r2 the deadline r5 + r7.
struct Shape {
    const char* name;
    std::vector<std::uint16_t> code;
    bool pure;
    bool solved = true; // whether exit() works out where it leaves, counting tick by tick
};
const Shape shapes[] = {
    {"now - start < n, unsigned", {0x6886, 0x1B76, 0x42BE, 0xD3FB}, true},
    {"now < deadline, unsigned", {0x6886, 0x4296, 0xD3FC}, true},
    {"now != deadline", {0x6886, 0x4296, 0xD1FC}, true},
    {"now - deadline < 0, by the sign", {0x6886, 0x1AB6, 0xD4FC}, true},
    {"now < deadline, signed", {0x6886, 0x4296, 0xDBFC}, true},
    {"now - start <= n, unsigned", {0x6886, 0x1B76, 0x42BE, 0xD9FB}, true},
    {"now <= deadline, signed", {0x6886, 0x4296, 0xDDFC}, true},
    {"deadline - now > 0", {0x6886, 0x1B96, 0xD8FC}, true},
    {"-now + deadline != 0", {0x6886, 0x4276, 0x18B6, 0xD1FB}, true},
    {"(now - start) >> 10 == 0", {0x6886, 0x1B76, 0x0AB6, 0xD0FB}, true, false},
    {"never leaves", {0x6886, 0xE7FD}, true},
    {"stores", {0x6886, 0x600E, 0x1B76, 0x42BE, 0xD3FA}, false},
    {"changes its base register", {0x6886, 0x3000, 0x1B76, 0x42BE, 0xD3FA}, false},
    {"keeps a count", {0x6886, 0x3101, 0x1B76, 0x42BE, 0xD3FA}, false},
    {"branches elsewhere", {0x6886, 0x1B76, 0x42BE, 0xD3FC}, false},
};

constexpr std::uint32_t loop_address = 0x100;

std::optional<thumb::PollLoop> analyse(const Shape& shape) {
    std::vector<std::uint8_t> bytes(2 * shape.code.size());
    std::memcpy(bytes.data(), shape.code.data(), bytes.size());
    return thumb::PollLoop::analyse(bytes, loop_address);
}

} // namespace

TEST(PollLoop, ProvesPureLoopsAndNoOther) {
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::optional<thumb::PollLoop> loop = analyse(shape);
        ASSERT_EQ(loop.has_value(), shape.pure);
        if (loop) {
            EXPECT_EQ(loop->base(), 0u);
            EXPECT_EQ(loop->offset(), 8u);
            EXPECT_EQ(loop->instructions(), shape.code.size());
        }
    }
}

// The pass exit() solves for is the first pass that, run as the core would run it, leaves the
// loop: across the counter's wrap, the sign boundary, and strides that step over the exit.
TEST(PollLoop, ExitIsThePassThatLeavesWhenRunPassByPass) {
    constexpr std::uint64_t passes = 4096; // run one by one, at most
    for (const Shape& shape : shapes) {
        const std::optional<thumb::PollLoop> loop = analyse(shape);
        if (!loop) {
            continue;
        }
        for (const std::uint32_t start : {0u, 0xFFFF'FF00u, 0x7FFF'FF00u, 0x8000'0000u - 3}) {
            for (const std::uint32_t n : {1u, 1000u}) {
                for (const std::uint32_t late : {0u, n - 1, n, n + 5}) {
                    for (const std::uint32_t step : {1u, 3u, 7u, 1000u}) {
                        SCOPED_TRACE(::testing::Message()
                                     << shape.name << ", start " << start << ", n " << n
                                     << ", first read " << late << " late, step " << step);
                        thumb::Registers regs{};
                        regs[0] = 0x4009'4000;
                        regs[5] = start;
                        regs[7] = n;
                        regs[2] = start + n;
                        const std::uint32_t first = start + late;
                        std::optional<std::uint64_t> leaves;
                        for (std::uint64_t j = 0; j < passes && !leaves; ++j) {
                            if (!loop->again(regs, static_cast<std::uint32_t>(first + j * step))) {
                                leaves = j;
                            }
                        }
                        const auto exit = loop->exit(regs, first, step);
                        if (shape.solved && step == 1) {
                            ASSERT_TRUE(exit);
                        }
                        if (!exit) {
                            continue; // not worked out: the machine runs it pass by pass
                        }
                        if (leaves) {
                            EXPECT_FALSE(exit->never);
                            EXPECT_EQ(exit->pass, *leaves);
                        } else {
                            EXPECT_TRUE(exit->never || exit->pass >= passes) << exit->pass;
                        }
                    }
                }
            }
        }
    }
}
