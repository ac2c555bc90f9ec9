// The chip's parts that need no core: the memory map's rows and the models the chip wires to
// them, the poll-loop prover on loops given as their instructions, and the instructions a
// Cortex-M3 lacks, told from their encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/chip.h"
#include "chip/memory_map.h"
#include "chip/thumb.h"
#include "fastpath/poll_loop.h"

using namespace halcyra::emu;

namespace {

struct NoSinks : PwmSink, UartSink {
    void pwm_output(Cycles, ChipPin, unsigned, unsigned __int128) override {}
    void pwm_duty(Cycles, ChipPin, unsigned, std::uint32_t, double) override {}
    void pin_level(Cycles, ChipPin, Level) override {}
    bool wants_levels() const override { return false; }
    void uart_byte(Cycles, std::uint8_t) override {}
};

} // namespace

// PCONP's bits as the user manual gives them, and TIMERn's index, in the map's own columns:
// what the bus, the polls and the summary take from a row instead of from its name.
TEST(MemoryMap, PowerBitsAndTimersAreColumnsOfTheRows) {
    struct Row {
        std::string_view name;
        std::optional<unsigned> power_bit, timer;
    };
    const Row rows[] = {
        {"flash", {}, {}},  {"SRAM", {}, {}},  {"AHB SRAM", {}, {}}, {"SC", {}, {}},
        {"PINCON", {}, {}}, {"PWM1", 6, {}},   {"UART0", 3, {}},     {"TIMER0", 1, 0},
        {"TIMER1", 2, 1},   {"TIMER2", 22, 2}, {"TIMER3", 23, 3},    {"SCS", {}, {}},
    };
    ASSERT_EQ(memory_map().size(), std::size(rows));
    for (const Row& want : rows) {
        SCOPED_TRACE(std::string(want.name));
        const Region& r = region(want.name);
        EXPECT_EQ(r.power_bit, want.power_bit);
        EXPECT_EQ(r.timer, want.timer);
        if (r.timer) {
            EXPECT_EQ(&timer_region(*r.timer), &r);
        }
    }
    EXPECT_THROW(timer_region(4), std::logic_error);
}

// Each row's model is the block the row names, and is powered by the row's bit: clearing that
// bit in PCONP unpowers it and no other.
TEST(MemoryMap, EachRowsModelIsPoweredByItsOwnBit) {
    Clock clock{SysCtl::irc};
    NoSinks sinks;
    Chip chip(clock, sinks, sinks);
    for (const Region& r : memory_map()) {
        if (r.timer) {
            EXPECT_EQ(r.model(chip), &chip.timers[*r.timer]) << r.name;
        }
        if (!r.power_bit) {
            continue;
        }
        SCOPED_TRACE(std::string(r.name));
        const std::uint32_t all = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 6 | 1u << 22 | 1u << 23;
        chip.sc.write(offset_of(SysCtl::Register::PCONP), all & ~(1u << *r.power_bit), 0);
        for (const Region& other : memory_map()) {
            if (other.memory == Memory::peripheral) {
                EXPECT_EQ(other.model(chip)->powered(), &other != &r) << other.name;
            }
        }
    }
}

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

// ---- What a Cortex-M3 lacks, from the encoding -----------------------------------------------

namespace {

std::vector<std::uint8_t> code_of(std::initializer_list<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint16_t hw : halfwords) {
        bytes.push_back(static_cast<std::uint8_t>(hw & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(hw >> 8));
    }
    return bytes;
}

} // namespace

