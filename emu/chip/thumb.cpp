#include "chip/thumb.h"

#include <bit>

namespace halcyra::emu::thumb {

namespace {

constexpr std::uint16_t sev = 0xBF40;
constexpr std::uint16_t branch_to_itself = 0xE7FE;

} // namespace

unsigned count(std::span<const std::uint8_t> code) {
    unsigned n = 0;
    for (std::size_t at = 0; at + 1 < code.size(); ++n) {
        at += wide(halfword(code, at)) ? 4 : 2;
    }
    return n;
}

bool branches_to_itself(std::span<const std::uint8_t> code) {
    if (code.size() == 2) {
        return halfword(code, 0) == branch_to_itself;
    }
    // B.W to itself: F7FF BFFE
    return code.size() == 4 && halfword(code, 0) == 0xF7FF && halfword(code, 2) == 0xBFFE;
}

bool sends_event(std::span<const std::uint8_t> code) {
    for (std::size_t at = 0; at + 1 < code.size();) {
        const std::uint16_t hw = halfword(code, at);
        if (hw == sev || (hw == 0xF3AF && halfword(code, at + 2) == 0x8004)) {
            return true;
        }
        at += wide(hw) ? 4 : 2;
    }
    return false;
}

// ---- What the Cortex-M3 lacks --------------------------------------------------------------

namespace {

// The DSP extension's encodings, by the groups of the Thumb-2 encoding tables (ARMv7-M: data
// processing, multiplies, saturation, pack), each group's ARMv7-M members left out.
bool dsp(std::uint16_t hw1, std::uint16_t hw2) {
    // PKHBT, PKHTB: data processing (shifted register) with op 0110.
    if ((hw1 & 0xFFF0) == 0xEAC0) {
        return true;
    }
    // SSAT16, USAT16: SSAT and USAT with sh = 1 and a shift of 0 (a shift of 1 to 31 is ASR).
    if (((hw1 & 0xFFF0) == 0xF320 || (hw1 & 0xFFF0) == 0xF3A0) && (hw2 & 0xF0C0) == 0) {
        return true;
    }
    // Data processing (register): 1111 1010 op1 Rn, 1111 Rd op2 Rm.
    if ((hw1 & 0xFF00) == 0xFA00 && (hw2 & 0xF000) == 0xF000) {
        const unsigned op1 = (hw1 >> 4) & 0xF, op2 = (hw2 >> 4) & 0xF, rn = hw1 & 0xF;
        if (op1 <= 5 && op2 >= 8) {
            // Extends: SXTB16 and UXTB16 with or without an add; SXTB, UXTB, SXTH and UXTH
            // (Rn = 1111) are ARMv7-M, their adding forms SXTAB, UXTAB, SXTAH, UXTAH are not.
            return op1 == 2 || op1 == 3 || rn != 0xF;
        }
        if (op1 >= 8 && op2 < 8) {
            return true; // parallel additions and subtractions, signed and unsigned
        }
        if (op1 >= 8 && op1 < 12 && op2 >= 8 && op2 < 12) {
            // Miscellaneous: QADD, QDADD, QSUB, QDSUB and SEL; REV, REV16, RBIT, REVSH and
            // CLZ are ARMv7-M.
            return (op1 & 3) == 0 || ((op1 & 3) == 2 && (op2 & 3) == 0);
        }
        return false;
    }
    // Multiply and accumulate: op1 0 is MUL, MLA and MLS; the others (SMLAxy, SMLAD, SMUAD,
    // SMLAWy, SMULWy, SMLSD, SMUSD, SMMLA, SMMUL, SMMLS, USAD8, USADA8) are DSP.
    if ((hw1 & 0xFF80) == 0xFB00) {
        return ((hw1 >> 4) & 7) != 0;
    }
    // Long multiply and divide: SMULL, UMULL, SMLAL, UMLAL, SDIV and UDIV are ARMv7-M;
    // SMLALxy, SMLALD, SMLSLD and UMAAL are DSP.
    if ((hw1 & 0xFF80) == 0xFB80) {
        const unsigned op1 = (hw1 >> 4) & 7, op2 = (hw2 >> 4) & 0xF;
        return (op1 == 4 && (op2 & 0xC) == 0x8) || ((op1 == 4 || op1 == 5) && (op2 & 0xE) == 0xC) ||
               (op1 == 6 && op2 == 6);
    }
    return false;
}

} // namespace

Lacking lacking(std::span<const std::uint8_t> code) {
    const std::uint16_t hw1 = halfword(code, 0);
    if (!wide(hw1) || code.size() < 4) {
        return Lacking::none; // every 16-bit instruction the model runs is the core's
    }
    // Coprocessor, VFP and Advanced SIMD space: 111x 11xx xxxx xxxx.
    if ((hw1 & 0xEC00) == 0xEC00) {
        return Lacking::coprocessor;
    }
    return dsp(hw1, halfword(code, 2)) ? Lacking::dsp : Lacking::none;
}

std::optional<std::uint32_t> first_lacking(std::span<const std::uint8_t> code) {
    for (std::size_t at = 0; at + 1 < code.size();) {
        if (lacking(code.subspan(at)) != Lacking::none) {
            return static_cast<std::uint32_t>(at);
        }
        at += wide(halfword(code, at)) ? 4 : 2;
    }
    return std::nullopt;
}

// ---- Loads and stores ---------------------------------------------------------------------

std::optional<Access> access_of(std::span<const std::uint8_t> code, std::uint32_t pc,
                                const Registers& r) {
    const std::uint16_t hw = halfword(code, 0);
    const unsigned mid = (hw >> 3) & 7, hi = (hw >> 6) & 7;
    const std::uint32_t imm5 = (hw >> 6) & 31;
    if ((hw & 0xF800) == 0x4800) {
        return Access{((pc + 4) & ~3u) + (hw & 0xFF) * 4u, 4, false};
    }
    if ((hw & 0xF000) == 0x5000) { // register offset
        static constexpr unsigned bytes[] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw >> 9) & 7;
        return Access{r[mid] + r[hi], bytes[op], op < 3};
    }
    if ((hw & 0xE000) == 0x6000) { // STR/LDR, STRB/LDRB with #imm5
        const bool byte = (hw & 0x1000) != 0;
        return Access{r[mid] + (byte ? imm5 : imm5 * 4), byte ? 1u : 4u, (hw & 0x0800) == 0};
    }
    if ((hw & 0xF000) == 0x8000) { // STRH/LDRH #imm5
        return Access{r[mid] + imm5 * 2, 2, (hw & 0x0800) == 0};
    }
    if ((hw & 0xF000) == 0x9000) { // SP-relative
        return Access{r[13] + (hw & 0xFF) * 4u, 4, (hw & 0x0800) == 0};
    }
    if ((hw & 0xF600) == 0xB400) { // PUSH / POP
        const unsigned n = static_cast<unsigned>(std::popcount(hw & 0x1FFu));
        const bool push = (hw & 0x0800) == 0;
        return Access{push ? r[13] - 4 * n : r[13], 4 * n, push};
    }
    if ((hw & 0xF000) == 0xC000) { // STM / LDM
        const unsigned n = static_cast<unsigned>(std::popcount(hw & 0xFFu));
        return Access{r[(hw >> 8) & 7], 4 * n, (hw & 0x0800) == 0};
    }
    if (!wide(hw) || code.size() < 4) {
        return std::nullopt;
    }
    const std::uint16_t hw2 = halfword(code, 2);
    const unsigned rn = hw & 15;
    const std::uint32_t base = rn == 15 ? ((pc + 4) & ~3u) : r[rn];
    if ((hw & 0xFE00) == 0xF800) { // single load or store
        static constexpr unsigned bytes[] = {1, 2, 4, 4};
        const unsigned size = bytes[(hw >> 5) & 3];
        const bool load = (hw & 0x0010) != 0;
        if (load && size < 4 && (hw2 >> 12) == 15) {
            return std::nullopt; // PLD, PLI: preloads, which access nothing the core waits for
        }
        if ((hw & 0x0080) != 0 || rn == 15) { // imm12, or literal with U in bit 7
            const std::uint32_t imm = hw2 & 0xFFF;
            const bool up = rn != 15 || (hw & 0x0080) != 0;
            return Access{up ? base + imm : base - imm, size, !load};
        }
        if ((hw2 & 0x0800) != 0) { // imm8 with P, U, W
            const std::uint32_t imm = hw2 & 0xFF;
            const bool index = (hw2 & 0x0400) != 0, up = (hw2 & 0x0200) != 0;
            return Access{index ? (up ? base + imm : base - imm) : base, size, !load};
        }
        if ((hw2 & 0x0FC0) == 0) { // register, LSL #imm2
            return Access{base + (r[hw2 & 15] << ((hw2 >> 4) & 3)), size, !load};
        }
        return std::nullopt;
    }
    if ((hw & 0xFE40) == 0xE840 && (hw & 0x0120) != 0) { // LDRD / STRD
        const std::uint32_t imm = (hw2 & 0xFF) * 4u;
        const bool index = (hw & 0x0100) != 0, up = (hw & 0x0080) != 0;
        return Access{index ? (up ? base + imm : base - imm) : base, 8, (hw & 0x0010) == 0};
    }
    if ((hw & 0xFE40) == 0xE800 && ((hw >> 7) & 3) != 0 && ((hw >> 7) & 3) != 3) { // LDM/STM.W
        const unsigned n = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw2)));
        const bool decrement = ((hw >> 7) & 3) == 2;
        return Access{decrement ? base - 4 * n : base, 4 * n, (hw & 0x0010) == 0};
    }
    if ((hw & 0xFFE0) == 0xE840) { // LDREX / STREX: Rn + imm8 * 4
        return Access{base + (hw2 & 0xFFu) * 4u, 4, (hw & 0x0010) == 0};
    }
    if ((hw & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) { // TBB, TBH: Rn + Rm << H
        const unsigned h = (hw2 >> 4) & 1, rm = hw2 & 15;
        const std::uint32_t table = rn == 15 ? pc + 4 : r[rn]; // PC as it reads, not aligned
        return Access{table + ((rm == 15 ? pc + 4 : r[rm]) << h), 1 + h, false};
    }
    if ((hw & 0xFFE0) == 0xE8C0 && (hw2 & 0x0FE0) == 0x0F40) { // LDREXB/H, STREXB/H
        return Access{base, (hw2 & 0x0010) != 0 ? 2u : 1u, (hw & 0x0010) == 0};
    }
    return std::nullopt;
}

