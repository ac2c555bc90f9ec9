// What stops the core, named in the chip's own terms, whether a hook saw it or Unicorn
// returned with it: a fault the core takes (chip/exception.h) stops it at the instruction
// boundary where the machine takes the exception; anything else ends the run with one report
// (what, the access, the PC).
#include <algorithm>
#include <stdexcept>
#include <unicorn/unicorn.h>

#include "chip/core.h"
#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

constexpr std::uint16_t wfi = 0xBF30, wfe = 0xBF20, yield = 0xBF10;
constexpr std::uint16_t hint_wide = 0xF3AF;
constexpr std::uint32_t xpsr_thumb = 1u << 24;

void must(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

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
        return core.guarded(
            [&] { return core.on_unmapped(static_cast<int>(type), address, size); });
    }
    static void interrupt(uc_engine*, std::uint32_t number, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.on_interrupt(number); });
    }
    // A scratch page of reserved memory (store_to_reserved): a store goes nowhere, a read is
    // a precise BusFault.
    static void scratch_write(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}
    static std::uint64_t scratch_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.scratch_read(offset, size); });
        return 0;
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
    // In an IT block Unicorn runs the instruction (and the rest of the block) even once the
    // hook has stopped the core: what it changes is put back after the run (emulate), so that
    // the fault is taken with the state from before it, as on the part. The hook runs before
    // the instruction, so the state is still that when a check has raised its fault.
    const bool had_pending = pending_.has_value();
    check_instruction(at, insn);
    if (!had_pending && pending_) {
        keep_state(insn, at);
    }
}

void Core::check_instruction(std::uint32_t at, std::span<const std::uint8_t> insn) {
    if (const thumb::Lacking what = thumb::lacking(insn); what != thumb::Lacking::none) {
        // Counted up to and with it, as Unicorn counts an undefined instruction it refuses
        // itself (its block ends there).
        refund_rest_of_block(at + (thumb::wide(halfword(at)) ? 4 : 2));
        if (what == thumb::Lacking::dsp) {
            set_core_fault(undefined_instruction(at) +
                               " (ARMv7E-M DSP extension, which the Cortex-M3 does not have)",
                           at, usage_fault(cfsr::undefinstr));
        } else {
            // An instruction of the coprocessor space with no coprocessor there: NOCP.
            set_core_fault("coprocessor instruction " + encoding(at) +
                               " (coprocessor or floating point: the Cortex-M3 has no "
                               "coprocessor and no FPU)",
                           at, usage_fault(cfsr::nocp));
        }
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
                       (a.alignment == 4 ? "word" : "halfword") + "-aligned address)",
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
    if (fault_ || pending_) {
        return; // only the first thing that went wrong is taken
    }
    Fault f;
    f.what = std::move(what);
    f.address = address;
    f.size = size;
    f.write = write;
    f.pc = at;
    // The IT state it runs with, from its block (an INVSTATE fault's target is never in one).
    if (block_size_ != 0 && at >= block_address_ && at < block_address_ + block_size_) {
        const auto offset = static_cast<std::uint32_t>(at - block_address_);
        exception.itstate =
            thumb::it_state(code(static_cast<std::uint32_t>(block_address_), offset + 2), offset);
    }
    f.exception = exception;
    f.at = progress_.cycles;
    pending_ = std::move(f);
    stop_ = Stop::none;
    stop_now(Stop::exception);
}

std::optional<Fault> Core::take_pending() {
    return std::exchange(pending_, std::nullopt);
}

// The BusFault of a store that went nowhere, still waiting, as of the instruction boundary at
// `at`, where the core has stopped for something else.
std::optional<Fault> Core::take_imprecise(std::uint32_t at) {
    if (!imprecise_) {
        return std::nullopt;
    }
    Fault f = std::move(imprecise_->fault);
    f.pc = at;
    f.at = progress_.cycles;
    drop_imprecise();
    return f;
}

// The imprecise BusFault due as the core enters the block at `address`: the stop before it.
void Core::imprecise_due_at(std::uint64_t address) {
    pending_ = std::move(imprecise_->fault);
    pending_->pc = static_cast<std::uint32_t>(address);
    pending_->at = progress_.cycles;
    drop_imprecise();
    stop_before_block(address, Stop::exception);
}

void Core::drop_imprecise() {
    imprecise_.reset();
    imprecise_waits_ = false;
}

// The scratch page at `offset` into it was read: which page is found from the access's
// instruction, as the MMIO callback gives only the offset.
void Core::scratch_read(std::uint64_t offset, unsigned size) {
    for (const std::uint32_t page : scratch_pages_) {
        const std::uint32_t address = page + static_cast<std::uint32_t>(offset);
        if (instruction_behind(address, false)) {
            bus_fault_read(address, size);
            return;
        }
    }
    bus_fault_read(scratch_pages_.front() + static_cast<std::uint32_t>(offset), size);
}

void Core::keep_state(std::span<const std::uint8_t> insn, std::uint32_t at) {
    Undo undo{core_registers(), reg(UC_ARM_REG_XPSR), 0, {}};
    if (const auto access = thumb::access_of(insn, at, undo.registers); access && access->write) {
        const Region* r = region_at(access->address, access->bytes);
        if (r != nullptr && r->memory == Memory::ram) {
            undo.memory_at = access->address;
            undo.memory.resize(access->bytes);
            must(uc_mem_read(uc_.get(), access->address, undo.memory.data(), access->bytes),
                 "read memory to keep");
        }
    }
    undo_ = std::move(undo);
}

// After the run: the state a core fault raised by the check hook was raised with.
void Core::undo_past_fault() {
    if (!undo_) {
        return;
    }
    static constexpr std::array<int, 15> ids = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
        UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (reg(ids[i]) != undo_->registers[i]) {
            set_reg(ids[i], undo_->registers[i]);
        }
    }
    constexpr std::uint32_t flags = 0xF800'0000;
    set_reg(UC_ARM_REG_XPSR, (reg(UC_ARM_REG_XPSR) & ~flags) | (undo_->xpsr & flags));
    if (!undo_->memory.empty()) {
        must(uc_mem_write(uc_.get(), undo_->memory_at, undo_->memory.data(), undo_->memory.size()),
             "put memory back");
    }
    undo_.reset();
}

