// The models' register tables: what a model does not take faults with its own text, writes
// keep the bits a register holds, reset values, and the rules a table must keep.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "halcyra/field.h"
#include "halcyra/text.h"
#include "models.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/register_table.h"
#include "models/scb.h"
#include "models/timer.h"
#include "models/uart0.h"

using namespace models_test;
using halcyra::Field;
using halcyra::text::hex;

namespace {

// Every block the firmware uses: all powered, or powered as at reset (TIMER0, TIMER1, UART0
// and PWM1; SC, PINCON and SCS have no power bit).
struct Blocks : UartSink {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};
    Timer timer0{"TIMER0", Pclk::timer0, c.sc, 1};
    Timer timer1{"TIMER1", Pclk::timer1, c.sc, 2};
    Uart0 uart{c.sc, pins, *this, 3};
    Scb scb;

    explicit Blocks(bool power_all = true) {
        if (power_all) {
            c.wr(SC::PCONP, 0xFFFF'FFFF);
        }
    }
    void uart_byte(Cycles, std::uint8_t) override {}
    Peripheral& block(std::string_view name) {
        Peripheral* const all[] = {&c.sc, &pins, &pwm, &timer0, &timer1, &uart, &scb};
        for (Peripheral* p : all) {
            if (name == p->name()) {
                return *p;
            }
        }
        throw std::logic_error("no block " + std::string(name));
    }
};

} // namespace