// ---- What the core checks that this Unicorn does not --------------------------------------

std::optional<Aligned> aligned_access(std::span<const std::uint8_t> code) {
    const std::uint16_t hw = halfword(code, 0);
    if ((hw & 0xF000) == 0xC000) { // STM, LDM (16-bit): a low register's base
        return Aligned{(hw & 0x0800) != 0 ? "LDM" : "STM", 4, (hw >> 8) & 7u};
    }
    if (!wide(hw) || code.size() < 4) {
        return std::nullopt;
    }
    const std::uint16_t hw2 = halfword(code, 2);
    const unsigned rn = hw & 15;
    const bool load = (hw & 0x0010) != 0;
    if (rn == 13 || rn == 15) {
        return std::nullopt;
    }
    if ((hw & 0xFE40) == 0xE840 && (hw & 0x0120) != 0) {
        return Aligned{load ? "LDRD" : "STRD", 4, rn};
    }
    if ((hw & 0xFE40) == 0xE800 && ((hw >> 7) & 3) != 0 && ((hw >> 7) & 3) != 3) {
        const bool decrement = ((hw >> 7) & 3) == 2;
        return Aligned{load ? (decrement ? "LDMDB" : "LDM") : (decrement ? "STMDB" : "STM"), 4, rn};
    }
    if ((hw & 0xFFE0) == 0xE840) {
        return Aligned{load ? "LDREX" : "STREX", 4, rn};
    }
    if ((hw & 0xFFE0) == 0xE8C0 && (hw2 & 0x0FF0) == 0x0F50) {
        return Aligned{load ? "LDREXH" : "STREXH", 2, rn};
    }
    return std::nullopt;
}

