#include "chip/exceptions.h"

#include <algorithm>
#include <array>
#include <unicorn/unicorn.h>

#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

using R = Scb::Register;

constexpr std::uint32_t xpsr_flags = 0xF800'0000u; // N, Z, C, V, Q
constexpr std::uint32_t xpsr_thumb = 1u << 24;
constexpr std::uint32_t xpsr_stack_aligned = 1u << 9; // in the stacked xPSR only
constexpr std::uint32_t ipsr_mask = 0x1FF;
constexpr std::uint32_t control_spsel = 1u << 1, control_npriv = 1u << 0;
constexpr std::uint32_t return_to_handler = 0xFFFF'FFF1, return_to_msp = 0xFFFF'FFF9,
                        return_to_psp = 0xFFFF'FFFD;

// The fixed priorities, and 0 for every configurable exception (SHPR reads 0).
int priority(unsigned number) {
    return number == exc::nmi ? -2 : number == exc::hard_fault ? -1 : 0;
}

// ITSTATE's place in the xPSR: IT[1:0] at bits 26:25, IT[7:2] at bits 15:10.
std::uint32_t it_bits(std::uint8_t it) {
    return (it & 3u) << 25 | (static_cast<std::uint32_t>(it) >> 2) << 10;
}

// SHCSR's active and pending bit of an exception (HardFault and NMI have none).
std::uint32_t active_bit(unsigned number) {
    switch (number) {
    case exc::mem_manage:
        return Scb::memfaultact;
    case exc::bus_fault:
        return Scb::busfaultact;
    case exc::usage_fault:
        return Scb::usgfaultact;
    case exc::svcall:
        return Scb::svcallact;
    default:
        break;
    }
    return 0;
}

std::uint32_t pended_bit(unsigned number) {
    switch (number) {
    case exc::mem_manage:
        return Scb::memfaultpended;
    case exc::bus_fault:
        return Scb::busfaultpended;
    case exc::usage_fault:
        return Scb::usgfaultpended;
    case exc::svcall:
        return Scb::svcallpended;
    default:
        break;
    }
    return 0;
}

} // namespace

void Exceptions::reset() {
    active_.clear();
    entered_for_.clear();
    pended_.clear();
    thumbless_entry_.reset();
}

// An imprecise BusFault still waiting comes before what stopped the core: taken at this
// boundary, its handler runs, and the instruction the core stopped at (one that faults, which
// has not run) runs again once a handler returns to it. Where the core's priority keeps it
// pending, the core takes what stopped it. An SVC has run by then: one that comes with such a
// BusFault is not modelled.
void Exceptions::take() {
    if (const std::optional<std::uint32_t> back = core_.take_exception_return()) {
        if (std::optional<Fault> waiting = core_.take_imprecise(core_.pc())) {
            not_modelled("an exception return while the BusFault of an earlier store to "
                         "reserved memory is still due: not modelled");
        } else {
            return_from(*back);
        }
    } else if (std::optional<Fault> raised = core_.take_pending()) {
        if (std::optional<Fault> waiting = core_.take_imprecise(raised->pc)) {
            if (raised->exception && raised->exception->exception == FaultException::svcall) {
                not_modelled("an SVC while the BusFault of an earlier store to reserved memory "
                             "is still due: not modelled");
                return;
            }
            const std::size_t depth = active_.size();
            enter(std::move(*waiting));
            if (active_.size() > depth || final_stop(core_.stop())) {
                raised.reset();
            }
        }
        if (raised) {
            enter(std::move(*raised));
        }
    }
    if (core_.stop() == Stop::exception || core_.stop() == Stop::none) {
        core_.go_on();
    }
}

int Exceptions::execution_priority() const {
    int p = 256; // Thread mode, nothing boosting it
    for (const unsigned n : active_) {
        p = std::min(p, priority(n));
    }
    if ((core_.reg(UC_ARM_REG_PRIMASK) & 1) != 0) {
        p = std::min(p, 0);
    }
    if ((core_.reg(UC_ARM_REG_FAULTMASK) & 1) != 0) {
        p = std::min(p, -1);
    }
    // The part implements five bits of priority, 7:3.
    if (const std::uint32_t basepri = core_.reg(UC_ARM_REG_BASEPRI) & 0xF8; basepri != 0) {
        p = std::min(p, static_cast<int>(basepri));
    }
    return p;
}

