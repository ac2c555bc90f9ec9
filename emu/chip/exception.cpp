#include "chip/exception.h"

#include "halcyra/text.h"

namespace halcyra::emu {

const char* exception_name(FaultException e) {
    switch (e) {
    case FaultException::mem_manage:
        return "MemManage fault";
    case FaultException::bus:
        return "BusFault";
    case FaultException::usage:
        break;
    }
    return "UsageFault";
}

const char* cfsr_name(unsigned bit) {
    switch (bit) {
    case cfsr::iaccviol:
        return "IACCVIOL";
    case cfsr::invstate:
        return "INVSTATE";
    case cfsr::unaligned:
        return "UNALIGNED";
    case cfsr::undefinstr:
        break;
    }
    return "UNDEFINSTR";
}

unsigned handler_number(const CoreFault& f) {
    return f.escalated ? hard_fault_number : static_cast<unsigned>(f.exception);
}

// ARMv7-M: a fault whose handler is disabled escalates to HardFault; the core stacks eight
// words and runs the handler, whose vector must have its Thumb bit set, or the handler's first
// instruction faults again (in HardFault: a lockup).
std::string on_the_part(const CoreFault& f, std::uint32_t pc, std::uint32_t handler_vector) {
    const std::string handler = f.escalated ? "HardFault" : exception_name(f.exception);
    std::string text = std::string("on the part: a ") + exception_name(f.exception) + " (CFSR." +
                       cfsr_name(f.cfsr_bit) + ")" +
                       (f.escalated ? ", escalated to HardFault (HFSR.FORCED) as it is disabled "
                                      "after reset"
                                    : "") +
                       ": the core would stack eight words with the return address " +
                       text::hex(pc) + " and ";
    const std::string vector = "vector " + std::to_string(handler_number(f));
    if ((handler_vector & 1) == 0) {
        text += "fetch the " + handler + " handler from " + vector + ", " +
                text::hex(handler_vector) + ", without the Thumb bit: " +
                (f.escalated ? "a fault in HardFault, a lockup" : "a fault again");
    } else {
        text += "run the " + handler + " handler at " + text::hex(handler_vector & ~1u) + " (" +
                vector + ")";
    }
    return text + "; halcyra-emu takes no exceptions and ends the run here";
}

} // namespace halcyra::emu
