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

// Whether an access goes through the bus (a peripheral, or a bit-band alias), which counts it.
bool on_the_bus(std::uint32_t address) {
    const Region* r = region_at(address);
    return r != nullptr && (r->memory == Memory::peripheral || r->memory == Memory::bitband);
}

CoreFault usage_fault(unsigned bit) {
    return core_fault(FaultException::usage, bit);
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
    static void check(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.on_check(static_cast<std::uint32_t>(address)); });
    }
};

void Core::add_fault_hooks() {
    add_hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(Hooks::unmapped),
             this);
    add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::interrupt), this);
}

// ---- What the core checks before an instruction --------------------------------------------

// The model runs some DSP instructions and stops at VFP its own way, and it neither checks the
// alignment LDRD and its kin need nor keeps SP's bits 1:0 clear; the part does all of these.
// So a code hook runs before each such instruction found as a block is counted.
void Core::retranslate_with_checks(const Retranslation& r) {
    for (const std::uint32_t at : r.checks) {
        if (checks_.insert(at).second) {
            add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::check), this, at, at);
        }
    }
    retranslate(r.begin, r.end);
}

// Before the instruction at `at` runs (inside an IT block too: Unicorn calls the hook only when
// the instruction's condition passes). The code there may have changed since (a debugger
// wrote it): what is checked is what is there now.
void Core::on_check(std::uint32_t at) {
    if (stop_ != Stop::none) {
        return; // a stop before it (a debugger's): it has not run
    }
    const std::span<const std::uint8_t> insn = code(at, 4);
    if (const thumb::Lacking what = thumb::lacking(insn); what != thumb::Lacking::none) {
        // Counted up to and with it, as Unicorn counts an undefined instruction it refuses
        // itself (its block ends there).
        refund_rest_of_block(at + (thumb::wide(halfword(at)) ? 4 : 2));
        set_core_fault(undefined_instruction(at) +
                           (what == thumb::Lacking::dsp
                                ? " (ARMv7E-M DSP extension, which the Cortex-M3 does not have)"
                                : " (coprocessor or floating point: the Cortex-M3 has no "
                                  "coprocessor and no FPU)"),
                       at, usage_fault(cfsr::undefinstr));
        return;
    }
    if (const std::optional<thumb::Aligned> a = thumb::aligned_access(insn)) {
        check_alignment(at, insn, *a);
        return;
    }
    if (const thumb::SpWrite how = thumb::sp_write(insn); how != thumb::SpWrite::none) {
        check_sp_write(at, insn, how);
    }
}

// The base alone decides: the instruction's offset is a multiple of what it needs.
void Core::check_alignment(std::uint32_t at, std::span<const std::uint8_t> insn,
                           const thumb::Aligned& a) {
    if ((reg(UC_ARM_REG_R0 + static_cast<int>(a.base)) & (a.alignment - 1)) == 0) {
        return;
    }
    const std::optional<thumb::Access> access = thumb::access_of(insn, at, core_registers());
    refund_rest_of_block(at +
                         static_cast<std::uint32_t>(
                             insn.size() >= 4 && thumb::wide(thumb::halfword(insn, 0)) ? 4 : 2));
    set_core_fault(std::string("unaligned ") + a.mnemonic + " (it needs a " +
                       (a.alignment == 4 ? "word" : "halfword") +
                       "-aligned address): the core takes an UNALIGNED UsageFault, which is "
                       "disabled after reset and so escalates to HardFault",
                   at, usage_fault(cfsr::unaligned),
                   access ? std::optional(access->address) : std::nullopt,
                   access ? access->bytes : 0, access && access->write);
}

// SP's bits 1:0 always read 0 on the part; a write that would set them is refused before it
// is made, so that no PUSH or POP can meet an unaligned SP.
void Core::check_sp_write(std::uint32_t at, std::span<const std::uint8_t> insn,
                          thumb::SpWrite how) {
    const thumb::Registers regs = core_registers();
    std::optional<std::uint32_t> value;
    std::string how_text;
    switch (how) {
    case thumb::SpWrite::value:
        value = thumb::sp_value(insn, at, regs);
        break;
    case thumb::SpWrite::loaded:
        if (const auto a = thumb::access_of(insn, at, regs)) {
            if (const std::span<const std::uint8_t> word = code(a->address, 4); !word.empty()) {
                value = thumb::halfword(word, 0) | std::uint32_t{thumb::halfword(word, 2)} << 16;
            } else {
                how_text = "loads SP from " + text::hex(a->address) +
                           ", which is not memory: not modelled";
            }
        }
        break;
    case thumb::SpWrite::misaligning:
        how_text = "moves SP by an offset that is not a multiple of 4: SP's bits 1:0 always "
                   "read 0 on the part, and a write that sets them is not modelled";
        break;
    default:
        how_text = "writes SP where ARMv7-M makes that UNPREDICTABLE: not modelled";
        break;
    }
    if (value && (*value & 3) == 0) {
        return;
    }
    if (value) {
        how_text = "writes SP as " + text::hex(*value) +
                   ": SP's bits 1:0 always read 0 on the part, and a write that sets them is "
                   "not modelled";
    }
    refund_rest_of_block(at + (thumb::wide(halfword(at)) ? 4 : 2));
    set_fault("instruction " + encoding(at) + " " + how_text, std::nullopt, 0, false, at);
}