void Exceptions::not_modelled(const std::string& what) {
    core_.set_fault(what, std::nullopt, 0, false, core_.pc());
}

void Exceptions::publish_state() {
    std::uint32_t state = 0;
    for (const unsigned n : active_) {
        state |= active_bit(n);
    }
    for (const Pended& p : pended_) {
        state |= pended_bit(p.number);
    }
    scb().set_exception_state(state);
}

// ---- Entry ----------------------------------------------------------------------------------

void Exceptions::enter(Fault fault) {
    CoreFault& c = *fault.exception;
    if (thumbless_entry_ && c.cfsr_bit == cfsr::invstate && fault.pc == *thumbless_entry_) {
        fault.what = "the " + exception_name(thumbless_number_) + " handler's vector (vector " +
                     std::to_string(thumbless_number_) + ", " + text::hex(fault.pc) +
                     ") without the Thumb bit (bit 0 clear)";
    }
    thumbless_entry_.reset();
    if ((core_.reg(UC_ARM_REG_CONTROL) & control_npriv) != 0 && active_.empty()) {
        not_modelled(fault.what + ", in unprivileged Thread mode (CONTROL.nPRIV set): an "
                                  "exception from there is not modelled");
        return;
    }
    const int now = execution_priority();
    const auto raised = static_cast<unsigned>(c.exception);
    unsigned number = raised;
    if (c.cfsr_bit == cfsr::impreciserr) {
        // Asynchronous: BusFault's handler, or HardFault's where it is disabled, as soon as
        // the core's priority lets it preempt; until then it waits, and never locks up.
        c.escalated = !scb().enabled(exc::bus_fault);
        number = c.escalated ? exc::hard_fault : exc::bus_fault;
        if (priority(number) >= now) {
            int handlers = 256; // the priority of the handlers active, without the masks
            for (const unsigned n : active_) {
                handlers = std::min(handlers, priority(n));
            }
            if (priority(number) < handlers) {
                not_modelled(fault.what + "; PRIMASK, FAULTMASK or BASEPRI keeps it pending, "
                                          "which is not modelled");
                return;
            }
            scb().set_status(R::CFSR, 1u << cfsr::impreciserr);
            if (std::none_of(pended_.begin(), pended_.end(),
                             [&](const Pended& p) { return p.number == number; })) {
                pended_.push_back({number, std::move(fault)});
            }
            publish_state();
            return;
        }
    } else if (number != exc::hard_fault) {
        // Synchronous: its own handler where enabled and the core's priority lets it
        // preempt, else HardFault's.
        const bool enabled = number == exc::svcall || scb().enabled(number);
        c.escalated = !enabled || now <= priority(number);
        number = c.escalated ? exc::hard_fault : number;
    }
    if (now <= priority(exc::hard_fault)) {
        lock_up(fault);
        return;
    }

    // What the fault leaves in the SCB for its handler.
    if (c.cfsr_bit) {
        std::uint32_t bits = 1u << *c.cfsr_bit;
        if (c.fault_address) {
            const bool bus = c.exception == FaultException::bus;
            bits |= 1u << (bus ? cfsr::bfarvalid : cfsr::mmarvalid);
            scb().set_address(bus ? R::BFAR : R::MMFAR, *c.fault_address);
        }
        scb().set_status(R::CFSR, bits);
    }
    if (c.escalated) {
        scb().set_status(R::HFSR, 1u << hfsr::forced);
    }
    if (c.exception == FaultException::hard_fault) {
        scb().set_status(R::HFSR, 1u << hfsr::debugevt);
        scb().set_status(R::DFSR, 1u << dfsr::bkpt);
    }

    const std::optional<Frame> frame = push_frame(fault.pc, c.itstate);
    if (!frame) {
        return;
    }
    std::string described = emu::cause(c);
    if (c.escalated) {
        described += ", escalated (HFSR.FORCED)";
    }
    std::string stacking;
    if (frame->failed > 0) {
        // The derived BusFault of the stacking (STKERR): part of the same entry where it goes
        // to the same handler (BusFault's own, or HardFault's where BusFault is disabled);
        // else it waits for this handler's return; or, disabled, it escalates to HardFault,
        // which comes first and leaves this exception waiting.
        scb().set_status(R::CFSR, 1u << cfsr::stkerr);
        const bool bus_enabled = scb().enabled(exc::bus_fault);
        Fault derived;
        derived.what = "stacking at " + text::hex(frame->address) + " faulted";
        derived.exception = core_fault(FaultException::bus, cfsr::stkerr);
        if (number == exc::bus_fault || (number == exc::hard_fault && !bus_enabled)) {
            scb().set_status(R::HFSR, number == exc::hard_fault ? 1u << hfsr::forced : 0);
        } else if (bus_enabled) {
            pended_.push_back({exc::bus_fault, std::move(derived)});
            stacking = "a BusFault left pending";
        } else {
            pended_.push_back({number, fault});
            stacking = "a BusFault escalated to HardFault (HFSR.FORCED), taken first, " +
                       exception_name(number) + " left pending";
            number = exc::hard_fault;
            scb().set_status(R::HFSR, 1u << hfsr::forced);
        }
    }
    const bool thread = active_.empty();
    const bool on_psp = thread && (core_.reg(UC_ARM_REG_CONTROL) & control_spsel) != 0;
    const std::uint32_t vector = run_handler(number, !thread  ? return_to_handler
                                                     : on_psp ? return_to_psp
                                                              : return_to_msp);
    entered_for_.back() = fault.what + " at PC " + text::hex(fault.pc);
    ExceptionEntry entry;
    entry.number = number;
    entry.cause = std::move(described);
    entry.what = std::move(fault.what);
    entry.pc = fault.pc;
    entry.handler = vector;
    entry.frame = frame->address;
    entry.stacking_failed = frame->failed;
    entry.stacking = std::move(stacking);
    entry.at = progress_.cycles;
    events_.exception_entry(entry);
}

