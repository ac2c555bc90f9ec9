/*
 * Turns exception numbers, CFSR bit positions and whole faults into the wording used in reports.
 * The functions keep no state: cause() builds on the other two, and the entry and lockup code in
 * exceptions.cpp puts the results into its messages.
 */
#include "chip/exception.h"

namespace halcyra::emu {

std::string exception_name(unsigned number) {
    switch (number) {
    case 1:
        return "Reset";
    case exc::nmi:
        return "NMI";
    case exc::hard_fault:
        return "HardFault";
    case exc::mem_manage:
        return "MemManage";
    case exc::bus_fault:
        return "BusFault";
    case exc::usage_fault:
        return "UsageFault";
    case exc::svcall:
        return "SVCall";
    case exc::debug_monitor:
        return "DebugMonitor";
    case exc::pendsv:
        return "PendSV";
    case exc::systick:
        return "SysTick";
    default:
        break;
    }
    // The comparison guards the unsigned subtraction, which would wrap below 16: 21 gives "IRQ 5",
    // while 13, which has no case above, gives "exception 13".
    return number >= exc::first_interrupt ? "IRQ " + std::to_string(number - exc::first_interrupt)
                                          : "exception " + std::to_string(number);
}

// Takes a bit position, not a mask: 9 gives "PRECISERR", 1u << 9 would not.
const char* cfsr_name(unsigned bit) {
    switch (bit) {
    case cfsr::iaccviol:
        return "IACCVIOL";
    case cfsr::daccviol:
        return "DACCVIOL";
    case cfsr::munstkerr:
        return "MUNSTKERR";
    case cfsr::mstkerr:
        return "MSTKERR";
    case cfsr::mmarvalid:
        return "MMARVALID";
    case cfsr::ibuserr:
        return "IBUSERR";
    case cfsr::preciserr:
        return "PRECISERR";
    case cfsr::impreciserr:
        return "IMPRECISERR";
    case cfsr::unstkerr:
        return "UNSTKERR";
    case cfsr::stkerr:
        return "STKERR";
    case cfsr::bfarvalid:
        return "BFARVALID";
    case cfsr::undefinstr:
        return "UNDEFINSTR";
    case cfsr::invstate:
        return "INVSTATE";
    case cfsr::invpc:
        return "INVPC";
    case cfsr::nocp:
        return "NOCP";
    case cfsr::unaligned:
        return "UNALIGNED";
    case cfsr::divbyzero:
        return "DIVBYZERO";
    default:
        break;
    }
    // Positions without a case, such as 2 or 20, still yield text, so cause() can append the
    // result unchecked.
    return "a reserved bit";
}

std::string cause(const CoreFault& f) {
    switch (f.exception) {
    case FaultException::svcall:
        return "an SVC (SVCall)";
    // An escalated fault keeps its original exception here, so only a BKPT arrives as hard_fault.
    case FaultException::hard_fault:
        return "a BKPT (a debug event, HFSR.DEBUGEVT)";
    default:
        break;
    }
    // Escalation is left out; Exceptions::enter() appends it. Without a CFSR bit the parentheses
    // are dropped.
    return std::string("a ") +
           (f.exception == FaultException::mem_manage ? "MemManage fault"
                                                      : exception_name(f.exception)) +
           (f.cfsr_bit ? std::string(" (CFSR.") + cfsr_name(*f.cfsr_bit) + ")" : std::string());
}

} // namespace halcyra::emu
