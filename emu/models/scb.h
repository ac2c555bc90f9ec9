// The part of the Cortex-M3 system control space that exception handling reads and writes: the
// SCB's CCR, the system handler priorities (SHPR1 to SHPR3, all 0 here), SHCSR, and the fault
// status and address registers (CFSR, HFSR, DFSR, MMFAR, BFAR). The core sets the status as it
// takes an exception (chip/exceptions.*); the image reads it, and clears it by writing ones.
// Everything else in the 0xE000E000 page (NVIC, SysTick, the rest of the SCB) faults.
#pragma once

#include <span>

#include "models/peripheral.h"
#include "models/register_table.h"

namespace halcyra::emu {

class Scb : public Peripheral {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned {
        CCR,
        SHPR1,
        SHPR2,
        SHPR3,
        SHCSR,
        CFSR,
        HFSR,
        DFSR,
        MMFAR,
        BFAR
    };
    // CCR bits the model takes.
    static constexpr std::uint32_t nonbasethrdena = 1u << 0, usersetmpend = 1u << 1,
                                   bfhfnmign = 1u << 8, stkalign = 1u << 9;
    // SHCSR: the enables of MemManage, BusFault and UsageFault, which the image sets; the
    // active and pending bits, which follow the core (set_exception_state).
    static constexpr std::uint32_t memfaultena = 1u << 16, busfaultena = 1u << 17,
                                   usgfaultena = 1u << 18;
    static constexpr std::uint32_t shcsr_enables = memfaultena | busfaultena | usgfaultena;
    static constexpr std::uint32_t memfaultact = 1u << 0, busfaultact = 1u << 1,
                                   usgfaultact = 1u << 3, svcallact = 1u << 7, monitoract = 1u << 8,
                                   pendsvact = 1u << 10, systickact = 1u << 11,
                                   usgfaultpended = 1u << 12, memfaultpended = 1u << 13,
                                   busfaultpended = 1u << 14, svcallpended = 1u << 15;
    static constexpr std::uint32_t shcsr_state =
        memfaultact | busfaultact | usgfaultact | svcallact | monitoract | pendsvact | systickact |
        usgfaultpended | memfaultpended | busfaultpended | svcallpended;
    // The status registers' bits that a write of one clears (reserved bits read 0).
    static constexpr std::uint32_t cfsr_bits = 0x0000'9F9Bu | 0x030F'0000u;
    static constexpr std::uint32_t hfsr_bits = (1u << 1) | (1u << 30) | (1u << 31);
    static constexpr std::uint32_t dfsr_bits = 0x1F;