// The frame on the stack in use (PSP in Thread mode with CONTROL.SPSEL set, else MSP), lowest
// address first: R0, R1, R2, R3, R12, LR, the return address, xPSR. With CCR.STKALIGN set it
// starts 8-byte aligned, and bit 9 of the stacked xPSR says whether a word was skipped for it.
// A word the part has no memory for (reserved: the SP run off the bottom of SRAM) goes
// nowhere, a BusFault of the stacking (STKERR); the others are written.
std::optional<Exceptions::Frame> Exceptions::push_frame(std::uint32_t return_address,
                                                        std::uint8_t itstate) {
    const bool thread = active_.empty();
    const bool on_psp = thread && (core_.reg(UC_ARM_REG_CONTROL) & control_spsel) != 0;
    const std::uint32_t sp = core_.reg(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    std::uint32_t frame = sp - 32;
    const bool padded = (scb().ccr() & Scb::stkalign) != 0 && (frame & 4) != 0;
    frame -= padded ? 4 : 0;
    const std::uint32_t xpsr = core_.reg(UC_ARM_REG_XPSR);
    const std::array<std::uint32_t, 8> words = {
        core_.reg(UC_ARM_REG_R0),
        core_.reg(UC_ARM_REG_R1),
        core_.reg(UC_ARM_REG_R2),
        core_.reg(UC_ARM_REG_R3),
        core_.reg(UC_ARM_REG_R12),
        core_.reg(UC_ARM_REG_LR),
        return_address & ~1u,
        (xpsr & (xpsr_flags | xpsr_thumb | ipsr_mask)) | it_bits(itstate) |
            (padded ? xpsr_stack_aligned : 0),
    };
    unsigned failed = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t at = frame + 4 * static_cast<std::uint32_t>(i);
        const Region* r = region_at(at, 4);
        if (r != nullptr && r->memory == Memory::ram) {
            core_.store_ram(at, words[i], 4);
        } else if (reserved(at) && reserved(at + 3)) {
            ++failed;
        } else {
            const PartBlock* b = unmodelled_at(at);
            not_modelled("exception entry stacking its frame at " + text::hex(frame) + " into " +
                         (r != nullptr   ? std::string(r->name)
                          : b != nullptr ? std::string(b->name)
                                         : std::string("memory the part has")) +
                         " (SP " + text::hex(sp) + "): not modelled");
            return std::nullopt;
        }
    }
    core_.set_reg(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame);
    return Frame{frame, failed};
}

