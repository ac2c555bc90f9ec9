// TIMER0 to TIMER3: a 32-bit counter behind a prescaler, counting PCLK edges. The counter is
// a function of virtual time, never stepped: reading it returns its value at the access and
// lets time run on to its next tick, so a busy-wait costs one read per tick.
#pragma once

#include <array>
#include <cstdint>

#include "models/peripheral.h"
#include "models/sysctl.h"

namespace halcyra::emu {

class Timer : public Peripheral {
public:
    static constexpr std::uint32_t TC = 0x08;
    struct Unit {
        const char* name;
        std::uint32_t base;
        unsigned pconp_bit;
        Pclk pclk;
    };
    static constexpr std::array<Unit, 4> units = {{
        {"TIMER0", 0x4000'4000, 1, Pclk::timer0},
        {"TIMER1", 0x4000'8000, 2, Pclk::timer1},
        {"TIMER2", 0x4009'0000, 22, Pclk::timer2},
        {"TIMER3", 0x4009'4000, 23, Pclk::timer3},
    }};

    Timer(const Unit& unit, const SysCtl& sc) : unit_(unit), sc_(sc) {}
    const char* name() const override { return unit_.name; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    // TC read of a counting timer (the busy-wait path): the value at `now`, after which
    // nothing can change until the next tick, so time runs on to that PCLK edge.
    std::uint32_t read_counter(Cycles& now) {
        if (!cache_valid_ || now < next_tick_ - tick_cycles_ || now >= next_tick_ + tick_cycles_) {
            recache(now);
        } else if (now >= next_tick_) {
            ++tc_cache_; // the usual case in a busy-wait: one tick since the last read
            next_tick_ += tick_cycles_;
        }
        now = next_tick_;
        return tc_cache_;
    }
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    bool powered() const { return sc_.powered(unit_.pconp_bit); }
    bool counting() const { return powered() && (tcr_ & 3) == 1; }
    // The counter and prescale counter at `now`, without side effects.
    std::uint32_t tc(Cycles now) const;
    std::uint32_t pc(Cycles now) const;
    // Folds the count so far into the reference point; call before the clocks or the power
    // change, so that the time before counts at the old rate.
    void settle(Cycles now);
    std::uint32_t prescale() const { return pr_; }
    Frequency tick_rate() const { return sc_.pclk(unit_.pclk).divided(pr_ + 1ULL); }
    const Unit& unit() const { return unit_; }

private:
    std::uint64_t ticks(Cycles now) const;
    void recache(Cycles now); // prescaler input edges since the reference, plus PC

    Unit unit_;
    const SysCtl& sc_;
    std::uint32_t tcr_ = 0, pr_ = 0, mcr_ = 0, ctcr_ = 0;
    std::array<std::uint32_t, 4> mr_{};
    Cycles ref_ = 0;           // reference point of the count
    std::uint32_t tc_ref_ = 0; // TC at the reference
    std::uint32_t pc_ref_ = 0; // PC at the reference
    unsigned shift_ = 2;       // PCLK = CCLK >> shift_ while counting
    // Counter reads in a busy-wait: TC is tc_cache_ until the core cycle next_tick_.
    bool cache_valid_ = false;
    std::uint32_t tc_cache_ = 0;
    Cycles next_tick_ = 0;
    Cycles tick_cycles_ = 0;
};

} // namespace halcyra::emu