// Outside Unicorn's run only: what the stores left there goes.
void Core::unmap_scratch() {
    for (const std::uint32_t page : scratch_pages_) {
        must(uc_mem_unmap(uc_.get(), page, page_size), "unmap a scratch page");
    }
    scratch_pages_.clear();
}

void Core::go_on() {
    stop_ = Stop::none;
    block_size_ = 0; // the block it stopped in is over: nothing of it to refund
}

void Core::lock_up(Fault f) {
    f.at = progress_.cycles;
    fault_ = std::move(f);
    pending_.reset();
    exception_return_.reset();
    stop_ = Stop::lockup;
    const std::uint32_t locked = 0xFFFF'FFFE; // what the PC reads in lockup
    uc_reg_write(uc_.get(), UC_ARM_REG_PC, &locked);
}

// ---- A store that goes nowhere: an imprecise BusFault -----------------------------------

// A store to reserved memory is a bus error the write buffer reports after the core has gone
// on (IMPRECISERR, with BFAR not valid): the instruction completes (its base written back, the
// rest of a PUSH stored where there is memory). So the store goes to a scratch page mapped
// there, which takes writes and drops them, and is unmapped again once the fault is due; the
// core runs on to the end of the translated block, and the fault is taken as the core leaves
// it (imprecise_due): at its first instruction after it, which is the return address it
// stacks. A read of reserved memory is a precise BusFault, and so is one of a scratch page;
// but that load has completed by then (its register written, its base moved), unlike a read
// elsewhere in reserved memory, which Unicorn refuses before the instruction runs: a handler
// that returns to such a load finds the core's state after it, which is not modelled.
void Core::store_to_reserved(std::uint32_t address, unsigned size) {
    const std::uint64_t end = std::uint64_t{address} + size;
    for (std::uint64_t page = address & ~std::uint64_t{page_size - 1}; page < end;
         page += page_size) {
        const auto p = static_cast<std::uint32_t>(page);
        if (reserved(p) &&
            std::find(scratch_pages_.begin(), scratch_pages_.end(), p) == scratch_pages_.end()) {
            must(uc_mmio_map(uc_.get(), p, page_size, Hooks::scratch_read, this,
                             Hooks::scratch_write, this),
                 "map a scratch page");
            scratch_pages_.push_back(p);
        }
    }
    if (imprecise_) {
        return; // one BusFault for the stores of a block
    }
    const std::uint32_t store = fault_pc(address, true);
    Fault f;
    f.what = "write to reserved memory " + text::hex(address) +
             " (nothing is there on the part) by the instruction at " + text::hex(store) +
             ": an imprecise BusFault, taken as the core leaves the instruction's translated "
             "block";
    f.exception = core_fault(FaultException::bus, cfsr::impreciserr);
    imprecise_ = Imprecise{std::move(f), store, block_address_ + block_size_};
    imprecise_waits_ = true;
}

bool Core::imprecise_due(std::uint64_t address) const {
    return imprecise_ && (address <= imprecise_->store || address >= imprecise_->block_end);
}

