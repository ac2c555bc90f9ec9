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
        {"uxtb16 r0, r1", 0xFA3F, 0xF081, L::dsp},
        {"sxtab16 r0, r1, r2", 0xFA21, 0xF082, L::dsp},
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

// Every encoding of ARMv7-M that reads or writes memory, as the GNU assembler gives it, with
// the access it makes from these registers: what names a faulting access's instruction, and
// sees a watchpoint's access coming.
TEST(Thumb, TheAccessOfEveryLoadAndStoreEncoding) {
    thumb::Registers r{};
    r[1] = 0x1000'1000;
    r[2] = 3;
    r[13] = 0x1000'7F00;
    struct Case {
        const char* insn;
        std::uint32_t pc;
        std::uint16_t hw1, hw2;
        std::optional<thumb::Access> access; // address, bytes, write
    };
    const Case cases[] = {
        {"ldr r0, [pc, #8]", 0x100, 0x4802, 0, thumb::Access{0x10C, 4, false}},
        {"str r0, [r1, r2]", 0x100, 0x5088, 0, thumb::Access{0x1000'1003, 4, true}},
        {"strh r0, [r1, r2]", 0x100, 0x5288, 0, thumb::Access{0x1000'1003, 2, true}},
        {"strb r0, [r1, r2]", 0x100, 0x5488, 0, thumb::Access{0x1000'1003, 1, true}},
        {"ldrsb r0, [r1, r2]", 0x100, 0x5688, 0, thumb::Access{0x1000'1003, 1, false}},
        {"ldr r0, [r1, r2]", 0x100, 0x5888, 0, thumb::Access{0x1000'1003, 4, false}},
        {"ldrh r0, [r1, r2]", 0x100, 0x5A88, 0, thumb::Access{0x1000'1003, 2, false}},
        {"ldrb r0, [r1, r2]", 0x100, 0x5C88, 0, thumb::Access{0x1000'1003, 1, false}},
        {"ldrsh r0, [r1, r2]", 0x100, 0x5E88, 0, thumb::Access{0x1000'1003, 2, false}},
        {"str r0, [r1, #4]", 0x100, 0x6048, 0, thumb::Access{0x1000'1004, 4, true}},
        {"ldr r0, [r1, #4]", 0x100, 0x6848, 0, thumb::Access{0x1000'1004, 4, false}},
        {"strb r0, [r1, #5]", 0x100, 0x7148, 0, thumb::Access{0x1000'1005, 1, true}},
        {"ldrb r0, [r1, #5]", 0x100, 0x7948, 0, thumb::Access{0x1000'1005, 1, false}},
        {"strh r0, [r1, #6]", 0x100, 0x80C8, 0, thumb::Access{0x1000'1006, 2, true}},
        {"ldrh r0, [r1, #6]", 0x100, 0x88C8, 0, thumb::Access{0x1000'1006, 2, false}},
        {"str r0, [sp, #8]", 0x100, 0x9002, 0, thumb::Access{0x1000'7F08, 4, true}},
        {"ldr r0, [sp, #8]", 0x100, 0x9802, 0, thumb::Access{0x1000'7F08, 4, false}},
        {"push {r0, r1}", 0x100, 0xB403, 0, thumb::Access{0x1000'7EF8, 8, true}},
        {"pop {r0, r1}", 0x100, 0xBC03, 0, thumb::Access{0x1000'7F00, 8, false}},
        {"stmia r1!, {r0, r2}", 0x100, 0xC105, 0, thumb::Access{0x1000'1000, 8, true}},
        {"ldmia.w r1, {r0, r2}", 0x100, 0xE891, 0x0005, thumb::Access{0x1000'1000, 8, false}},
        {"str.w r0, [r1, #291]", 0x100, 0xF8C1, 0x0123, thumb::Access{0x1000'1123, 4, true}},
        {"ldr.w r0, [r1, #291]", 0x100, 0xF8D1, 0x0123, thumb::Access{0x1000'1123, 4, false}},
        {"ldrb.w r0, [r1, #291]", 0x100, 0xF891, 0x0123, thumb::Access{0x1000'1123, 1, false}},
        {"ldrsh.w r0, [r1, #290]", 0x100, 0xF9B1, 0x0122, thumb::Access{0x1000'1122, 2, false}},
        {"ldr.w r0, [r1, #-8]", 0x100, 0xF851, 0x0C08, thumb::Access{0x1000'0FF8, 4, false}},
        {"ldr.w r0, [r1, #8]!", 0x100, 0xF851, 0x0F08, thumb::Access{0x1000'1008, 4, false}},
        {"ldr.w r0, [r1], #8", 0x100, 0xF851, 0x0B08, thumb::Access{0x1000'1000, 4, false}},
        {"ldr.w r0, [r1], #-8", 0x100, 0xF851, 0x0908, thumb::Access{0x1000'1000, 4, false}},
        {"strt r0, [r1, #4]", 0x100, 0xF841, 0x0E04, thumb::Access{0x1000'1004, 4, true}},
        {"ldrt r0, [r1, #4]", 0x100, 0xF851, 0x0E04, thumb::Access{0x1000'1004, 4, false}},
        {"ldr.w r0, [r1, r2, lsl #2]", 0x100, 0xF851, 0x0022, thumb::Access{0x1000'100C, 4, false}},
        {"strh.w r0, [r1, r2, lsl #1]", 0x100, 0xF821, 0x0012, thumb::Access{0x1000'1006, 2, true}},
        {"ldr.w r0, [pc, #-12]", 0x15C, 0xF85F, 0x000C, thumb::Access{0x154, 4, false}},
        {"ldrsb.w r0, [pc, #12]", 0x160, 0xF99F, 0x000C, thumb::Access{0x170, 1, false}},
        {"ldrd r0, r3, [r1, #8]", 0x100, 0xE9D1, 0x0302, thumb::Access{0x1000'1008, 8, false}},
        {"strd r0, r3, [r1, #-8]!", 0x100, 0xE961, 0x0302, thumb::Access{0x1000'0FF8, 8, true}},
        {"ldrd r0, r3, [r1], #8", 0x100, 0xE8F1, 0x0302, thumb::Access{0x1000'1000, 8, false}},
        {"ldrd r0, r3, [pc, #16]", 0x170, 0xE9DF, 0x0304, thumb::Access{0x184, 8, false}},
        {"ldmia.w r1, {r0, r2, r3}", 0x100, 0xE891, 0x000D, thumb::Access{0x1000'1000, 12, false}},
        {"stmdb r1!, {r0, r2, r3}", 0x100, 0xE921, 0x000D, thumb::Access{0x1000'0FF4, 12, true}},
        {"push.w {r4, r5, r6, lr}", 0x100, 0xE92D, 0x4070, thumb::Access{0x1000'7EF0, 16, true}},
        {"pop.w {r4, r5, r6, pc}", 0x100, 0xE8BD, 0x8070, thumb::Access{0x1000'7F00, 16, false}},
        {"ldrex r0, [r1, #8]", 0x100, 0xE851, 0x0F02, thumb::Access{0x1000'1008, 4, false}},
        {"strex r3, r0, [r1, #8]", 0x100, 0xE841, 0x0302, thumb::Access{0x1000'1008, 4, true}},
        {"ldrexb r0, [r1]", 0x100, 0xE8D1, 0x0F4F, thumb::Access{0x1000'1000, 1, false}},
        {"ldrexh r0, [r1]", 0x100, 0xE8D1, 0x0F5F, thumb::Access{0x1000'1000, 2, false}},
        {"strexb r3, r0, [r1]", 0x100, 0xE8C1, 0x0F43, thumb::Access{0x1000'1000, 1, true}},
        {"strexh r3, r0, [r1]", 0x100, 0xE8C1, 0x0F53, thumb::Access{0x1000'1000, 2, true}},
        {"tbb [r1, r2]", 0x100, 0xE8D1, 0xF002, thumb::Access{0x1000'1003, 1, false}},
        {"tbh [r1, r2, lsl #1]", 0x100, 0xE8D1, 0xF012, thumb::Access{0x1000'1006, 2, false}},
        {"tbb [pc, r2] (PC unaligned)", 0x1A2, 0xE8DF, 0xF002, thumb::Access{0x1A9, 1, false}},
        // no access
        {"pld [r1, #4]", 0x100, 0xF891, 0xF004, std::nullopt},
        {"pli [r1, #4]", 0x100, 0xF991, 0xF004, std::nullopt},
        {"clrex", 0x100, 0xF3BF, 0x8F2F, std::nullopt},
        {"movs r0, #1", 0x100, 0x2001, 0, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.insn);
        const auto a = thumb::access_of(code_of({k.hw1, k.hw2}), k.pc, r);
        ASSERT_EQ(a.has_value(), k.access.has_value());
        if (a) {
            EXPECT_EQ(a->address, k.access->address);
            EXPECT_EQ(a->bytes, k.access->bytes);
            EXPECT_EQ(a->write, k.access->write);
        }
    }
}

// What needs an aligned address (a UsageFault if not), and what does not: the single loads
// and stores, LDREXB and STREXB, and what is based on SP (always word-aligned) or a literal.
TEST(Thumb, WhatNeedsAnAlignedAddress) {
    struct Case {
        const char* insn;
        std::uint16_t hw1, hw2;
        const char* mnemonic; // "" for none
        unsigned alignment, base;
    };
    const Case cases[] = {
        {"ldrd r0, r3, [r1, #8]", 0xE9D1, 0x0302, "LDRD", 4, 1},
        {"strd r0, r3, [r1, #-8]!", 0xE961, 0x0302, "STRD", 4, 1},
        {"ldrd r0, r3, [r1], #8", 0xE8F1, 0x0302, "LDRD", 4, 1},
        {"stmia r1!, {r0, r2}", 0xC105, 0, "STM", 4, 1},
        {"ldmia r6, {r0, r1, r6}", 0xCE43, 0, "LDM", 4, 6},
        {"ldmia.w r1, {r0, r2}", 0xE891, 0x0005, "LDM", 4, 1},
        {"stmdb r1!, {r0, r2, r3}", 0xE921, 0x000D, "STMDB", 4, 1},
        {"ldrex r0, [r1, #8]", 0xE851, 0x0F02, "LDREX", 4, 1},
        {"strex r3, r0, [r1, #8]", 0xE841, 0x0302, "STREX", 4, 1},
        {"ldrexh r0, [r1]", 0xE8D1, 0x0F5F, "LDREXH", 2, 1},
        {"strexh r3, r0, [r1]", 0xE8C1, 0x0F53, "STREXH", 2, 1},
        {"ldrexb r0, [r1]", 0xE8D1, 0x0F4F, "", 0, 0},
        {"strexb r3, r0, [r1]", 0xE8C1, 0x0F43, "", 0, 0},
        {"ldr.w r0, [r1, #291]", 0xF8D1, 0x0123, "", 0, 0},
        {"ldrh r0, [r1, #6]", 0x88C8, 0, "", 0, 0},
        {"tbh [r1, r2, lsl #1]", 0xE8D1, 0xF012, "", 0, 0},
        {"push.w {r4, r5, r6, lr}", 0xE92D, 0x4070, "", 0, 0},
        {"pop.w {r4, r5, r6, pc}", 0xE8BD, 0x8070, "", 0, 0},
        {"ldrd r2, r3, [sp, #40]", 0xE9DD, 0x230A, "", 0, 0},
        {"ldrd r0, r3, [pc, #16]", 0xE9DF, 0x0304, "", 0, 0},
        {"push {r0, r1}", 0xB403, 0, "", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.insn);
        const auto a = thumb::aligned_access(code_of({k.hw1, k.hw2}));
        ASSERT_EQ(a.has_value(), *k.mnemonic != '\0');
        if (a) {
            EXPECT_STREQ(a->mnemonic, k.mnemonic);
            EXPECT_EQ(a->alignment, k.alignment);
            EXPECT_EQ(a->base, k.base);
        }
        EXPECT_EQ(thumb::checked(code_of({k.hw1, k.hw2})), a.has_value());
    }
}

// How each instruction that can write SP does, and what it writes: those that keep SP word
// aligned are no write here.
TEST(Thumb, WritesToSp) {
    using W = thumb::SpWrite;
    thumb::Registers r{};
    r[0] = 0x1000'7FF1;
    r[1] = 0x10;
    r[13] = 0x1000'7F00;
    struct Case {
        const char* insn;
        std::uint16_t hw1, hw2;
        W how;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"mov sp, r0", 0x4685, 0, W::value, 0x1000'7FF1},
        {"add sp, r1", 0x448D, 0, W::value, 0x1000'7F10},
        {"sub.w sp, sp, r1, lsl #2", 0xEBAD, 0x0D81, W::value, 0x1000'7EC0},
        {"mov.w sp, r1", 0xEA4F, 0x0D01, W::value, 0x10},
        {"msr msp, r0", 0xF380, 0x8808, W::value, 0x1000'7FF1},
        {"msr psp, r0", 0xF380, 0x8809, W::value, 0x1000'7FF1},
        {"ldr.w sp, [r0]", 0xF8D0, 0xD000, W::loaded, std::nullopt},
        {"ldr.w sp, [r0, #4]!", 0xF850, 0xDF04, W::loaded, std::nullopt},
        {"add.w sp, sp, #1", 0xF10D, 0x0D01, W::misaligning, std::nullopt},
        {"subw sp, sp, #6", 0xF2AD, 0x0D06, W::misaligning, std::nullopt},
        {"ldr.w r0, [sp, #3]!", 0xF85D, 0x0F03, W::misaligning, std::nullopt},
        {"str.w r0, [sp, #-1]!", 0xF84D, 0x0D01, W::misaligning, std::nullopt},
        {"mov.w sp, #8", 0xF04F, 0x0D08, W::unpredictable, std::nullopt},
        {"sub.w sp, r0, #4", 0xF1A0, 0x0D04, W::unpredictable, std::nullopt},
        {"add.w sp, sp, r1, lsr #1", 0xEB0D, 0x0D51, W::unpredictable, std::nullopt},
        {"ldrh.w sp, [r0]", 0xF8B0, 0xD000, W::unpredictable, std::nullopt},
        {"ldm.w r0, {r1, sp}", 0xE890, 0x2002, W::unpredictable, std::nullopt},
        {"ldrd sp, r1, [r0]", 0xE9D0, 0xD100, W::unpredictable, std::nullopt},
        {"mul sp, r0, r1", 0xFB00, 0xFD01, W::unpredictable, std::nullopt},
        {"umull r0, sp, r1, r2", 0xFBA1, 0x0D02, W::unpredictable, std::nullopt},
        {"ldrex sp, [r1]", 0xE851, 0xDF00, W::unpredictable, std::nullopt},
        {"strex sp, r0, [r1]", 0xE841, 0x0D00, W::unpredictable, std::nullopt},
        // what keeps SP word-aligned, or writes another register
        {"mov r0, sp", 0x4668, 0, W::none, std::nullopt},
        {"add sp, #8", 0xB002, 0, W::none, std::nullopt},
        {"sub sp, #8", 0xB082, 0, W::none, std::nullopt},
        {"add.w sp, sp, #8", 0xF10D, 0x0D08, W::none, std::nullopt},
        {"addw sp, sp, #8", 0xF20D, 0x0D08, W::none, std::nullopt},
        {"msr primask, r0", 0xF380, 0x8810, W::none, std::nullopt},
        {"ldr.w r0, [sp], #4", 0xF85D, 0x0B04, W::none, std::nullopt},
        {"str.w r0, [sp, #-8]!", 0xF84D, 0x0D08, W::none, std::nullopt},
        {"ldrd r0, r1, [sp, #8]!", 0xE9FD, 0x0102, W::none, std::nullopt},
        {"push.w {r4, r5, r6, lr}", 0xE92D, 0x4070, W::none, std::nullopt},
        {"pop {r0, r1}", 0xBC03, 0, W::none, std::nullopt},
        {"cmp.w r0, #1 (Rd 15)", 0xF1B0, 0x0F01, W::none, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.insn);
        const std::vector<std::uint8_t> c = code_of({k.hw1, k.hw2});
        EXPECT_EQ(thumb::sp_write(c), k.how);
        EXPECT_EQ(thumb::sp_value(c, 0x100, r), k.value);
        EXPECT_EQ(thumb::checked(c), k.how != W::none);
    }
}

TEST(Thumb, TheItStateAnInstructionRunsWith) {
    // cmp r0, #0; ite eq; addeq r1, #1; addne r2, #1; nop
    const std::vector<std::uint8_t> c = code_of({0x2800, 0xBF0C, 0x3101, 0x3201, 0xBF00});
    EXPECT_EQ(thumb::it_state(c, 0), 0u);
    EXPECT_EQ(thumb::it_state(c, 2), 0u) << "the IT instruction itself";
    EXPECT_EQ(thumb::it_state(c, 4), 0x0Cu) << "EQ, two to come";
    EXPECT_EQ(thumb::it_state(c, 6), 0x18u) << "NE, the last";
    EXPECT_EQ(thumb::it_state(c, 8), 0u) << "past the block";
    // past a 32-bit instruction in the block: itt ne; ldrne.w r0, [r1]; strne r0, [r2]
    const std::vector<std::uint8_t> w = code_of({0xBF1C, 0xF8D1, 0x0000, 0x6010});
    EXPECT_EQ(thumb::it_state(w, 6), 0x18u);
}