std::string Core::encoding(std::uint32_t at) const {
    const std::uint16_t first = halfword(at);
    std::string text = "0x" + text::hex(first).substr(6);
    if (thumb::wide(first)) {
        text += " " + text::hex(halfword(at + 2)).substr(6);
    }
    return text;
}

std::string Core::undefined_instruction(std::uint32_t at) const {
    return "undefined instruction " + encoding(at);
}

void Core::set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                     bool write, std::optional<std::uint32_t> at,
                     std::optional<std::uint32_t> alias) {
    Fault f;
    f.what = std::move(what);
    f.address = address;
    f.alias = alias;
    f.size = size;
    f.write = write;
    f.pc = at ? *at : 0;
    raise(std::move(f), !at);
}

void Core::set_core_fault(std::string what, std::uint32_t at, CoreFault exception,
                          std::optional<std::uint32_t> address, unsigned size, bool write) {
    Fault f;
    f.what = std::move(what);
    f.address = address;
    f.size = size;
    f.write = write;
    f.pc = at;
    // The IT state it ran with, from its block (an INVSTATE fault's target is never in one).
    if (block_size_ != 0 && at >= block_address_ && at < block_address_ + block_size_) {
        const auto offset = static_cast<std::uint32_t>(at - block_address_);
        exception.itstate =
            thumb::it_state(code(static_cast<std::uint32_t>(block_address_), offset + 2), offset);
    }
    const std::span<const std::uint8_t> vector = code(4 * handler_number(exception), 4);
    f.next =
        on_the_part(exception, at,
                    thumb::halfword(vector, 0) | std::uint32_t{thumb::halfword(vector, 2)} << 16);
    f.exception = exception;
    raise(std::move(f), false);
}

void Core::raise(Fault f, bool find_pc) {
    if (fault_) {
        return; // only the first thing that went wrong is reported
    }
    if (find_pc) {
        f.pc = f.address ? fault_pc(f.alias.value_or(*f.address), f.write) : pc();
    }
    f.at = progress_.cycles;
    fault_ = std::move(f);
    stop_ = Stop::none;
    stop_now(Stop::fault);
}

std::uint32_t Core::fault_pc(std::uint32_t address, bool write) const {
    if (options_.debug || block_size_ == 0) {
        return pc();
    }
    return instruction_behind(address, write).value_or(static_cast<std::uint32_t>(block_address_));
}

// The instruction behind an access: without a debugger Unicorn's PC is the block's start, so
// the access is found among its loads and stores from the registers as they are. Those the bus
// counted (peripherals and bit-band aliases) are told apart by their count.
std::optional<std::uint32_t> Core::instruction_behind(std::uint32_t address, bool write) const {
    if (options_.debug || block_size_ == 0) {
        return pc();
    }
    const thumb::Registers regs = core_registers();
    std::optional<std::uint32_t> first_match;
    unsigned counted = 0;
    for (std::uint32_t at = static_cast<std::uint32_t>(block_address_);
         at < block_address_ + block_size_;) {
        const std::span<const std::uint8_t> insn = code(at, 4);
        const std::optional<thumb::Access> a = thumb::access_of(insn, at, regs);
        const bool hit =
            a && a->write == write && address >= a->address && address - a->address < a->bytes;
        if (a && on_the_bus(a->address) && ++counted == block_accesses_ && hit) {
            return at;
        }
        if (hit && !first_match) {
            first_match = at;
        }
        at += thumb::wide(halfword(at)) ? 4 : 2;
    }
    return first_match;
}

std::optional<Core::Unaligned> Core::unaligned_access(std::uint32_t address, bool write) const {
    const std::optional<std::uint32_t> at = instruction_behind(address, write);
    if (!at) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> insn = code(*at, 4);
    const std::optional<thumb::Access> a = thumb::access_of(insn, *at, core_registers());
    // One register's access (the wider ones are checked before they run: aligned_access).
    if (!a || a->bytes > 4 || (a->address & (a->bytes - 1)) == 0 || thumb::aligned_access(insn)) {
        return std::nullopt;
    }
    return Unaligned{*at, *a};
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
        set_core_fault(undefined_instruction(at), at, usage_fault(cfsr::undefinstr));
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
    set_core_fault("branch to " + text::hex(at) +
                       " without the Thumb bit (bit 0 clear): the core takes an INVSTATE "
                       "UsageFault, which is disabled after reset and so escalates to HardFault",
                   at, usage_fault(cfsr::invstate));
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
        set_core_fault(undefined_instruction(here), here, usage_fault(cfsr::undefinstr));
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
        // IACCVIOL, with MMFAR not valid: an instruction access.
        set_core_fault(
            "instruction fetch from " + text::hex(here) +
                (here >= 0xE000'0000 ? ", in the system region," : ", in peripheral space,") +
                " which is execute-never: a MemManage fault, which is disabled after reset and "
                "so escalates to HardFault" +
                (exception_return(here) ? " (a branch to an exception-return value in Thread "
                                          "mode is an ordinary branch)"
                                        : ""),
            here, core_fault(FaultException::mem_manage, cfsr::iaccviol), here);
        break;
    default:
        set_fault("processor exception " + std::to_string(number) + not_taken, std::nullopt, 0,
                  false, here);
        break;
    }
}

} // namespace halcyra::emu
