// The engine alone, on code that stores over code: Unicorn opened as halcyra-emu opens it
// (Thumb, Cortex-M3), the LPC1768's two SRAMs mapped, no hook at all (so not the emulator's
// own write hook on RAM that holds code either), small programs that write instructions and
// run them. Each result is what the architecture gives: once a store over an instruction has
// been followed by DSB and ISB, or the instruction is reached after them, the new instruction
// runs. The store-path patch (cmake/unicorn/store-slow-path.patch) sends a store through
// Unicorn's slow path only on a page that holds translated code; these are the cases where
// getting that wrong runs stale code. Built against the engine the emulator links, and again
// against the system's libunicorn: both must pass.
#include <unicorn/unicorn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// ---- Thumb instructions, as the assembler writes them ----------------------------------------
using Code = std::vector<std::uint16_t>;
constexpr std::uint16_t h(unsigned bits) {
    return static_cast<std::uint16_t>(bits);
}
constexpr std::uint16_t movs(unsigned rd, unsigned imm8) {
    return h(0x2000 | rd << 8 | imm8);
}
constexpr std::uint16_t adds_imm(unsigned rd, unsigned imm8) {
    return h(0x3000 | rd << 8 | imm8);
}
constexpr std::uint16_t adds(unsigned rd, unsigned rn, unsigned rm) {
    return h(0x1800 | rm << 6 | rn << 3 | rd);
}
constexpr std::uint16_t cmp_imm(unsigned rn, unsigned imm8) {
    return h(0x2800 | rn << 8 | imm8);
}
constexpr std::uint16_t mov(unsigned rd, unsigned rm) { // r0 to r7
    return h(0x4600 | rm << 3 | rd);
}
constexpr std::uint16_t str(unsigned rt, unsigned rn, unsigned offset) {
    return h(0x6000 | (offset / 4) << 6 | rn << 3 | rt);
}
constexpr std::uint16_t strh(unsigned rt, unsigned rn) {
    return h(0x8000 | rn << 3 | rt);
}
constexpr std::uint16_t blx(unsigned rm) {
    return h(0x4780 | rm << 3);
}
constexpr std::uint16_t bx_lr = 0x4770;
// BNE back by `halfwords` counted from the BNE itself (the offset is from the BNE's PC + 4).
constexpr std::uint16_t bne_back(int halfwords) {
    return h(0xD100 | static_cast<unsigned>((-halfwords - 2) & 0xFF));
}
const Code dsb_isb = {0xF3BF, 0x8F4F, 0xF3BF, 0x8F6F}; // DSB SY; ISB SY
constexpr std::uint16_t spin = 0xE7FE;                 // b .: where a run ends

Code operator+(Code a, const Code& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- The engine --------------------------------------------------------------------------------
struct Sram {
    const char* name;
    std::uint32_t base;
};
// The LPC1768's local SRAM and AHB SRAM (both banks), which halcyra-emu maps with uc_mem_map.
constexpr std::uint32_t sram_size = 32 * 1024;
const std::vector<Sram> srams = {{"local SRAM", 0x1000'0000}, {"AHB SRAM", 0x2007'C000}};

// Pages of 1 KiB (this Unicorn's page for ARM) in the SRAM under test.
constexpr std::uint32_t main_page = 0x000; // the programs' main code
constexpr std::uint32_t code_page = 0x400; // the code they store over (f) and data beside it
constexpr std::uint32_t data = code_page + 0x200;

class Engine {
public:
    Engine() {
        EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), UC_ERR_OK);
        EXPECT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
        for (const Sram& s : srams) {
            EXPECT_EQ(uc_mem_map(uc_, s.base, sram_size, UC_PROT_ALL), UC_ERR_OK) << s.name;
        }
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void write(std::uint32_t address, const Code& code) {
        ASSERT_EQ(uc_mem_write(uc_, address, code.data(), code.size() * 2), UC_ERR_OK);
    }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t w = 0;
        EXPECT_EQ(uc_mem_read(uc_, address, &w, sizeof w), UC_ERR_OK);
        return w;
    }
    void set(int reg, std::uint32_t value) { EXPECT_EQ(uc_reg_write(uc_, reg, &value), UC_ERR_OK); }
    std::uint32_t get(int reg) {
        std::uint32_t value = 0;
        EXPECT_EQ(uc_reg_read(uc_, reg, &value), UC_ERR_OK);
        return value;
    }
    // Runs from `begin` until the PC reaches `end` (a second's time-out against stale code that
    // loops), and says whether it got there.
    bool run(std::uint32_t begin, std::uint32_t end) {
        const uc_err e = uc_emu_start(uc_, begin | 1, end, 1'000'000, 0);
        EXPECT_EQ(e, UC_ERR_OK) << uc_strerror(e);
        return get(UC_ARM_REG_PC) == end;
    }
    // What halcyra-emu does after a debugger's write to code: drop its translations.
    void drop(std::uint32_t begin, std::uint32_t end) {
        EXPECT_EQ(uc_ctl_remove_cache(uc_, begin, end), UC_ERR_OK);
    }