namespace {

// ThumbExpandImm: the modified immediate of i:imm3:imm8.
std::uint32_t expand_immediate(std::uint16_t hw, std::uint16_t hw2) {
    const std::uint32_t imm12 = ((hw & 0x0400u) << 1) | ((hw2 & 0x7000u) >> 4) | (hw2 & 0xFFu);
    const std::uint32_t imm8 = imm12 & 0xFF;
    if ((imm12 >> 10) == 0) {
        switch ((imm12 >> 8) & 3) {
        case 0:
            return imm8;
        case 1:
            return imm8 << 16 | imm8;
        case 2:
            return imm8 << 24 | imm8 << 8;
        default:
            return imm8 * 0x0101'0101u;
        }
    }
    return std::rotr(0x80u | (imm12 & 0x7F), static_cast<int>(imm12 >> 7));
}

// The 32-bit data-processing groups (immediate, shifted register, register) and the
// multiplies: 13 as the destination (either of a long multiply's).
bool writes_sp_as_data(std::uint16_t hw, std::uint16_t hw2) {
    const bool immediate = (hw & 0xF800) == 0xF000 && (hw2 & 0x8000) == 0;
    const bool shifted = (hw & 0xFE00) == 0xEA00;
    const bool reg = (hw & 0xFF00) == 0xFA00 && (hw2 & 0xF000) == 0xF000;
    const bool multiply = (hw & 0xFF00) == 0xFB00;
    const bool long_multiply = multiply && (hw & 0x0080) != 0;
    return ((immediate || shifted || reg || multiply) && ((hw2 >> 8) & 15) == 13) ||
           (long_multiply && (hw2 >> 12) == 13);
}

} // namespace

