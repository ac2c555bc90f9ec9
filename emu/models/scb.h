// The part of the Cortex-M3 system control space the firmware touches: SCB CCR. Everything
// else in the 0xE000E000 page (NVIC, SysTick, the rest of the SCB) faults.
#pragma once

#include <span>

#include "models/peripheral.h"
#include "models/register_table.h"

namespace halcyra::emu {

class Scb : public Peripheral {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned { CCR };
    // CCR bits the model takes: they only matter on exception entry, which ends the run.
    static constexpr std::uint32_t nonbasethrdena = 1u << 0, usersetmpend = 1u << 1,
                                   bfhfnmign = 1u << 8, stkalign = 1u << 9;

    const char* name() const override { return regs_.block(); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override { return peek(offset, now); }
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    std::uint32_t ccr() const { return regs_[Register::CCR]; }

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
    // Offsets from the start of the system control space, 0xE000E000. STKALIGN is clear at
    // reset on this core revision.
    static constexpr RegisterRow rows_[] = {
        {.key = Register::CCR,
         .name = "CCR",
         .offset = 0xD14,
         .writable = harmless,
         .unmodelled = ~harmless,
         .fault = "{reg} {value}: UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled",
         .fields = ccr_fields},
    };

    RegisterFile<Register, std::size(rows_)> regs_{rows_, "SCS", "SCB"};
};
static_assert(well_formed(Scb::registers()));

} // namespace halcyra::emu