private:
    uc_engine* uc_ = nullptr;
};

// ---- The cases -------------------------------------------------------------------------------
// A program: code placed at offsets in the SRAM under test, registers set (addresses as offsets
// there when `at` is set), then one run or more from main_page; between runs the host may drop
// the translations of code_page. Then registers and words hold what the architecture gives.
struct Placed {
    std::uint32_t offset;
    Code code;
};
struct Reg {
    int reg;
    std::uint32_t value;
    bool at = false;    // value is an offset in the SRAM: the register gets its address
    bool thumb = false; // ... with the Thumb bit, for BLX
};
struct Pass {
    std::uint32_t entry; // offset of the first instruction
    std::uint32_t end;   // offset where it stops
    bool drop_first = false;
};
struct Word {
    std::uint32_t offset;
    std::uint32_t value;
};
struct Case {
    std::string name;
    std::vector<Placed> code;
    std::vector<Reg> regs;
    std::vector<Pass> runs;
    std::vector<Reg> expect;
    std::vector<Word> words;
};

// The offset of the last instruction of `code` placed at `at`: its `spin`, where a run ends.
std::uint32_t spin_at(std::uint32_t at, const Code& code) {
    return at + static_cast<std::uint32_t>(code.size() * 2) - 2;
}

// f: movs r0, #N; bx lr, as one word (the first halfword at the lower address).
constexpr std::uint32_t f_word(unsigned n) {
    return std::uint32_t{bx_lr} << 16 | movs(0, n);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    // A data store into code_page while it holds no code (its TLB entry is filled then), the
    // function there run (now it holds translated code), an instruction of it stored over, run
    // again; then a data store beside the code.
    {
        const Code m = Code{str(3, 3, 0), blx(5), mov(6, 0), strh(2, 1)} + dsb_isb +
                       Code{blx(5), mov(7, 0), str(7, 3, 4), spin};
        all.push_back({"a store into a page before and after it holds translated code",
                       {{main_page, m}, {code_page, {movs(0, 1), bx_lr}}},
                       {{UC_ARM_REG_R1, code_page, true},
                        {UC_ARM_REG_R2, movs(0, 2)},
                        {UC_ARM_REG_R3, data, true},
                        {UC_ARM_REG_R5, code_page, true, true}},
                       {{main_page, spin_at(main_page, m)}},
                       {{UC_ARM_REG_R6, 1}, {UC_ARM_REG_R7, 2}},
                       {{data + 4, 2}}});
    }
    // The block being run stores over its own first instruction, already run, and loops back
    // after DSB and ISB: each pass runs what the one before it wrote (0x10, then 1 to 4).
    {
        const Code loop = Code{movs(0, 0x10), adds(4, 4, 0), strh(2, 1), adds_imm(2, 1)} + dsb_isb +
                          Code{adds_imm(3, 1), cmp_imm(3, 5)};
        const Code l = loop + Code{bne_back(static_cast<int>(loop.size())), spin};
        all.push_back({"a store over code in the block being run",
                       {{code_page, l}},
                       {{UC_ARM_REG_R1, code_page, true},
                        {UC_ARM_REG_R2, movs(0, 1)},
                        {UC_ARM_REG_R3, 0},
                        {UC_ARM_REG_R4, 0}},
                       {{code_page, spin_at(code_page, l)}},
                       {{UC_ARM_REG_R4, 0x10 + 1 + 2 + 3 + 4}, {UC_ARM_REG_R3, 5}},
                       {}});
    }
    // f rewritten and run four times over: each store drops f's translation, each call
    // translates it again (the first version, 0x40, is never run).
    {
        const Code loop =
            Code{strh(2, 1)} + dsb_isb +
            Code{blx(5), adds(4, 4, 0), adds_imm(2, 1), adds_imm(3, 1), cmp_imm(3, 4)};
        const Code m = loop + Code{bne_back(static_cast<int>(loop.size())), spin};
        all.push_back({"a page whose code is dropped and translated again, four times",
                       {{main_page, m}, {code_page, {movs(0, 0x40), bx_lr}}},
                       {{UC_ARM_REG_R1, code_page, true},
                        {UC_ARM_REG_R2, movs(0, 1)},
                        {UC_ARM_REG_R3, 0},
                        {UC_ARM_REG_R4, 0},
                        {UC_ARM_REG_R5, code_page, true, true}},
                       {{main_page, spin_at(main_page, m)}},
                       {{UC_ARM_REG_R4, 1 + 2 + 3 + 4}},
                       {}});
    }
    // The same page's code dropped by the host between two runs (uc_ctl_remove_cache, as
    // halcyra-emu does after a debugger's write): a data store there, f translated again,
    // stored over and run again.
    {
        const Code first = {blx(5), mov(6, 0), str(3, 3, 0), spin};
        const Code second =
            Code{str(3, 3, 0), blx(5), strh(2, 1)} + dsb_isb + Code{blx(5), mov(7, 0), spin};
        constexpr std::uint32_t second_at = main_page + 0x100;
        all.push_back({"a page whose code the host drops, then translated again",
                       {{main_page, first}, {second_at, second}, {code_page, {movs(0, 1), bx_lr}}},
                       {{UC_ARM_REG_R1, code_page, true},
                        {UC_ARM_REG_R2, movs(0, 2)},
                        {UC_ARM_REG_R3, data, true},
                        {UC_ARM_REG_R5, code_page, true, true}},
                       {{main_page, spin_at(main_page, first)},
                        {second_at, spin_at(second_at, second), true}},
                       {{UC_ARM_REG_R6, 1}, {UC_ARM_REG_R7, 2}},
                       {}});
    }
    // Upstream Unicorn's issue #2367: code the program copies into RAM itself (so its page's
    // TLB entry was filled by those stores, before the page held code), run, overwritten by the
    // program and run again.
    {
        const Code m = Code{str(2, 1, 0)} + dsb_isb + Code{blx(5), mov(6, 0), str(4, 1, 0)} +
                       dsb_isb + Code{blx(5), mov(7, 0), spin};
        all.push_back({"code the program copies into RAM, runs, overwrites and runs again (#2367)",
                       {{main_page, m}},
                       {{UC_ARM_REG_R1, code_page, true},
                        {UC_ARM_REG_R2, f_word(1)},
                        {UC_ARM_REG_R4, f_word(2)},
                        {UC_ARM_REG_R5, code_page, true, true}},
                       {{main_page, spin_at(main_page, m)}},
                       {{UC_ARM_REG_R6, 1}, {UC_ARM_REG_R7, 2}},
                       {{code_page, f_word(2)}}});
    }
    // A block that spans two pages: g starts with a 32-bit instruction across the boundary
    // (add.w r0, r0, #0x10: its immediate in the halfword on the second page). A store over
    // that halfword (after a data store that filled the second page's TLB entry) drops g.
    {
        constexpr std::uint32_t g = code_page + 0x3FE;
        constexpr std::uint32_t next = code_page + 0x400;
        const Code m = Code{str(3, 3, 0), movs(0, 1), blx(5), mov(6, 0), strh(2, 1)} + dsb_isb +
                       Code{movs(0, 1), blx(5), mov(7, 0), spin};
        all.push_back({"a block across a page boundary, stored over on its second page",
                       {{main_page, m}, {g, {0xF100, 0x0010, bx_lr}}},
                       {{UC_ARM_REG_R1, next, true},
                        {UC_ARM_REG_R2, 0x0020},
                        {UC_ARM_REG_R3, next + 0x200, true},
                        {UC_ARM_REG_R5, g, true, true}},
                       {{main_page, spin_at(main_page, m)}},
                       {{UC_ARM_REG_R6, 0x11}, {UC_ARM_REG_R7, 0x21}},
                       {}});
    }
    return all;
}

