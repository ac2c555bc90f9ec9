// What stops the core, named: every fault ends the run with one report (what, the access, the
// PC), in the chip's own terms, whether a hook saw it or Unicorn returned with it.
#include <unicorn/unicorn.h>

#include "chip/core.h"
#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

constexpr std::uint16_t wfi = 0xBF30, wfe = 0xBF20, yield = 0xBF10;
constexpr std::uint16_t hint_wide = 0xF3AF;
constexpr std::uint32_t xpsr_thumb = 1u << 24;

// EXC_RETURN, 0xFFFFFFF1, 0xFFFFFFF9 or 0xFFFFFFFD, as a branch leaves it (bit 0 taken for
// the Thumb bit): an exception return in Handler mode, an ordinary branch in Thread mode.
bool exception_return(std::uint32_t target) {
    return target >= 0xFFFF'FFF0;
}

bool peripheral_space(std::uint32_t address) {
    return (address >= 0x4000'0000 && address < 0x6000'0000) || address >= 0xE000'0000;
}

} // namespace

struct Core::Hooks {
    static bool unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.on_unmapped(static_cast<int>(type), address, size); });
        return false;
    }
    static void interrupt(uc_engine*, std::uint32_t number, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.on_interrupt(number); });
    }
    static void lacking(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.on_lacking(static_cast<std::uint32_t>(address)); });
    }
};

void Core::add_fault_hooks() {
    add_hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(Hooks::unmapped),
             this);
    add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this);
}

// ---- Instructions the core lacks --------------------------------------------------------

// The model runs some DSP instructions and stops at VFP its own way; the part has neither. So a
// code hook stops the core before each one found as a block is counted, the rest run before it.
void Core::retranslate_with_stop(const Retranslation& r) {
    if (lacking_stops_.insert(r.stop_at).second) {
        add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::lacking), this, r.stop_at, r.stop_at);
    }
    retranslate(r.begin, r.end);
}

void Core::on_lacking(std::uint32_t at) {
    if (stop_ != Stop::none) {
        return; // a stop before it (a debugger's): it has not run
    }
    const thumb::Lacking what = thumb::lacking(code(at, 4));
    if (what == thumb::Lacking::none) {
        return; // the code there changed since (a debugger wrote it)
    }
    // Counted up to and with it, as Unicorn counts an undefined instruction it refuses itself
    // (its block ends there).
    refund_rest_of_block(at + (thumb::wide(halfword(at)) ? 4 : 2));
    set_fault(undefined_instruction(at) +
                  (what == thumb::Lacking::dsp
                       ? " (ARMv7E-M DSP extension, which the Cortex-M3 does not have)"
                       : " (coprocessor or floating point: the Cortex-M3 has no coprocessor and "
                         "no FPU)"),
              std::nullopt, 0, false, at);
}

std::string Core::undefined_instruction(std::uint32_t at) const {
    const std::uint16_t first = halfword(at);
    std::string text = "undefined instruction 0x" + text::hex(first).substr(6);
    if (thumb::wide(first)) {
        text += " " + text::hex(halfword(at + 2)).substr(6);
    }
    return text;
}

void Core::set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                     bool write, std::optional<std::uint32_t> at) {
    if (fault_) {
        return; // only the first thing that went wrong is reported
    }
    Fault f;
    f.what = std::move(what);
    f.address = address;
    f.size = size;
    f.write = write;
    f.pc = at ? *at : fault_pc(address, write);
    f.at = progress_.cycles;
    fault_ = std::move(f);
    stop_ = Stop::none;
    stop_now(Stop::fault);
}

// The instruction behind a faulting access: without a debugger Unicorn's PC is the block's
// start, so the access is found among its loads and stores from the registers as they are.
std::uint32_t Core::fault_pc(std::optional<std::uint32_t> address, bool write) const {
    if (options_.debug || !address || block_size_ == 0) {
        return pc();
    }
    const thumb::Registers regs = core_registers();
    std::optional<std::uint32_t> first_match;
    unsigned peripheral = 0;
    for (std::uint32_t at = static_cast<std::uint32_t>(block_address_);
         at < block_address_ + block_size_;) {
        const std::span<const std::uint8_t> insn = code(at, 4);
        const std::optional<thumb::Access> a = thumb::access_of(insn, at, regs);
        const bool hit =
            a && a->write == write && *address >= a->address && *address - a->address < a->bytes;
        if (a && peripheral_space(a->address) && ++peripheral == block_accesses_ && hit) {
            return at;
        }
        if (hit && !first_match) {
            first_match = at;
        }
        at += thumb::wide(halfword(at)) ? 4 : 2;
    }
    return first_match ? *first_match : static_cast<std::uint32_t>(block_address_);
}

// The core went to sleep: with interrupts masked it never wakes (a halt); with them enabled
// only an interrupt could wake it, and none is modelled.
void Core::take_sleep(std::uint32_t at, bool event) {
    const char* insn = event ? "WFE" : "WFI";
    if ((reg(UC_ARM_REG_PRIMASK) & 1) != 0) {
        set_fault(std::string("core halted with interrupts off (") + insn + " with PRIMASK set" +
                      (event ? " and no event pending)" : ")"),
                  std::nullopt, 0, false, at);
        stop_ = Stop::halted;
        return;
    }
    set_fault(std::string(insn) + " with interrupts enabled: no interrupt source is modelled, the "
                                  "core would sleep for ever",
              std::nullopt, 0, false, at);
}

