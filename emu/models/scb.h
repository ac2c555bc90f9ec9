// The part of the Cortex-M3 system control space the firmware touches: SCB CCR. Everything
// else in the 0xE000E000 page (NVIC, SysTick, the rest of the SCB) faults.
#pragma once

#include "models/peripheral.h"

namespace halcyra::emu {

class Scb : public Peripheral {
public:
    enum class Register : std::uint32_t {
        CCR = 0xD14, // from the start of the system control space, 0xE000E000
    };
    // CCR bits the model takes: they only matter on exception entry, which ends the run.
    static constexpr std::uint32_t nonbasethrdena = 1u << 0, usersetmpend = 1u << 1,
                                   bfhfnmign = 1u << 8, stkalign = 1u << 9;

    const char* name() const override { return "SCS"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override { return peek(offset, now); }
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    std::uint32_t ccr() const { return ccr_; }

private:
    std::uint32_t ccr_ = 0; // STKALIGN clear at reset on this core revision
};

} // namespace halcyra::emu