    const char* name() const override { return regs_.block(); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override { return peek(offset, now); }
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    std::uint32_t ccr() const { return regs_[Register::CCR]; }
    std::uint32_t shcsr() const { return regs_[Register::SHCSR] | state_; }
    std::uint32_t operator[](Register r) const { return r == Register::SHCSR ? shcsr() : regs_[r]; }

    // What the core does as it takes an exception: status bits set (CFSR, HFSR or DFSR), a
    // fault address kept (MMFAR or BFAR), and the active and pending bits of SHCSR as they
    // now are.
    void set_status(Register r, std::uint32_t bits) { regs_.set(r, regs_[r] | bits); }
    void set_address(Register r, std::uint32_t address) { regs_.set(r, address); }
    void set_exception_state(std::uint32_t bits) { state_ = bits & shcsr_state; }
    // Whether the image has enabled the handler of MemManage (4), BusFault (5) or UsageFault
    // (6) in SHCSR; every other exception has no enable here.
    bool enabled(unsigned exception) const;

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    // The trap enables (UNALIGN_TRP, DIV_0_TRP) would change what instructions do.
    static constexpr std::uint32_t harmless = nonbasethrdena | usersetmpend | bfhfnmign | stkalign;
    static constexpr NamedField ccr_fields[] = {
        {"NONBASETHRDENA", field_of(nonbasethrdena)},
        {"USERSETMPEND", field_of(usersetmpend)},
        {"UNALIGN_TRP", {3, 1}},
        {"DIV_0_TRP", {4, 1}},
        {"BFHFNMIGN", field_of(bfhfnmign)},
        {"STKALIGN", field_of(stkalign)},
    };
    static constexpr NamedField shpr1_fields[] = {
        {"PRI_4", {0, 8}}, {"PRI_5", {8, 8}}, {"PRI_6", {16, 8}}};
    static constexpr NamedField shpr2_fields[] = {{"PRI_11", {24, 8}}};
    static constexpr NamedField shpr3_fields[] = {{"PRI_14", {16, 8}}, {"PRI_15", {24, 8}}};
    static constexpr NamedField shcsr_fields[] = {
        {"MEMFAULTACT", field_of(memfaultact)},       {"BUSFAULTACT", field_of(busfaultact)},
        {"USGFAULTACT", field_of(usgfaultact)},       {"SVCALLACT", field_of(svcallact)},
        {"MONITORACT", field_of(monitoract)},         {"PENDSVACT", field_of(pendsvact)},
        {"SYSTICKACT", field_of(systickact)},         {"USGFAULTPENDED", field_of(usgfaultpended)},
        {"MEMFAULTPENDED", field_of(memfaultpended)}, {"BUSFAULTPENDED", field_of(busfaultpended)},
        {"SVCALLPENDED", field_of(svcallpended)},     {"MEMFAULTENA", field_of(memfaultena)},
        {"BUSFAULTENA", field_of(busfaultena)},       {"USGFAULTENA", field_of(usgfaultena)},
    };
    static constexpr NamedField cfsr_fields[] = {
        {"MMFSR", {0, 8}},
        {"BFSR", {8, 8}},
        {"UFSR", {16, 16}},
    };
    static constexpr NamedField hfsr_fields[] = {
        {"VECTTBL", {1, 1}},
        {"FORCED", {30, 1}},
        {"DEBUGEVT", {31, 1}},
    };
    static constexpr NamedField dfsr_fields[] = {
        {"HALTED", {0, 1}}, {"BKPT", {1, 1}},     {"DWTTRAP", {2, 1}},
        {"VCATCH", {3, 1}}, {"EXTERNAL", {4, 1}},
    };
    static constexpr const char* priority_fault =
        "{reg} {value}: exception priorities are not modelled (every configurable one is 0)";
    // Offsets from the start of the system control space, 0xE000E000. STKALIGN is clear at
    // reset on this core revision. The status registers read 0 at reset, and so do MMFAR and
    // BFAR, whose reset value the architecture leaves unknown.
    static constexpr RegisterRow rows_[] = {
        {.key = Register::CCR,
         .name = "CCR",
         .offset = 0xD14,
         .writable = harmless,
         .unmodelled = ~harmless,
         .fault = "{reg} {value}: UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled",
         .fields = ccr_fields},
        {.key = Register::SHPR1,
         .name = "SHPR1",
         .offset = 0xD18,
         .writable = 0,
         .unmodelled = ~std::uint32_t{0},
         .fault = priority_fault,
         .fields = shpr1_fields},
        {.key = Register::SHPR2,
         .name = "SHPR2",
         .offset = 0xD1C,
         .writable = 0,
         .unmodelled = ~std::uint32_t{0},
         .fault = priority_fault,
         .fields = shpr2_fields},
        {.key = Register::SHPR3,
         .name = "SHPR3",
         .offset = 0xD20,
         .writable = 0,
         .unmodelled = ~std::uint32_t{0},
         .fault = priority_fault,
         .fields = shpr3_fields},
        // A write that would set or clear an active or pending bit faults (Scb::write).
        {.key = Register::SHCSR,
         .name = "SHCSR",
         .offset = 0xD24,
         .writable = shcsr_enables,
         .unmodelled = ~(shcsr_enables | shcsr_state),
         .fault = "{reg} {value}: its reserved bits are not modelled",
         .fields = shcsr_fields,
         .note = "the active and pending bits follow the core; a write that would change them "
                 "is not modelled"},
        {.key = Register::CFSR,
         .name = "CFSR",
         .offset = 0xD28,
         .writable = 0,
         .fields = cfsr_fields,
         .note = "write-1-to-clear"},
        {.key = Register::HFSR,
         .name = "HFSR",
         .offset = 0xD2C,
         .writable = 0,
         .fields = hfsr_fields,
         .note = "write-1-to-clear"},
        {.key = Register::DFSR,
         .name = "DFSR",
         .offset = 0xD30,
         .writable = 0,
         .fields = dfsr_fields,
         .note = "write-1-to-clear"},
        {.key = Register::MMFAR, .name = "MMFAR", .offset = 0xD34},
        {.key = Register::BFAR, .name = "BFAR", .offset = 0xD38},
    };

    RegisterFile<Register, std::size(rows_)> regs_{rows_, "SCS", "SCB"};
    std::uint32_t state_ = 0; // SHCSR's active and pending bits
};
static_assert(well_formed(Scb::registers()));

} // namespace halcyra::emu