// After YIELD or WFE this Unicorn stops with UC_ERR_INSN_INVALID and the PC past them. YIELD
// does nothing; WFE takes a pending event and goes on, or sleeps as WFI does.
bool Core::resume_after_hint(std::uint32_t at) {
    if (resumed_after_hint_ && *resumed_after_hint_ == at) {
        return false; // the core did not move: the instruction at the PC is undefined
    }
    std::uint32_t hint = 0;
    std::uint32_t from = 0;
    if (halfword(at - 2) == wfe || halfword(at - 2) == yield) {
        hint = halfword(at - 2);
        from = at - 2;
    } else if (halfword(at - 4) == hint_wide &&
               (halfword(at - 2) == 0x8002 || halfword(at - 2) == 0x8001)) {
        hint = halfword(at - 2) == 0x8002 ? wfe : yield;
        from = at - 4;
    } else {
        return false;
    }
    if (hint == wfe && !event_register_) {
        take_sleep(from, true);
        return true;
    }
    event_register_ = hint == wfe ? false : event_register_;
    resumed_after_hint_ = at;
    return true;
}

bool Core::sleep_instruction(std::uint32_t at) {
    if (halfword(at - 2) == wfi) {
        take_sleep(at - 2, false);
        return true;
    }
    if (halfword(at - 4) == hint_wide && halfword(at - 2) == 0x8003) {
        take_sleep(at - 4, false);
        return true;
    }
    return false;
}

void Core::after_emulation(int err) {
    if (stop_ != Stop::none) {
        return; // a hook stopped it, and said why
    }
    const std::uint32_t at = pc();
    if (err == UC_ERR_INSN_INVALID) {
        if (invalid_state(at)) {
            return;
        }
        if (resume_after_hint(at)) {
            return;
        }
        set_fault(undefined_instruction(at), std::nullopt, 0, false, at);
    } else if (err != UC_ERR_OK) {
        set_fault(std::string("emulation error: ") + uc_strerror(static_cast<uc_err>(err)),
                  std::nullopt, 0, false, at);
    } else if (!sleep_instruction(at)) {
        set_fault("emulation stopped for no known reason", std::nullopt, 0, false, at);
    }
}

// A branch that left the Thumb bit clear: the core takes an INVSTATE UsageFault at the next
// instruction, whatever lies at its address.
bool Core::invalid_state(std::uint32_t at) {
    if ((reg(UC_ARM_REG_XPSR) & xpsr_thumb) != 0) {
        return false;
    }
    set_fault("branch to " + text::hex(at) +
                  " without the Thumb bit (bit 0 clear): the core takes an INVSTATE UsageFault, "
                  "which is disabled after reset and so escalates to HardFault",
              std::nullopt, 0, false, at);
    return true;
}

void Core::on_unmapped(int type, std::uint64_t address, int size) {
    const auto a = static_cast<std::uint32_t>(address);
    if ((type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) && invalid_state(a)) {
        return;
    }
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        set_fault("read of unmapped memory", a, static_cast<unsigned>(size), false);
        break;
    case UC_MEM_WRITE_UNMAPPED:
        set_fault("write to unmapped memory", a, static_cast<unsigned>(size), true);
        break;
    case UC_MEM_WRITE_PROT:
        set_fault("write to flash (read-only without IAP)", a, static_cast<unsigned>(size), true);
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        set_fault(type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch from unmapped memory"
                                                : "instruction fetch from non-executable memory",
                  a, static_cast<unsigned>(size), false, a);
        break;
    default:
        set_fault("access to protected memory", a, static_cast<unsigned>(size),
                  type != UC_MEM_READ_PROT);
        break;
    }
}

void Core::on_interrupt(std::uint32_t number) {
    // Unicorn reports an SVC with the PC past the instruction, a BKPT with the PC on it, and a
    // fetch it cannot make (from peripheral or system space) as a prefetch abort (3) with the
    // PC at the target; 8 (an exception return) is what its Cortex-M33 gave for a branch to
    // an EXC_RETURN value, kept for a core that would.
    const std::uint32_t here = pc();
    const std::string not_taken = ": exceptions are not taken into the firmware's handlers";
    switch (number) {
    case 1:
        set_fault("undefined instruction 0x" + text::hex(halfword(here)).substr(6), std::nullopt, 0,
                  false, here);
        break;
    case 2:
        set_fault("supervisor call (SVC #" + std::to_string(halfword(here - 2) & 0xFF) + ")" +
                      not_taken,
                  std::nullopt, 0, false, here - 2);
        break;
    case 7:
        set_fault("breakpoint (BKPT #" + std::to_string(halfword(here) & 0xFF) + ")" + not_taken,
                  std::nullopt, 0, false, here);
        break;
    case 3:
    case 8:
        set_fault("instruction fetch from " + text::hex(here) +
                      (here >= 0xE000'0000 ? ", in the system region," : ", in peripheral space,") +
                      " which is execute-never: a MemManage fault, which is disabled after "
                      "reset and so escalates to HardFault" +
                      (exception_return(here) ? " (a branch to an exception-return value in "
                                                "Thread mode is an ordinary branch)"
                                              : ""),
                  here, 0, false, here);
        break;
    default:
        set_fault("processor exception " + std::to_string(number) + not_taken, std::nullopt, 0,
                  false, here);
        break;
    }
}

} // namespace halcyra::emu