// A read of reserved memory: a precise BusFault at the instruction, with BFAR valid. The
// instructions of its block before it ran; it is counted, as an instruction that faults is.
void Core::bus_fault_read(std::uint32_t address, unsigned size) {
    const std::uint32_t at = fault_pc(address, false);
    refund_rest_of_block(at + (thumb::wide(halfword(at)) ? 4 : 2));
    CoreFault bus = core_fault(FaultException::bus, cfsr::preciserr);
    bus.fault_address = address;
    set_core_fault("read of reserved memory " + text::hex(address) +
                       " (nothing is there on the part): a precise BusFault",
                   at, bus, address, size, false);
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
    if (err == UC_ERR_WRITE_UNMAPPED && imprecise_) {
        // This Unicorn stops at the first instruction after a store it left out that has a
        // code hook, or at the next translated block: there the BusFault is due; inside the
        // store's block the core runs on to its end, its rest given back to be run again.
        if (imprecise_due(at)) {
            imprecise_due_at(at);
            stopped_before_.reset(); // the PC is that instruction's already
        } else {
            refund_rest_of_block(at);
        }
        return;
    }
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
    // Counted as one instruction, as an instruction that faults is: what Unicorn translated
    // there (in ARM state) does not run.
    refund_rest_of_block(at + 2);
    set_core_fault("branch to " + text::hex(at) + " without the Thumb bit (bit 0 clear)", at,
                   usage_fault(cfsr::invstate));
    return true;
}

// Where nothing is mapped in Unicorn: a block of the part that is not modelled ends the run;
// reserved memory (nothing there on the part) is a bus error the core takes as a BusFault.
// Never handled here: the access does not happen.
bool Core::on_unmapped(int type, std::uint64_t address, int size) {
    const auto a = static_cast<std::uint32_t>(address);
    const auto bytes = static_cast<unsigned>(size);
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (fetch && invalid_state(a)) {
        return false;
    }
    const bool is_write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const PartBlock* block = unmodelled_at(a);
    if (type == UC_MEM_WRITE_PROT && region_at(a) != nullptr) {
        set_fault("write to flash (read-only without IAP): not modelled", a, bytes, true);
        return false;
    }
    if (block != nullptr) {
        set_fault(std::string(fetch      ? "instruction fetch from "
                              : is_write ? "write to "
                                         : "read of ") +
                      std::string(block->name) + ", which is not modelled",
                  a, bytes, is_write, fetch ? std::optional(a) : std::nullopt);
        return false;
    }
    if (!reserved(a)) {
        set_fault("access to protected memory", a, bytes, is_write,
                  fetch ? std::optional(a) : std::nullopt);
        return false;
    }
    if (fetch) {
        // IBUSERR, BFAR not valid (an instruction fetch): taken when the instruction would run.
        set_core_fault("instruction fetch from reserved memory " + text::hex(a) +
                           " (nothing is there on the part): a BusFault",
                       a, core_fault(FaultException::bus, cfsr::ibuserr));
        return false;
    }
    if (is_write) {
        store_to_reserved(a, bytes);
        return true; // made into the scratch page: the instruction completes
    }
    bus_fault_read(a, bytes);
    return false;
}

void Core::on_interrupt(std::uint32_t number) {
    // Unicorn reports an SVC with the PC past the instruction, a BKPT with the PC on it, and a
    // fetch it cannot make (from peripheral or system space) as a prefetch abort (3) with the
    // PC at the target; 8 (an exception return) is what its Cortex-M33 gave for a branch to
    // an EXC_RETURN value, kept for a core that would.
    const std::uint32_t here = pc();
    switch (number) {
    case 1:
        set_core_fault(undefined_instruction(here), here, usage_fault(cfsr::undefinstr));
        break;
    case 2:
        // SVCall, whose return address is the next instruction.
        set_core_fault("supervisor call (SVC #" + std::to_string(halfword(here - 2) & 0xFF) + ")",
                       here, core_fault(FaultException::svcall, std::nullopt));
        break;
    case 7:
        if (options_.debug) {
            // Halting debug is on: the core halts on it, as at a debugger's breakpoint.
            stop_now(Stop::breakpoint);
            break;
        }
        // With no debugger, a debug event the DebugMonitor does not take: HardFault.
        set_core_fault("breakpoint (BKPT #" + std::to_string(halfword(here) & 0xFF) + ")", here,
                       core_fault(FaultException::hard_fault, std::nullopt));
        break;
    case 8:
        if (handler_mode()) {
            // A branch to EXC_RETURN in Handler mode, which the machine unstacks.
            exception_return_ = here | ((reg(UC_ARM_REG_XPSR) & xpsr_thumb) != 0 ? 1 : 0);
            stop_now(Stop::exception);
            break;
        }
        [[fallthrough]];
    case 3:
        // IACCVIOL, with MMFAR not valid: an instruction access.
        set_core_fault(
            "instruction fetch from " + text::hex(here) +
                (here >= 0xE000'0000 ? ", in the system region," : ", in peripheral space,") +
                " which is execute-never" +
                (exception_return(here) && !handler_mode()
                     ? " (a branch to an exception-return value in Thread mode is an "
                       "ordinary branch)"
                     : ""),
            here, core_fault(FaultException::mem_manage, cfsr::iaccviol));
        break;
    default:
        set_fault("processor exception " + std::to_string(number) + ": not modelled", std::nullopt,
                  0, false, here);
        break;
    }
}

} // namespace halcyra::emu