TEST(Engine, StoresOverCodeRunTheNewCodeInBothSrams) {
    for (const Sram& sram : srams) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name + ", in " + sram.name);
            Engine engine;
            for (const Placed& p : c.code) {
                engine.write(sram.base + p.offset, p.code);
            }
            for (const Reg& r : c.regs) {
                engine.set(r.reg, (r.at ? sram.base + r.value : r.value) | (r.thumb ? 1 : 0));
            }
            for (const Pass& r : c.runs) {
                if (r.drop_first) {
                    engine.drop(sram.base + code_page, sram.base + code_page + 0x400);
                }
                ASSERT_TRUE(engine.run(sram.base + r.entry, sram.base + r.end))
                    << "stopped at PC 0x" << std::hex << engine.get(UC_ARM_REG_PC);
            }
            for (const Reg& r : c.expect) {
                EXPECT_EQ(engine.get(r.reg), r.value) << "register r" << r.reg - UC_ARM_REG_R0;
            }
            for (const Word& w : c.words) {
                EXPECT_EQ(engine.word(sram.base + w.offset), w.value)
                    << "word at +0x" << std::hex << w.offset;
            }
        }
    }
}

// The stores themselves land whatever the page holds: a word stored to each page of both SRAMs
// (none holds code but the program's), then the program's own page, reads back as stored.
TEST(Engine, StoresToEveryPageOfBothSramsLand) {
    for (const Sram& sram : srams) {
        SCOPED_TRACE(sram.name);
        Engine engine;
        // r1 walks +0x3F0 of each page after the program's (r4 = 0x400 a step), r2 counts the
        // pages down, r3 is the value stored, one more each page; then r3 into the program's
        // own page (r5).
        constexpr std::uint32_t pages = sram_size / 0x400;
        constexpr std::uint16_t subs_r2_1 = 0x3A01;
        const Code body = {str(3, 1, 0), adds(1, 1, 4), adds_imm(3, 1), subs_r2_1};
        const Code m = body + Code{bne_back(static_cast<int>(body.size())), str(3, 5, 0), spin};
        engine.write(sram.base, m);
        engine.set(UC_ARM_REG_R1, sram.base + 0x400 + 0x3F0);
        engine.set(UC_ARM_REG_R2, pages - 1);
        engine.set(UC_ARM_REG_R3, 0x5A00);
        engine.set(UC_ARM_REG_R4, 0x400);
        engine.set(UC_ARM_REG_R5, sram.base + 0x3F0);
        ASSERT_TRUE(engine.run(sram.base, sram.base + spin_at(0, m)));
        for (std::uint32_t page = 1; page < pages; ++page) {
            EXPECT_EQ(engine.word(sram.base + page * 0x400 + 0x3F0), 0x5A00 + page - 1)
                << "page " << page;
        }
        EXPECT_EQ(engine.word(sram.base + 0x3F0), 0x5A00 + pages - 1) << "the program's own page";
    }
}

} // namespace