SpWrite sp_write(std::span<const std::uint8_t> code) {
    const std::uint16_t hw = halfword(code, 0);
    if (!wide(hw)) {
        // ADD and MOV with high registers: 0100 01 op(2) D Rm Rd, Rd = 13
        const bool add_or_mov = (hw & 0xFD00) == 0x4400;
        return add_or_mov && (((hw >> 4) & 8) | (hw & 7)) == 13 ? SpWrite::value : SpWrite::none;
    }
    if (code.size() < 4) {
        return SpWrite::none;
    }
    const std::uint16_t hw2 = halfword(code, 2);
    const unsigned rn = hw & 15, rt = hw2 >> 12;
    if ((hw & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 &&
        ((hw2 & 0xFF) == 8 || (hw2 & 0xFF) == 9)) {
        return SpWrite::value; // MSR MSP or PSP
    }
    if (writes_sp_as_data(hw, hw2)) {
        const bool modified = (hw & 0xFA00) == 0xF000, plain = (hw & 0xFA00) == 0xF200;
        const unsigned op = (hw >> 5) & 15, wide_op = (hw >> 4) & 31;
        if (modified && rn == 13 && (op == 8 || op == 13)) { // ADD.W, SUB.W SP, SP, #imm
            return expand_immediate(hw, hw2) % 4 == 0 ? SpWrite::none : SpWrite::misaligning;
        }
        if (plain && rn == 13 && (wide_op == 0 || wide_op == 10)) { // ADDW, SUBW SP, SP, #imm
            return (hw2 & 3) == 0 ? SpWrite::none : SpWrite::misaligning;
        }
        if ((hw & 0xFE00) == 0xEA00 && (hw & 0x0010) == 0) {
            const unsigned shift = ((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3), type = (hw2 >> 4) & 3;
            const bool add_sub = rn == 13 && (op == 8 || op == 13) && type == 0 && shift <= 3;
            const bool mov = rn == 15 && op == 2 && type == 0 && shift == 0;
            if (add_sub || mov) {
                return SpWrite::value; // ADD.W, SUB.W SP, SP, Rm, LSL #0-3; MOV.W SP, Rm
            }
        }
        return SpWrite::unpredictable;
    }
    if ((hw & 0xFE00) == 0xF800) { // single loads and stores
        const bool load = (hw & 0x0010) != 0;
        const bool imm8 = (hw & 0x0080) == 0 && rn != 15 && (hw2 & 0x0800) != 0;
        const bool writeback = imm8 && (hw2 & 0x0100) != 0;
        if (load && rt == 13) {
            const bool word = ((hw >> 5) & 3) == 2 && (hw & 0x0100) == 0;
            return word && !(writeback && rn == 13) ? SpWrite::loaded : SpWrite::unpredictable;
        }
        if (writeback && rn == 13 && (hw2 & 3) != 0) {
            return SpWrite::misaligning;
        }
        return SpWrite::none;
    }
    const bool load = (hw & 0x0010) != 0;
    if ((hw & 0xFE40) == 0xE840 && (hw & 0x0120) != 0) { // LDRD: SP as either register
        return load && (rt == 13 || ((hw2 >> 8) & 15) == 13) ? SpWrite::unpredictable
                                                             : SpWrite::none;
    }
    if ((hw & 0xFE40) == 0xE800 && ((hw >> 7) & 3) != 0 && ((hw >> 7) & 3) != 3) {
        return load && (hw2 & (1u << 13)) != 0 ? SpWrite::unpredictable : SpWrite::none;
    }
    if ((hw & 0xFFE0) == 0xE840 || ((hw & 0xFFE0) == 0xE8C0 && (hw2 & 0x0FE0) == 0x0F40)) {
        // LDREX and its kin into SP; STREX and its kin with SP for the status
        const unsigned status = (hw & 0xFFE0) == 0xE840 ? (hw2 >> 8) & 15 : hw2 & 15;
        return (load ? rt : status) == 13 ? SpWrite::unpredictable : SpWrite::none;
    }
    return SpWrite::none;
}

std::optional<std::uint32_t> sp_value(std::span<const std::uint8_t> code, std::uint32_t pc,
                                      const Registers& r) {
    const auto reg = [&](unsigned n) { return n == 15 ? pc + 4 : r[n]; };
    const std::uint16_t hw = halfword(code, 0);
    if (sp_write(code) != SpWrite::value) {
        return std::nullopt;
    }
    if (!wide(hw)) {
        const std::uint32_t m = reg((hw >> 3) & 15);
        return (hw & 0x0200) != 0 ? m : r[13] + m; // MOV, ADD
    }
    const std::uint16_t hw2 = halfword(code, 2);
    if ((hw & 0xFFF0) == 0xF380) {
        return reg(hw & 15); // MSR
    }
    const std::uint32_t m = reg(hw2 & 15) << (((hw2 >> 10) & 0x1C) | ((hw2 >> 6) & 3));
    switch ((hw >> 5) & 15) {
    case 8:
        return r[13] + m;
    case 13:
        return r[13] - m;
    default:
        return m; // MOV.W
    }
}

bool checked(std::span<const std::uint8_t> code) {
    return lacking(code) != Lacking::none || aligned_access(code) ||
           (sp_write(code) != SpWrite::none);
}

std::uint8_t it_state(std::span<const std::uint8_t> code, std::size_t at) {
    std::uint8_t state = 0;
    for (std::size_t i = 0; i < at && i + 1 < code.size();) {
        const std::uint16_t hw = halfword(code, i);
        if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
            state = static_cast<std::uint8_t>(hw & 0xFF);
        } else if ((state & 7) == 0) {
            state = 0; // the block's last instruction ran
        } else {
            state = static_cast<std::uint8_t>((state & 0xE0) | ((state << 1) & 0x1F));
        }
        i += wide(hw) ? 4 : 2;
    }
    return state;
}

} // namespace halcyra::emu::thumb
