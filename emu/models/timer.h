// TIMER0 to TIMER3: a 32-bit counter behind a prescaler, counting PCLK edges. Reading the
// counter returns its value at the access and lets time run on to its next tick, so a
// busy-wait costs one read per tick.
#pragma once

#include <array>
#include <cstdint>

#include "models/counter.h"
#include "models/peripheral.h"
#include "models/sysctl.h"

namespace halcyra::emu {

class Timer : public Peripheral, public ChangeListener {
public:
    enum class Register : std::uint32_t {
        IR = 0x00,
        TCR = 0x04,
        TC = 0x08,
        PR = 0x0C,
        PC = 0x10,
        MCR = 0x14,
        MR0 = 0x18,
        MR3 = 0x24,
        CTCR = 0x70,
    };
    // TCR bits
    static constexpr std::uint32_t tcr_enable = 1u << 0;
    static constexpr std::uint32_t tcr_reset = 1u << 1;

    Timer(const char* name, Pclk pclk, SysCtl& sc, unsigned pconp_bit);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    const char* name() const override { return name_; }
    bool powered() const override { return sc_.powers(pconp_bit_); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // A read of TC while counting (the busy-wait path): the value at `now`, after which
    // nothing can change until the next tick, so time runs on to that PCLK edge.
    std::uint32_t read_counter(Cycles& now);

    // The clocks or the power change at `now`: the count so far is kept at the old rate.
    void changing(Cycles now) override;
    void changed(Cycles now) override;

    bool counting() const { return powered() && (tcr_ & (tcr_enable | tcr_reset)) == tcr_enable; }
    std::uint32_t tc(Cycles now) const { return core_.tc(now); }
    const CounterCore& counter() const { return core_; }
    std::uint32_t prescale() const { return core_.prescale(); }
    Frequency tick_rate() const { return sc_.pclk(pclk_).divided(core_.prescale() + 1ULL); }
    Pclk pclk() const { return pclk_; }

private:
    void write_tcr(std::uint32_t value, Cycles now);

    const char* name_;
    Pclk pclk_;
    SysCtl& sc_;
    unsigned pconp_bit_;
    CounterCore core_;
    std::uint32_t tcr_ = 0, mcr_ = 0, ctcr_ = 0;
    std::array<std::uint32_t, 4> mr_{};
    // Counter reads in a busy-wait: TC is tc_cache_ until the core cycle next_tick_.
    bool cache_valid_ = false;
    std::uint32_t tc_cache_ = 0;
    Cycles next_tick_ = 0;
    Cycles tick_cycles_ = 0;
};

} // namespace halcyra::emu
