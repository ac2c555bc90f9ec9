// The part of the Cortex-M3 system control space the firmware touches: SCB CCR. Everything
// else in the 0xE000E000 page (NVIC, SysTick, the rest of the SCB) faults.
#pragma once

#include "models/peripheral.h"

namespace halcyra::emu {

class Scb : public Peripheral {
public:
    static constexpr std::uint32_t base = 0xE000'E000;
    static constexpr std::uint32_t ccr_offset = 0xD14;
    static constexpr std::uint32_t stkalign = 1u << 9;
    const char* name() const override { return "SCS"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    std::uint32_t ccr() const { return ccr_; }

private:
    std::uint32_t ccr_ = 0; // STKALIGN clear at reset on this core revision
};

} // namespace halcyra::emu
