// The instructions a Cortex-M3 lacks, told from their encodings.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "chip/thumb.h"

using namespace halcyra::emu;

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
