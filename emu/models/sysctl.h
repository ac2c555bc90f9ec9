// System control block (0x400FC000): flash accelerator set-up, PLL0 with its feed sequence,
// clock source, main oscillator, core clock divider, peripheral power and clock dividers.
#pragma once

#include <cstdint>
#include <string>

#include "models/peripheral.h"
#include "timebase.h"

namespace halcyra::emu {

enum class Pclk { timer0, timer1, uart0, pwm1, timer2, timer3 };

class SysCtl : public Peripheral {
public:
    static constexpr std::uint32_t base = 0x400F'C000;
    static constexpr Frequency irc{4'000'000, 1};
    static constexpr Frequency crystal{12'000'000, 1};
    static constexpr Frequency rtc{32'768, 1};
    // Virtual start-up times: the crystal oscillator and the PLL0 lock.
    static constexpr Femtos osc_startup_fs = 500 * fs_per_us;
    static constexpr Femtos pll_lock_fs = 100 * fs_per_us;
    static constexpr std::uint32_t pconp_reset = 0x0428'87DE;

    // The block owns the core clock: it moves the time base whenever CCLK changes.
    explicit SysCtl(Timebase& time) : time_(time) {}
    const char* name() const override { return "SC"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // An access to any other APB register: it breaks a feed sequence in progress.
    void other_access() { feed_state_ = 0; }

    Frequency cclk() const { return cclk_; }
    Frequency pclk(Pclk which) const { return cclk_.divided(1u << pclk_shift(which)); }
    // PCLK = CCLK >> shift (CCLK/1, /2, /4 or /8).
    unsigned pclk_shift(Pclk which) const;
    bool powered(unsigned pconp_bit) const { return (pconp_ & (1u << pconp_bit)) != 0; }
    bool pll_enabled() const { return pll_enabled_; }
    bool pll_connected() const { return pll_connected_; }
    bool pll_locked(Cycles now) const;
    Frequency fcco() const;
    int refused_connects() const { return refused_connects_; }
    std::string clock_source() const;

private:
    void feed(Cycles now);
    void update_cclk(Cycles now);
    Frequency sysclk(Cycles now) const;
    bool osc_ready(Cycles now) const;

    Timebase& time_;
    std::uint32_t flashcfg_ = 0x303A;
    std::uint32_t pll0con_ = 0; // written, waiting for a feed
    std::uint32_t pll0cfg_ = 0; // written, waiting for a feed
    std::uint32_t msel_ = 0, nsel_ = 0;
    bool pll_enabled_ = false, pll_connected_ = false;
    Femtos lock_at_ = 0;
    int feed_state_ = 0;
    std::uint32_t pconp_ = pconp_reset;
    std::uint32_t cclkcfg_ = 0;
    std::uint32_t clksrcsel_ = 0;
    std::uint32_t scs_ = 0;
    Femtos osc_ready_at_ = 0;
    std::uint32_t pclksel0_ = 0, pclksel1_ = 0;
    Frequency cclk_ = irc;
    int refused_connects_ = 0;
};

} // namespace halcyra::emu