// Encodings as the GNU assembler gives them, one group of the Thumb-2 tables after another: the
// DSP extension and the coprocessor space beside the ARMv7-M instructions of the same groups
// (the machine's image tests run a few of each on the core).
TEST(Thumb, WhatACortexM3LacksIsToldFromTheEncoding) {
    using L = thumb::Lacking;
    const struct {
        const char* insn;
        std::uint16_t hw1, hw2;
        L lacking;
    } cases[] = {
        // multiply and accumulate: MUL, MLA and MLS are the core's
        {"mla r0, r1, r2, r3", 0xFB01, 0x3002, L::none},
        {"mul.w r0, r1, r2", 0xFB01, 0xF002, L::none},
        {"smlabb r0, r1, r2, r3", 0xFB11, 0x3002, L::dsp},
        {"smultt r0, r1, r2", 0xFB11, 0xF032, L::dsp},
        {"smmul r0, r1, r2", 0xFB51, 0xF002, L::dsp},
        {"smmls r0, r1, r2, r3", 0xFB61, 0x3002, L::dsp},
        {"usada8 r0, r1, r2, r3", 0xFB71, 0x3002, L::dsp},
        // long multiply and divide
        {"umull r0, r1, r2, r3", 0xFBA2, 0x0103, L::none},
        {"smlal r0, r1, r2, r3", 0xFBC2, 0x0103, L::none},
        {"umlal r0, r1, r2, r3", 0xFBE2, 0x0103, L::none},
        {"sdiv r3, r1, r2", 0xFB91, 0xF3F2, L::none},
        {"smlalbb r0, r1, r2, r3", 0xFBC2, 0x0183, L::dsp},
        {"smlald r3, r4, r1, r2", 0xFBC1, 0x34C2, L::dsp},
        {"smlsld r0, r1, r2, r3", 0xFBD2, 0x01C3, L::dsp},
        {"umaal r0, r1, r2, r3", 0xFBE2, 0x0163, L::dsp},
        // data processing (register): shifts, extends, parallel and miscellaneous
        {"lsl.w r0, r1, r2", 0xFA01, 0xF002, L::none},
        {"ror.w r0, r1, r2", 0xFA61, 0xF002, L::none},
        {"sxtb.w r0, r1", 0xFA4F, 0xF081, L::none},
        {"uxth.w r0, r1", 0xFA1F, 0xF081, L::none},
        {"sxtab r3, r2, r1", 0xFA42, 0xF381, L::dsp},
        {"sxtb16 r0, r1", 0xFA2F, 0xF081, L::dsp},
        {"uxtab16 r0, r1, r2", 0xFA31, 0xF082, L::dsp},
        {"sadd16 r0, r1, r2", 0xFA91, 0xF002, L::dsp},
        {"uhsub8 r0, r1, r2", 0xFAC1, 0xF062, L::dsp},
        {"rev.w r0, r1", 0xFA91, 0xF081, L::none},
        {"rbit r0, r1", 0xFA91, 0xF0A1, L::none},
        {"revsh.w r0, r1", 0xFA91, 0xF0B1, L::none},
        {"clz r3, r2", 0xFAB2, 0xF382, L::none},
        {"qadd r3, r1, r2", 0xFA82, 0xF381, L::dsp},
        {"qdsub r0, r1, r2", 0xFA82, 0xF0B1, L::dsp},
        {"sel r0, r1, r2", 0xFAA1, 0xF082, L::dsp},
        // saturation, bit fields and other immediates
        {"ssat r3, #8, r1, asr #1", 0xF321, 0x0347, L::none},
        {"usat r0, #31, r1, lsl #3", 0xF381, 0x00DF, L::none},
        {"ssat16 r3, #4, r1", 0xF321, 0x0303, L::dsp},
        {"usat16 r3, #4, r1", 0xF3A1, 0x0304, L::dsp},
        {"bfi r0, r1, #3, #4", 0xF361, 0x00C6, L::none},
        {"ubfx r0, r1, #3, #4", 0xF3C1, 0x00C3, L::none},
        {"movw r0, #0x1234", 0xF241, 0x2034, L::none},
        {"mrs r0, primask", 0xF3EF, 0x8010, L::none},
        // shifted register, loads and stores, branches
        {"pkhbt r3, r1, r2", 0xEAC1, 0x0302, L::dsp},
        {"pkhtb r0, r1, r2, asr #4", 0xEAC1, 0x1022, L::dsp},
        {"add.w r0, r1, #1", 0xF101, 0x0001, L::none},
        {"ldrex r0, [r1]", 0xE851, 0x0F00, L::none},
        {"strd r0, r1, [r2]", 0xE9C2, 0x0100, L::none},
        {"tbb [r0, r1]", 0xE8D0, 0xF001, L::none},
        {"bl .", 0xF7FF, 0xFFFE, L::none},
        // the coprocessor space
        {"vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, L::coprocessor},
        {"vldr s0, [r1]", 0xED91, 0x0A00, L::coprocessor},
        {"vmov s0, r1", 0xEE00, 0x1A10, L::coprocessor},
        {"mcr p14, 0, r0, c1, c2, 3", 0xEE01, 0x0E72, L::coprocessor},
        {"cdp2 p5, 1, c1, c2, c3, 4", 0xFE12, 0x1583, L::coprocessor},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(thumb::lacking(code_of({k.hw1, k.hw2})), k.lacking) << k.insn;
    }
    // A 16-bit instruction is the core's whatever follows it, and so is a 32-bit one the code
    // cuts off.
    EXPECT_EQ(thumb::lacking(code_of({0x2401, 0xFB21})), L::none) << "movs r4, #1";
    EXPECT_EQ(thumb::lacking(code_of({0xFB21})), L::none) << "half of smlad";
}

TEST(Thumb, TheFirstInstructionABlockLacksIsFoundPastThoseOfEitherWidth) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> code;
        std::optional<std::uint32_t> first;
    } cases[] = {
        {"none", code_of({0x2401, 0xFB91, 0xF3F2, 0xB672}), std::nullopt},
        {"the first", code_of({0xFB21, 0x5302, 0x2401}), 0},
        // movs, sdiv (32 bits, its second halfword not read as an instruction), smlad, vadd
        {"after both widths", code_of({0x2401, 0xFB91, 0xF3F2, 0xFB21, 0x5302, 0xEE30, 0x0A81}), 6},
        {"cut off at the end", code_of({0x2401, 0xFB21}), std::nullopt},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(thumb::first_lacking(k.code), k.first) << k.what;
    }
}