// Handler mode on the MSP: CONTROL.SPSEL cleared (in Thread mode, where it swaps the stack),
// IPSR the exception's number, the IT state cleared, LR = EXC_RETURN, and the PC from the
// vector table (at 0: VTOR is not modelled), bit 0 the Thumb bit, as the core loads it.
std::uint32_t Exceptions::run_handler(unsigned number, std::uint32_t exc_return) {
    if (active_.empty()) {
        core_.set_reg(UC_ARM_REG_CONTROL, core_.reg(UC_ARM_REG_CONTROL) & ~control_spsel);
    }
    core_.set_reg(UC_ARM_REG_XPSR, (core_.reg(UC_ARM_REG_XPSR) & xpsr_flags) | xpsr_thumb | number);
    core_.set_reg(UC_ARM_REG_LR, exc_return);
    const std::span<const std::uint8_t> word = core_.code(4 * number, 4);
    const std::uint32_t vector = thumb::halfword(word, 0) | std::uint32_t{thumb::halfword(word, 2)}
                                                                << 16;
    core_.set_reg(UC_ARM_REG_PC, vector);
    core_.state_changed();
    active_.push_back(number);
    entered_for_.emplace_back();
    publish_state();
    if ((vector & 1) == 0) {
        thumbless_entry_ = vector;
        thumbless_number_ = number;
    }
    return vector;
}

// Where the core's priority is that of HardFault (in the HardFault or NMI handler, or with
// FAULTMASK set), a fault cannot be taken: the core locks up. It stops fetching, and its PC
// reads 0xFFFFFFFE; here the run ends.
void Exceptions::lock_up(const Fault& fault) {
    std::string where = " with FAULTMASK set";
    for (std::size_t i = active_.size(); i-- > 0;) {
        if (priority(active_[i]) < 0) {
            where = " in the " + exception_name(active_[i]) + " handler (entered for " +
                    entered_for_[i] + ")";
            break;
        }
    }
    Fault f = fault;
    f.what = "core locked up (its PC reads 0xFFFFFFFE from now on): " + cause(*fault.exception) +
             where + ", where no fault can be taken: " + fault.what;
    core_.lock_up(std::move(f));
}

// ---- Return ---------------------------------------------------------------------------------

