// The fast paths through busy-waits, each giving exactly what running every pass gives:
// fast-forward (the passes of a proven loop skipped to the one that leaves it) and served
// reads (a proven loop's counter reads answered from the block hook instead of through the
// MMIO callback). The chip meets them here only: the block hook calls enter_block while
// serving(), the bus calls counter_read before each counter read, and they hear every access.
#pragma once

#include <cstdint>
#include <memory>

#include "chip/access.h"

namespace halcyra::emu {

class Core;
class Debugger;
class Waits;
struct Chip;
struct MachineOptions;
struct Progress;

class FastPath final : public BusListener {
public:
    FastPath(Core& core, const Debugger& debugger, Waits& waits, Progress& progress, Chip& chip,
             const MachineOptions& options);
    ~FastPath() override;
    FastPath(const FastPath&) = delete;
    FastPath& operator=(const FastPath&) = delete;
    // The chip was made anew (a reset): its timers are these.
    void attach(Chip& chip);

    // While a proven loop's reads are served, every block entered is the block hook's to
    // hand on, after the core has charged it.
    bool serving() const { return serving_; }
    void enter_block(std::uint64_t address, std::uint32_t size);
    // The nth read of the wait on TIMERn is about to be made: the 8th may prove its loop,
    // a later one move time on past passes that would read the same.
    void counter_read(unsigned n, std::uint64_t nth);
    // Any access but another read of the proven loop's counter ends what was proven of it.
    void accessing(const BusAccess& access) override;

    void stop_serving();
    // A breakpoint was set: what was proven of loops no longer holds.
    void forget_loops();
    // The code changed: neither what was proven nor the loop being served holds.
    void code_changed();
    // After a reset: no loop in progress.
    void reset();

    std::uint64_t served_reads() const;
    std::uint64_t skipped_reads() const;

private:
    struct State;
    bool serving_ = false;
    std::unique_ptr<State> s_;
};

} // namespace halcyra::emu
