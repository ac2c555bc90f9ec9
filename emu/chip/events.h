// What happens on the chip, as the machine publishes it: the trace, the waveform, the live
// view, the picture and the summary are observers of these events. Times are core cycles;
// the machine's clock turns them into virtual time. Events of one kind come in time order;
// events of different kinds need not (a wait is published as it ends, with its start, and a
// duty latched during it may be published after it). `Events` is where they are published
// from: the models' sinks, and the machine's own events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/exception.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/uart0.h"
#include "time/clock.h"

namespace halcyra::emu {

// What went wrong: what stopped a run that did not end on its own bound, or what made the
// core take an exception.
struct Fault {
    std::string what;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> alias; // the bit-band alias the access went through
    unsigned size = 0;
    bool write = false;
    // The instruction that faulted; for an exception taken, the return address it stacks.
    std::uint32_t pc = 0;
    Cycles at = 0;
    // A fault the core takes (INVSTATE, UNALIGNED, UNDEFINSTR, a BusFault, ...), an SVC or a
    // BKPT; none for what a model refuses or the machine does not model. A lockup keeps the
    // fault that locked the core up.
    std::optional<CoreFault> exception;
    std::string report() const; // one line: what, the access, the PC
};

// An exception the core took into the image's handler: the exception whose handler runs, what
// raised it (in the architecture's words, and the emulator's own diagnosis), the return
// address stacked, and where the handler starts.
struct ExceptionEntry {
    unsigned number = 0;       // IPSR in the handler: 3 HardFault, 4 MemManage, ...
    std::string cause;         // "a UsageFault (CFSR.UNDEFINSTR), escalated to HardFault ..."
    std::string what;          // "undefined instruction 0xDE00"
    std::uint32_t pc = 0;      // the return address
    std::uint32_t handler = 0; // the vector, its Thumb bit in bit 0
    // Where the frame went, and whether part of it went nowhere (CFSR.STKERR), with what
    // that did ("", or "a BusFault left pending", ...).
    std::uint32_t frame = 0;
    unsigned stacking_failed = 0; // words
    std::string stacking;
    bool tail_chained = false; // entered on another handler's return, its frame kept
    Cycles at = 0;
};

// The core returned from the handler of `number` (EXC_RETURN) to `to`.
struct ExceptionReturn {
    unsigned number = 0;
    std::uint32_t to = 0;
    Cycles at = 0;
};

// A busy-wait on a timer, as the chip saw it: a run of reads of a counting timer's counter
// with no other peripheral access in between.
struct Wait {
    unsigned timer = 0;            // TIMERn
    Cycles start = 0;              // the first read
    std::uint32_t first_value = 0; // what it read
    // How far the counter moved from the first read to the last, its wraps counted: a wait
    // can last longer than 2^32 ticks.
    std::uint64_t ticks = 0;
    Frequency tick_rate;            // the rate it counted at
    std::uint64_t instructions = 0; // executed since the end of the previous wait
    // The length in nanoseconds: `ticks` at `tick_rate`, exactly, rounded to nearest.
    std::uint64_t length_ns() const;
    // Whether the counter went from 0xFFFFFFFF to 0 during the wait.
    bool wrapped() const { return std::uint64_t{first_value} + ticks > 0xFFFF'FFFFu; }
};

class Observer {
public:
    virtual ~Observer() = default;
    // A pin's level from `at` on; undriven once no PWM1 output drives it.
    virtual void pin_level(Cycles /*at*/, ChipPin /*pin*/, Level /*level*/) {}
    // PWM1 output `channel` starts driving `pin` with this period.
    virtual void pwm_output(Cycles /*at*/, ChipPin /*pin*/, unsigned /*channel*/,
                            unsigned __int128 /*period_us*/) {}
    // The duty a driven pin shows takes effect at `at` (at a period boundary).
    virtual void pwm_duty(Cycles /*at*/, ChipPin /*pin*/, unsigned /*channel*/,
                          std::uint32_t /*match*/, double /*duty*/) {}
    // A run of counter reads of TIMERn begins: a busy-wait, if more reads follow.
    virtual void wait_begin(Cycles /*at*/, unsigned /*timer*/) {}
    virtual void wait_end(const Wait& /*wait*/) {}
    // UART0 sends a byte on TXD0 (routed to its pin).
    virtual void uart_byte(Cycles /*at*/, std::uint8_t /*byte*/) {}
    // The run stopped on a fault, the core halting for good, or a lockup.
    virtual void fault(const Fault& /*fault*/) {}
    // The core took an exception into the image's handler, or returned from one.
    virtual void exception_entry(const ExceptionEntry& /*entry*/) {}
    virtual void exception_return(const ExceptionReturn& /*back*/) {}
    // The chip was reset (by the debugger); time runs on.
    virtual void reset(Cycles /*at*/) {}
    // The run is over at `at`: nothing more will come.
    virtual void finished(Cycles /*at*/) {}
    // Whether pin levels are wanted; when no observer wants them, edges are not worked out.
    virtual bool wants_levels() const { return false; }
};

// The observers of one machine, and the one implementation of the models' sinks: what PWM1
// and UART0 do goes straight to the observers, as do the waits, faults, resets and the end
// the machine's components report. Everything observers do counts as the outputs' layer
// (chip/layer.h).
class Events final : public PwmSink, public UartSink {
public:
    void observe(Observer* observer);

    void pwm_output(Cycles at, ChipPin pin, unsigned channel, unsigned __int128 period_us) override;
    void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                  double duty) override;
    void pin_level(Cycles at, ChipPin pin, Level level) override;
    bool wants_levels() const override { return wants_levels_; }
    void uart_byte(Cycles at, std::uint8_t byte) override;

    void wait_begin(Cycles at, unsigned timer);
    void wait_end(const Wait& wait);
    void fault(const Fault& fault);
    void exception_entry(const ExceptionEntry& entry);
    void exception_return(const ExceptionReturn& back);
    void reset(Cycles at);
    void finished(Cycles at);

private:
    std::vector<Observer*> observers_;
    bool wants_levels_ = false;
};

} // namespace halcyra::emu