TEST(RegisterTables, WhatAModelDoesNotTakeFaultsWithItsOwnTextAndChangesNothing) {
    struct Case {
        const char* block;
        bool write;
        std::uint32_t offset, value;
        const char* text;
    };
    // Each refused write also sets bits the register holds, which a write stored in spite of
    // its fault would show.
    const Case cases[] = {
        // bits the model does not cover
        {"PWM1", true, 0x04, 0x19, "PWM1 TCR 0x00000019: reserved bits"},
        {"PWM1", true, 0x14, 0x03,
         "PWM1 MCR 0x00000003: only reset on MR0 is modelled (no match interrupts or stops)"},
        {"PWM1", true, 0x4C, 0x0000'0210,
         "PWM1 PCR 0x00000210: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x4C, 0x0001'0000,
         "PWM1 PCR 0x00010000: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x70, 0x0D, "PWM1 CTCR 0x0000000D: counter mode is not modelled"},
        {"TIMER0", true, 0x04, 0x8000'0001, "TIMER0 TCR 0x80000001: reserved bits"},
        {"TIMER1", true, 0x14, 0x08,
         "TIMER1 MCR 0x00000008: match interrupts, resets and stops are not modelled"},
        {"TIMER0", true, 0x70, 0x06,
         "TIMER0 CTCR 0x00000006: counter mode (counting CAP edges) is not modelled"},
        {"SCS", true, 0xD14, 0x218,
         "SCB CCR 0x00000218: UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled"},
        {"SC", true, 0x1A0, 0x30, "SCS OSCRANGE set (15 to 25 MHz) for the board's 12 MHz crystal"},
        {"SC", true, 0x000, 0x403B,
         "FLASHCFG low bits written as 0x0000003B; they must keep their reset value 0x03A"},
        {"SC", true, 0x000, 0x0003'0000,
         "FLASHCFG low bits written as 0x00000000; they must keep their reset value 0x03A"},
        {"UART0", true, 0x04, 0x101, "UART0 IER 0x00000001: interrupts are not modelled"},
        // the access the register does not have
        {"SC", true, 0x088, 0, "write to PLL0STAT, which is read-only"},
        {"UART0", true, 0x14, 0x60, "write to UART0 LSR, which is read-only"},
        {"SC", false, 0x08C, 0, "read of PLL0FEED, which is write-only"},
        {"UART0", false, 0x00, 0, "read of UART0 RBR: the receiver is not modelled"},
        // reserved registers, which fault whatever is written, 0 too
        {"PINCON", true, 0x14, 0x1,
         "write to PINCON PINSEL5, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", true, 0x18, 0,
         "write to PINCON PINSEL6, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", false, 0x20, 0,
         "read of PINCON PINSEL8, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", true, 0x54, 0x5,
         "write to PINCON PINMODE5, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        {"PINCON", false, 0x58, 0,
         "read of PINCON PINMODE6, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        {"PINCON", true, 0x60, 0,
         "write to PINCON PINMODE8, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        // no register there
        {"SC", true, 0x0A0, 0, "write of SC register at offset 0x0A0, which is not modelled"},
        {"PINCON", false, 0x2C, 0,
         "read of PINCON register at offset 0x02C, which is not modelled"},
        {"PWM1", true, 0x28, 0, "write of PWM1 register at offset 0x028, which is not modelled"},
        {"TIMER1", false, 0x3C, 0,
         "read of TIMER1 register at offset 0x03C, which is not modelled"},
        {"UART0", true, 0x10, 0, "write of UART0 register at offset 0x010, which is not modelled"},
        {"SCS", false, 0xD08, 0, "read of SCS register at offset 0xD08, which is not modelled"},
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        if (!k.write) {
            EXPECT_EQ(fault_of([&] { p.read(k.offset, b.c.now); }), k.text);
            EXPECT_EQ(fault_of([&] { p.peek(k.offset, b.c.now); }), k.text) << "peek as read";
            continue;
        }
        std::string before; // what the register reads before, where it can be read
        fault_of([&] { before = hex(p.peek(k.offset, b.c.now)); });
        EXPECT_EQ(fault_of([&] { p.write(k.offset, k.value, b.c.now); }), k.text);
        if (!before.empty()) {
            EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), before)
                << k.text << ": a refused write leaves the register as it was";
        }
    }
}

TEST(RegisterTables, WritesKeepOnlyTheBitsARegisterHolds) {
    struct Case {
        const char* block;
        std::uint32_t offset, value, reads;
    };
    const Case cases[] = {
        {"SC", 0x000, 0xFFFF'403A, 0x403A},         // FLASHCFG: 16 bits
        {"SC", 0x080, 0xFFFF'FFFF, 0x3},            // PLL0CON: enable and connect
        {"SC", 0x084, 0xFFFF'FFFF, 0x00FF'7FFF},    // PLL0CFG: MSEL and NSEL
        {"SC", 0x104, 0xFFFF'FF01, 0x01},           // CCLKCFG: 8 bits
        {"SC", 0x10C, 0xFFFF'FFFC, 0x0},            // CLKSRCSEL: 2 bits
        {"SC", 0x1A0, 0xFFFF'FFA0, 0x20},           // SCS: OSCEN (OSCSTAT is worked out)
        {"SC", 0x1A8, 0xFFFF'FFFF, 0xFFFF'FFFF},    // PCLKSEL0 as written
        {"PWM1", 0x00, 0xFFFF'FFFF, 0x0},           // IR: no flag is ever raised
        {"PWM1", 0x50, 0xFFFF'FFFF, 0x7F},          // LER: MR0 to MR6
        {"PWM1", 0x70, 0xFFFF'FFFC, 0xFFFF'FFFC},   // CTCR above the mode bits as written
        {"PWM1", 0x44, 0x1234'5678, 0x1234'5678},   // MR5
        {"TIMER0", 0x00, 0xFFFF'FFFF, 0x0},         // IR
        {"TIMER0", 0x20, 0xFFFF'FFFF, 0xFFFF'FFFF}, // MR2
        {"TIMER1", 0x70, 0xFFFF'FFF0, 0xFFFF'FFF0}, // CTCR
        {"UART0", 0x30, 0xFFFF'FFFF, 0x80},         // TER: TXEN
        {"UART0", 0x30, 0x7F, 0x00},
        {"UART0", 0x1C, 0x1234'5678, 0x78},         // SCR: a byte
        {"UART0", 0x28, 0x0000'0321, 0x21},         // FDR: a byte
        {"PINCON", 0x7C, 0xFFFF'FFFF, 0xF},         // I2CPADCFG: 4 bits
        {"PINCON", 0x70, 0xFFFF'FFFF, 0xFFFF'FFFF}, // PINMODE_OD2
        // the PINSEL and PINMODE registers beside the reserved ones
        {"PINCON", 0x10, 0x1234'5678, 0x1234'5678}, // PINSEL4
        {"PINCON", 0x1C, 0x1234'5678, 0x1234'5678}, // PINSEL7
        {"PINCON", 0x24, 0x1234'5678, 0x1234'5678}, // PINSEL9
        {"PINCON", 0x28, 0x1234'5678, 0x1234'5678}, // PINSEL10
        {"PINCON", 0x50, 0x1234'5678, 0x1234'5678}, // PINMODE4
        {"PINCON", 0x5C, 0x1234'5678, 0x1234'5678}, // PINMODE7
        {"PINCON", 0x64, 0x1234'5678, 0x1234'5678}, // PINMODE9
        {"SCS", 0xD14, 0x0000'0303, 0x0000'0303},   // CCR: the bits that change no instruction
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        p.write(k.offset, k.value, b.c.now);
        EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), hex(k.reads))
            << k.block << " at " << hex(k.offset) << " written " << hex(k.value);
    }
}

TEST(RegisterTables, ResetValuesAreWhatTheModelsRead) {
    Blocks b(false);
    const struct {
        const char* block;
        std::span<const RegisterRow> rows;
    } tables[] = {
        {"SC", SysCtl::registers()},   {"PINCON", PinCon::registers()},
        {"PWM1", Pwm1::registers()},   {"TIMER0", Timer::registers()},
        {"UART0", Uart0::registers()}, {"SCS", Scb::registers()},
    };
    for (const auto& t : tables) {
        for (const RegisterRow& row : t.rows) {
            const std::string_view name = row.name;
            // Write-only; reserved (an access faults, as the faults' table shows); and the
            // two offsets whose read is another register than the word the row describes (RBR
            // and IIR; the row holds DLL and FCR).
            const bool reserved = std::string_view(t.block) == "PINCON" &&
                                  PinCon::reserved(static_cast<PinCon::Register>(row.key.index));
            if (row.access == Access::write_only || reserved || name == "RBR_THR_DLL" ||
                name == "IIR_FCR") {
                continue;
            }
            EXPECT_EQ(hex(b.block(t.block).peek(row.offset, b.c.now)), hex(row.reset))
                << t.block << " " << row.name;
        }
    }
}

TEST(RegisterTables, ATableMustBeInOrderWithTextsAndFieldsThatFit) {
    enum class K : unsigned { a, b };
    static constexpr NamedField overlapping[] = {{"A", {0, 4}}, {"B", {3, 2}}};
    static constexpr NamedField with_a_gap[] = {{"A", field_of(0x5)}};
    static constexpr NamedField side_by_side[] = {{"A", {0, 4}}, {"B", {4, 28}}};
    const RegisterRow a{.key = K::a, .name = "A", .offset = 0x0};
    const RegisterRow b{.key = K::b, .name = "B", .offset = 0x4};
    const auto with = [](RegisterRow row, auto change) {
        change(row);
        return row;
    };
    const struct {
        const char* what;
        std::array<RegisterRow, 2> rows;
        bool well_formed;
    } cases[] = {
        {"in order", {a, b}, true},
        {"fields side by side",
         {a, with(b, [](RegisterRow& r) { r.fields = side_by_side; })},
         true},
        {"unmodelled bits with a text",
         {a, with(b,
                  [](RegisterRow& r) {
                      r.unmodelled = 1;
                      r.fault = "{reg}";
                  })},
         true},
        {"numbered out of order", {b, a}, false},
        {"at the same offset", {a, with(b, [](RegisterRow& r) { r.offset = 0; })}, false},
        {"at a decreasing offset", {with(a, [](RegisterRow& r) { r.offset = 8; }), b}, false},
        {"not word-aligned", {a, with(b, [](RegisterRow& r) { r.offset = 6; })}, false},
        {"unmodelled bits without a text",
         {a, with(b, [](RegisterRow& r) { r.unmodelled = 1; })},
         false},
        {"a text without unmodelled bits",
         {a, with(b, [](RegisterRow& r) { r.fault = "{reg}"; })},
         false},
        {"overlapping fields", {a, with(b, [](RegisterRow& r) { r.fields = overlapping; })}, false},
        {"a field from a mask with a gap",
         {a, with(b, [](RegisterRow& r) { r.fields = with_a_gap; })},
         false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(well_formed(k.rows), k.well_formed) << k.what;
    }
}

TEST(RegisterTables, FieldOfAMask) {
    const struct {
        std::uint32_t mask;
        Field field;
    } cases[] = {
        {0x0000'0001, {0, 1}},
        {0x8000'0000, {31, 1}},
        {0xFFFF'FFFF, {0, 32}},
        {0x0000'7E00, {9, 6}},
        {0x00FF'0000, {16, 8}},
        // not one run of ones: no valid field
        {0x0000'0005, {0, 0}},
        {0x0000'0000, {0, 0}},
    };
    for (const auto& k : cases) {
        const Field f = field_of(k.mask);
        EXPECT_TRUE(f == k.field) << hex(k.mask) << ": {" << f.shift << ", " << f.width << "}";
        EXPECT_EQ(f.valid(), k.field.width != 0) << hex(k.mask);
    }
}

// What a debugger reads of a block (Peripheral::view): a register the image may read, as it
// reads it; a hole, a reserved or a write-only register, 0, where the image's own read
// faults; UART0's offset 0 DLL while DLAB is set, 0 (RBR, no receiver modelled) while it is
// clear. Nothing it reads changes anything.
TEST(RegisterTables, ADebuggerReadsEveryOffsetOfABlock) {
    struct Case {
        const char* block;
        std::uint32_t offset;
        const char* what;
        bool image_faults; // the image's own read at the offset
    };
    const Case cases[] = {
        {"SC", 0x0C4, "PCONP", false},       {"SC", 0x08C, "PLL0FEED, write-only", true},
        {"SC", 0x108, "a hole", true},       {"PINCON", 0x014, "PINSEL5, reserved", true},
        {"PINCON", 0x010, "PINSEL4", false}, {"PWM1", 0x02C, "a capture register", true},
        {"TIMER0", 0x03C, "EMR", true},      {"UART0", 0x000, "RBR, DLAB clear", true},
        {"UART0", 0x010, "a hole", true},    {"SCS", 0x100, "the NVIC", true},
    };
    Blocks b;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.block) + " " + k.what);
        Peripheral& p = b.block(k.block);
        Cycles now = b.c.now;
        const std::string fault = fault_of([&] { p.read(k.offset, now); });
        EXPECT_EQ(fault != "no fault", k.image_faults) << fault;
        const std::uint32_t shown = p.view(k.offset, b.c.now);
        EXPECT_EQ(shown, k.image_faults ? 0u : p.peek(k.offset, b.c.now));
    }
    Uart0& u = b.uart;
    const std::uint32_t lcr = offset_of(Uart0::Register::LCR);
    u.write(lcr, Uart0::lcr_dlab, b.c.now);
    u.write(0, 0x9C, b.c.now); // DLL
    EXPECT_EQ(u.view(0, b.c.now), 0x9Cu) << "DLL, DLAB set";
    u.write(lcr, 0x03, b.c.now);
    EXPECT_EQ(u.view(0, b.c.now), 0u) << "RBR, DLAB clear";
    EXPECT_NE(fault_of([&] { u.peek(0, b.c.now); }), "no fault") << "the image's read faults";
    u.write(lcr, Uart0::lcr_dlab, b.c.now);
    EXPECT_EQ(u.view(0, b.c.now), 0x9Cu) << "the divisor as it was";
}
