// What a debugger sets on the machine and what makes it stop there: breakpoints, watchpoints
// and single steps, decided before each instruction by the code hook, which runs while a
// debugger is attached; and the IT-block state that decision needs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "chip/core.h"
#include "chip/options.h"

namespace halcyra::emu {

// A watchpoint's kind, in the debugger's terms.
enum class Watch { write, read, access };

// A watchpoint's hit: the first address it watches that the access touched.
struct WatchHit {
    std::uint32_t address;
    Watch kind;
};

class Debugger {
public:
    // Under MachineOptions::debug, hooks every instruction and every access of `core` to RAM
    // and flash; the bus tells it of every peripheral access (bus_access).
    Debugger(Core& core, const MachineOptions& options);

    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    // Anywhere in one region of the memory map (RAM, flash, a peripheral's registers), and
    // only with a debugger attached: "" when set, else why it cannot be.
    std::string add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    void remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    // Whether a watchpoint covers any of [address, address + size).
    bool watches(std::uint32_t address, unsigned size) const;
    // Whether any watchpoint is set, for the bus's hook to be quick without one.
    bool watching() const { return !watchpoints_.empty(); }
    // The bus's hook: a peripheral access the core makes now, which a watchpoint may be on.
    void bus_access(bool write, std::uint32_t address, unsigned size) {
        on_memory(write, address, size);
    }
    // The watchpoint hit that ended the run with Stop::watchpoint.
    std::optional<WatchHit> watch_hit() const { return watch_hit_; }

    // A run begins at `pc`: a breakpoint there does not stop it at once, and a stop never
    // comes inside an IT block.
    void begin_run(std::uint32_t pc);
    // Unicorn is started (again) within the run.
    void begin_emulation() { stopped_at_.reset(); }
    // Whether the instruction the code hook stopped before ran after all (it was in an IT
    // block, which Unicorn runs as one instruction): the core is at `pc`, elsewhere.
    bool ran_past_stop(std::uint32_t pc) const { return stopped_at_ && pc != *stopped_at_; }
    void begin_step();
    void end_step() { stepping_ = false; }
    // Whether a debugger may stop in the block [address, address + size): a step, or a
    // breakpoint in it.
    bool stops_in(std::uint64_t address, std::uint32_t size) const;

private:
    struct Hooks;
    void on_code(std::uint64_t address);
    void on_memory(bool write, std::uint64_t address, unsigned size);
    std::optional<WatchHit> watched(std::uint64_t address, unsigned size, bool write) const;

    Core& core_;
    const MachineOptions& options_;
    std::set<std::uint32_t> breakpoints_;
    struct Watchpoint {
        std::uint32_t address, length;
        Watch kind;
    };
    std::vector<Watchpoint> watchpoints_;
    std::optional<WatchHit> watch_hit_;
    std::optional<WatchHit> watch_pending_;
    std::optional<std::uint32_t> watched_at_; // a watchpoint stopped before this instruction
    bool watch_skip_ = false;                 // which runs now, making its access
    unsigned it_left_ = 0;                    // instructions of an IT block still to come
    bool stepping_ = false;
    unsigned stepped_ = 0;
    std::optional<std::uint32_t> resume_pc_;
    std::optional<std::uint32_t> stopped_at_; // where the code hook stopped the core
};

} // namespace halcyra::emu