void Exceptions::return_from(std::uint32_t exc_return) {
    const std::string value = "EXC_RETURN " + text::hex(exc_return);
    const std::uint32_t kind = exc_return & 0xF;
    if (active_.empty() || (exc_return | 0xF) != 0xFFFF'FFFF ||
        (kind != 0x1 && kind != 0x9 && kind != 0xD)) {
        not_modelled("exception return with " + value +
                     ", not one the architecture defines: the part takes an INVPC UsageFault, "
                     "which is not modelled");
        return;
    }
    const bool to_handler = exc_return == return_to_handler;
    if (to_handler && active_.size() < 2) {
        not_modelled("exception return with " + value +
                     " to Handler mode with no other exception active: the part takes an INVPC "
                     "UsageFault, which is not modelled");
        return;
    }
    if (!to_handler && active_.size() > 1 && (scb().ccr() & Scb::nonbasethrdena) == 0) {
        not_modelled("exception return with " + value +
                     " to Thread mode while another exception is active (CCR.NONBASETHRDENA "
                     "clear): the part takes an INVPC UsageFault, which is not modelled");
        return;
    }
    const unsigned returning = active_.back();
    const bool use_psp = exc_return == return_to_psp;
    const std::uint32_t frame = core_.reg(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const std::span<const std::uint8_t> bytes = core_.code(frame, 32);
    if (bytes.size() != 32) {
        not_modelled("exception return with " + value + " from a frame at " + text::hex(frame) +
                     ", which is not memory: the part takes a BusFault (UNSTKERR), which is not "
                     "modelled");
        return;
    }
    std::array<std::uint32_t, 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = thumb::halfword(bytes, 4 * i) | std::uint32_t{thumb::halfword(bytes, 4 * i + 2)}
                                                       << 16;
    }
    const std::uint32_t xpsr = words[7];
    if (((xpsr & ipsr_mask) != 0) != to_handler) {
        not_modelled("exception return with " + value + " and a stacked IPSR of " +
                     std::to_string(xpsr & ipsr_mask) +
                     ": the part takes an INVPC UsageFault, which is not modelled");
        return;
    }
    active_.pop_back();
    entered_for_.pop_back();
    if (returning != exc::nmi) {
        core_.set_reg(UC_ARM_REG_FAULTMASK, 0);
    }
    // A pended exception that can preempt what the return goes back to is taken instead, on
    // the same frame (tail-chaining): lowest priority value first, then lowest number.
    if (!pended_.empty()) {
        const auto next =
            std::min_element(pended_.begin(), pended_.end(), [](const Pended& a, const Pended& b) {
                return std::pair(priority(a.number), a.number) <
                       std::pair(priority(b.number), b.number);
            });
        if (priority(next->number) < execution_priority()) {
            Pended p = std::move(*next);
            pended_.erase(next);
            events_.exception_return({returning, words[6], progress_.cycles});
            tail_chain(std::move(p), exc_return);
            return;
        }
    }
    // The stack the frame is on, and the mode: IPSR from the stacked xPSR (Thread mode for 0),
    // then CONTROL.SPSEL as EXC_RETURN says, then the SPs past the frame and its padding.
    core_.set_reg(UC_ARM_REG_XPSR, xpsr & ~xpsr_stack_aligned);
    if (!to_handler) {
        core_.set_reg(UC_ARM_REG_CONTROL, (core_.reg(UC_ARM_REG_CONTROL) & ~control_spsel) |
                                              (use_psp ? control_spsel : 0));
    }
    core_.set_reg(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP,
                  frame + 32 + ((xpsr & xpsr_stack_aligned) != 0 ? 4 : 0));
    const std::array<int, 6> ids = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                    UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        core_.set_reg(ids[i], words[i]);
    }
    core_.set_reg(UC_ARM_REG_PC, (words[6] & ~1u) | ((xpsr & xpsr_thumb) != 0 ? 1 : 0));
    core_.state_changed();
    publish_state();
    events_.exception_return({returning, words[6] & ~1u, progress_.cycles});
}

// The pended exception's handler runs on the frame already stacked, with the EXC_RETURN the
// return was made with.
void Exceptions::tail_chain(Pended next, std::uint32_t exc_return) {
    const std::uint32_t frame =
        core_.reg(exc_return == return_to_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const std::span<const std::uint8_t> bytes = core_.code(frame + 24, 4);
    const std::uint32_t vector = run_handler(next.number, exc_return);
    ExceptionEntry entry;
    entry.number = next.number;
    entry.cause = next.cause.exception ? emu::cause(*next.cause.exception) : std::string();
    entry.what = std::move(next.cause.what);
    entry.pc = thumb::halfword(bytes, 0) | std::uint32_t{thumb::halfword(bytes, 2)} << 16;
    entry.handler = vector;
    entry.tail_chained = true;
    entry.at = progress_.cycles;
    entered_for_.back() = entry.what + " at PC " + text::hex(entry.pc);
    events_.exception_entry(entry);
}

} // namespace halcyra::emu
