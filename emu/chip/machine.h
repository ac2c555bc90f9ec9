// The emulated LPC1768: the Cortex-M3 core in Unicorn, the memories and peripheral models of
// the memory map, and virtual time. It knows nothing of what the image does with the chip:
// it publishes what happens as events (chip/events.h) to its observers. It owns its
// components (see machine.cpp for who acts on whom) and runs the loop: what comes first in
// the block hook, a run's start and end, a reset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/bus.h"
#include "chip/chip.h"
#include "chip/core.h"
#include "chip/debugger.h"
#include "chip/events.h"
#include "chip/exceptions.h"
#include "chip/memory_map.h"
#include "chip/options.h"
#include "chip/progress.h"
#include "chip/waits.h"
#include "fastpath/fastpath.h"
#include "image/loader.h"
#include "time/clock.h"

namespace halcyra::emu {

class Machine {
public:
    // Throws LoadError when the boot ROM would not start the image.
    explicit Machine(const Image& image, const MachineOptions& options = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void observe(Observer* observer) { events_.observe(observer); }

    // Runs until something stops it; the run never goes past the virtual time `until`.
    static constexpr Femtos forever = Progress::forever;
    Stop run(Femtos until = forever);
    // Asks a running machine to stop at the next instruction boundary (from its own thread,
    // e.g. from an observer). A stop that is already due wins.
    void request_stop() { core_.request_stop(); }
    // The same from another thread (a debugger's Ctrl-C): the run ends with Stop::interrupted.
    void interrupt() { core_.interrupt(); }
    // Ends the run: brings the models up to the present (the waveform up to now) and tells
    // the observers nothing more will come.
    void finish();

    const std::optional<Fault>& fault() const { return core_.fault(); }
    Stop stop() const { return core_.stop(); }
    // The exceptions active (the core's handlers running, innermost last).
    const std::vector<unsigned>& active_exceptions() const { return exceptions_.active(); }

    // Time and counts.
    const Clock& clock() const { return clock_; }
    Cycles cycles() const { return progress_.cycles; }
    std::uint64_t instructions() const { return progress_.instructions; }
    double seconds() const { return emu::seconds(clock_.fs(progress_.cycles)); }
    // Whether a busy-wait is in progress: a run of counter reads, not yet ended and published.
    bool waiting() const { return waits_.waiting(); }

    // The chip, for observers and the summary.
    const Chip& chip() const { return *chip_; }
    const Peripheral& model(const Region& r) const { return *r.model(*chip_); }
    bool accessed(const Region& r) const { return bus_.accessed(r); }
    std::uint64_t unpowered_accesses() const { return bus_.unpowered_accesses(); }
    const std::string& first_unpowered() const { return bus_.first_unpowered(); }
    std::uint64_t uart_unrouted() const { return chip_->uart0.unrouted(); }
    std::uint32_t initial_sp() const { return core_.initial_sp(); }
    // How far below the initial SP the stack reached (SRAM is filled with a known byte at
    // reset; see stack_depth in machine.cpp), when the stack is in local SRAM.
    std::optional<std::uint32_t> stack_depth() const;
    // Whether the image said where its data lies in RAM (an ELF file's segments), so that
    // stack_depth counts the stack alone; otherwise data written below the SP counts too.
    bool knows_its_data() const { return !segments_.empty(); }
    // What the fast paths did: counter reads served by the block hook, and passes skipped.
    std::uint64_t fast_polls() const { return fast_.served_reads(); }
    std::uint64_t skipped_polls() const { return fast_.skipped_reads(); }

    // For a debugger.
    // r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, faultmask, control
    Core::DebugRegisters registers() const { return core_.debug_registers(); }
    bool set_register(unsigned n, std::uint32_t value) { return core_.set_register(n, value); }
    // Memory as the core sees it, peripherals read without effect; false outside every region.
    bool read_memory(std::uint32_t address, std::size_t length,
                     std::vector<std::uint8_t>& out) const {
        return bus_.peek(address, length, out);
    }
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address) { debugger_.remove_breakpoint(address); }
    // "" when set, else why it cannot be (see Debugger::add_watchpoint).
    std::string add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
        return debugger_.add_watchpoint(address, length, kind);
    }
    void remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
        debugger_.remove_watchpoint(address, length, kind);
    }
    // The watchpoint hit that ended the run with Stop::watchpoint. The run stops before the
    // instruction that would make the access (going on from there makes it), but for an
    // access the machine cannot foresee, after which it stops after the instruction.
    using WatchHit = emu::WatchHit;
    std::optional<WatchHit> watch_hit() const { return debugger_.watch_hit(); }
    // Runs one instruction.
    Stop step();
    // Back to the reset vector with peripherals and SRAM reset; virtual time runs on. Returns
    // the report of a fault PWM1 met as it caught up to the reset (MR0 = 0 latched in PWM mode
    // at a boundary no access had reached), which the reset then discards, or "".
    std::string reset();

private:
    struct Hooks;
    std::unique_ptr<Chip> new_chip();
    std::string catch_up();

    MachineOptions options_;
    Progress progress_;
    Events events_;
    Clock clock_;
    BoundFollowsClock bound_{progress_, clock_};
    std::unique_ptr<Chip> chip_;
    Core core_;
    Debugger debugger_;
    Waits waits_;
    FastPath fast_;
    Bus bus_;
    Exceptions exceptions_;
    std::vector<Extent> segments_; // the image's run-time extents (ELF only)
    bool finished_ = false;
};

} // namespace halcyra::emu
