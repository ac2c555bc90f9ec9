// Exceptions as the Cortex-M3 takes them (ARMv7-M), into the image's own handlers: the
// exception a fault raises or escalates to, the fault status it sets in the SCB, the
// eight-word frame stacked on the active stack, EXC_RETURN, IPSR and the vector fetch; the
// frame unstacked by an exception return, and a pended exception tail-chained there; lockup,
// where a fault comes at the priority of HardFault.
//
// The priorities are the fixed ones (HardFault -1, NMI -2) and those of reset: every
// configurable exception at 0, as SHPR1 to SHPR3 are not modelled. No interrupt is modelled.
// So what is taken is a fault, an SVC or a BKPT, raised by the instruction the core is at;
// what the core would do that needs more (an imprecise BusFault kept pending by the core's
// priority, an exception return the architecture refuses) ends the run with one report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/core.h"
#include "chip/events.h"
#include "chip/progress.h"

namespace halcyra::emu {

class Exceptions {
public:
    Exceptions(Core& core, Events& events, Progress& progress, Chip& chip)
        : core_(core), events_(events), progress_(progress), chip_(&chip) {}
    Exceptions(const Exceptions&) = delete;
    Exceptions& operator=(const Exceptions&) = delete;
    // The chip was made anew (a reset): its SCB is this one.
    void attach(Chip& chip) { chip_ = &chip; }
    // Back to Thread mode with nothing active or pending, as at reset.
    void reset();

    // Takes what the core stopped for: the exception it raised (Core::take_pending), or the
    // exception return it made (Core::take_exception_return). The core then goes on, in the
    // handler or where the return leads, unless that ended the run (a lockup, or what is not
    // modelled).
    void take();

    // The exceptions active, innermost last (IPSR is the last one's).
    const std::vector<unsigned>& active() const { return active_; }

private:
    // An exception raised but not taken yet: it waits for a handler's return.
    struct Pended {
        unsigned number = 0;
        Fault cause;
    };
    void enter(Fault fault);
    void return_from(std::uint32_t exc_return);
    void tail_chain(Pended next, std::uint32_t exc_return);
    // Stacks the frame; where it is (the SP now), and whether part of it went nowhere, or
    // none where stacking is not modelled (the run then ends).
    struct Frame {
        std::uint32_t address;
        unsigned failed; // words of it that went nowhere
    };
    std::optional<Frame> push_frame(std::uint32_t return_address, std::uint8_t itstate);
    // IPSR, LR and PC for the handler of `number`: the vector it starts at.
    std::uint32_t run_handler(unsigned number, std::uint32_t exc_return);
    int execution_priority() const;
    void lock_up(const Fault& fault);
    void not_modelled(const std::string& what);
    void publish_state();
    Scb& scb() { return chip_->scb; }

    Core& core_;
    Events& events_;
    Progress& progress_;
    Chip* chip_;
    std::vector<unsigned> active_;
    std::vector<std::string> entered_for_; // what each active one was taken for, and where
    std::vector<Pended> pended_;
    // The PC a handler was entered at without the Thumb bit in its vector, and its number:
    // the INVSTATE fault at its first instruction is named for the vector.
    std::optional<std::uint32_t> thumbless_entry_;
    unsigned thumbless_number_ = 0;
};

} // namespace halcyra::emu
