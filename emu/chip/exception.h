// The Cortex-M3's exceptions as ARMv7-M defines them, in the architecture's words: their
// numbers and names, the fault status bits (CFSR, HFSR, DFSR) a fault sets, and what a fault
// the core takes carries for its entry (the exception it raises, its status bit, the address
// MMFAR or BFAR gets, the IT state the stacked xPSR keeps). chip/exceptions.* takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halcyra::emu {

// Exception numbers (IPSR), those the machine takes or names.
namespace exc {
inline constexpr unsigned nmi = 2, hard_fault = 3, mem_manage = 4, bus_fault = 5, usage_fault = 6,
                          svcall = 11, debug_monitor = 12, pendsv = 14, systick = 15,
                          first_interrupt = 16;
} // namespace exc

// The exception a fault, an SVC or a BKPT raises before any escalation.
enum class FaultException : std::uint8_t {
    hard_fault = exc::hard_fault, // BKPT with no debugger: a debug event, HFSR.DEBUGEVT
    mem_manage = exc::mem_manage,
    bus = exc::bus_fault,
    usage = exc::usage_fault,
    svcall = exc::svcall,
};

// CFSR's bits: MMFSR 7:0, BFSR 15:8, UFSR 31:16. All write-1-to-clear.
namespace cfsr {
inline constexpr unsigned iaccviol = 0, daccviol = 1, munstkerr = 3, mstkerr = 4, mmarvalid = 7,
                          ibuserr = 8, preciserr = 9, impreciserr = 10, unstkerr = 11, stkerr = 12,
                          bfarvalid = 15, undefinstr = 16, invstate = 17, invpc = 18, nocp = 19,
                          unaligned = 24, divbyzero = 25;
} // namespace cfsr
// HFSR's and DFSR's bits.
namespace hfsr {
inline constexpr unsigned vecttbl = 1, forced = 30, debugevt = 31;
} // namespace hfsr
namespace dfsr {
inline constexpr unsigned bkpt = 1;
} // namespace dfsr

struct CoreFault {
    FaultException exception = FaultException::usage;
    // The CFSR bit it sets (none for SVC and BKPT).
    std::optional<unsigned> cfsr_bit = cfsr::undefinstr;
    // For MMFAR or BFAR, where the bit's address is valid (a data access's: never for a
    // UsageFault, an instruction fetch, an imprecise BusFault or a stacking fault).
    std::optional<std::uint32_t> fault_address;
    // The ITSTATE the interrupted instruction runs with (its firstcond and mask, as IT sets
    // it), which the stacked xPSR keeps; 0 outside an IT block.
    std::uint8_t itstate = 0;
    // Escalated to HardFault (HFSR.FORCED), as it was taken: its handler is not enabled in
    // SHCSR, or the core's priority kept it from preempting.
    bool escalated = false;
};

// The fault `exception` raises with `bit` of CFSR set.
inline CoreFault core_fault(FaultException exception, std::optional<unsigned> bit) {
    CoreFault f;
    f.exception = exception;
    f.cfsr_bit = bit;
    return f;
}

// ARM's names: "HardFault", "MemManage", "BusFault", "UsageFault", "SVCall", ...; an
// interrupt as "IRQ 5".
std::string exception_name(unsigned number);
inline std::string exception_name(FaultException e) {
    return exception_name(static_cast<unsigned>(e));
}
// "INVSTATE", "PRECISERR", ...
const char* cfsr_name(unsigned bit);
// What raised it, in the architecture's words: "a UsageFault (CFSR.UNDEFINSTR)", "an SVC
// (SVCall)", "a BKPT (a debug event, HFSR.DEBUGEVT)".
std::string cause(const CoreFault& f);

} // namespace halcyra::emu
