// How the Cortex-M3 takes a fault (ARMv7-M): the configurable fault it raises, the bit of CFSR
// it sets, the address register it fills, and what it escalates to. halcyra-emu ends the run
// on a fault; a fault the core itself raises carries this, which is what taking it into the
// image's own handlers needs (stacking, EXC_RETURN and the status registers are not here).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halcyra::emu {

// The configurable faults, by exception number.
enum class FaultException : std::uint8_t { mem_manage = 4, bus = 5, usage = 6 };
inline constexpr unsigned hard_fault_number = 3;

// CFSR's bits of the faults the machine names (MMFSR 7:0, BFSR 15:8, UFSR 31:16).
namespace cfsr {
inline constexpr unsigned iaccviol = 0, undefinstr = 16, invstate = 17, unaligned = 24;
} // namespace cfsr

struct CoreFault {
    FaultException exception = FaultException::usage;
    unsigned cfsr_bit = cfsr::undefinstr;
    // For MMFAR or BFAR, where the bit's address is valid (never for a UsageFault, which has
    // no address register): the address of the access.
    std::optional<std::uint32_t> fault_address;
    // The ITSTATE the faulting instruction ran with (its firstcond and mask, as IT sets it),
    // which the stacked xPSR keeps; 0 outside an IT block.
    std::uint8_t itstate = 0;
    // Escalated to HardFault (HFSR.FORCED): the fault's enable in SHCSR is clear, as after
    // reset. SHCSR is not modelled (a write to it faults), so it always is.
    bool escalated = true;
};

// The fault `exception` raises with `bit` of CFSR set, escalated.
inline CoreFault core_fault(FaultException exception, unsigned bit) {
    CoreFault f;
    f.exception = exception;
    f.cfsr_bit = bit;
    return f;
}

// "UsageFault", "INVSTATE".
const char* exception_name(FaultException e);
const char* cfsr_name(unsigned bit);
// The exception whose handler runs: HardFault when escalated.
unsigned handler_number(const CoreFault& f);
// One line: what the part would do next, from the faulting instruction at `pc` and the
// handler's vector (its word of the vector table at 0: VTOR is not modelled).
std::string on_the_part(const CoreFault& f, std::uint32_t pc, std::uint32_t handler_vector);

} // namespace halcyra::emu
