// System control block (0x400FC000): flash accelerator set-up, PLL0 with its feed sequence,
// clock source, main oscillator, core clock divider, peripheral power and clock dividers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/peripheral.h"
#include "time/clock.h"

namespace halcyra::emu {

enum class Pclk { timer0, timer1, uart0, pwm1, timer2, timer3 };

class SysCtl : public Peripheral {
public:
    enum class Register : std::uint32_t {
        FLASHCFG = 0x000,
        PLL0CON = 0x080,
        PLL0CFG = 0x084,
        PLL0STAT = 0x088,
        PLL0FEED = 0x08C,
        PCONP = 0x0C4,
        CCLKCFG = 0x104,
        CLKSRCSEL = 0x10C,
        SCS = 0x1A0,
        PCLKSEL0 = 0x1A8,
        PCLKSEL1 = 0x1AC,
    };
    static constexpr std::uint32_t pll0con_enable = 1u << 0, pll0con_connect = 1u << 1;
    static constexpr std::uint32_t pll0stat_enabled = 1u << 24, pll0stat_connected = 1u << 25,
                                   pll0stat_plock = 1u << 26;
    static constexpr std::uint32_t scs_oscrange = 1u << 4, scs_oscen = 1u << 5,
                                   scs_oscstat = 1u << 6;

    static constexpr Frequency irc{4'000'000, 1};
    static constexpr Frequency crystal{12'000'000, 1};
    static constexpr Frequency rtc{32'768, 1};
    // The part is rated for a core clock up to 100 MHz.
    static constexpr double rated_mhz = 100.0;
    // Virtual start-up times: the crystal oscillator and the PLL0 lock.
    static constexpr std::uint64_t osc_startup_fs = 500 * fs_per_us;
    static constexpr std::uint64_t pll_lock_fs = 100 * fs_per_us;
    static constexpr std::uint32_t pconp_reset = 0x0428'87DE;

    // The block owns the core clock: it moves the clock whenever CCLK changes.
    explicit SysCtl(Clock& clock) : clock_(clock) {}
    const char* name() const override { return "SC"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // Told around every write: the clocks and the power may change with it.
    void listen(ChangeListener* listener) { listeners_.push_back(listener); }
    // An access to any other APB register: it breaks a feed sequence in progress.
    void other_access() { feed_state_ = 0; }

    Frequency cclk() const { return cclk_; }
    Frequency pclk(Pclk which) const { return cclk_.divided(1u << pclk_shift(which)); }
    // PCLK = CCLK >> shift (CCLK/1, /2, /4 or /8).
    unsigned pclk_shift(Pclk which) const;
    // Whether PCONP powers the block on this bit.
    bool powers(unsigned pconp_bit) const { return (pconp_ & (1u << pconp_bit)) != 0; }
    bool pll_enabled() const { return pll_enabled_; }
    bool pll_connected() const { return pll_connected_; }
    bool pll_locked(Cycles now) const;
    Frequency fcco() const;
    int refused_connects() const { return refused_connects_; }
    std::string clock_source() const;
    Frequency source() const; // the selected clock source's frequency (CLKSRCSEL)
    // The fastest core clock the run had.
    Frequency fastest_cclk() const { return fastest_; }

    // What the part would not be relied on to do, though the model goes on: a core clock
    // above its rating, a peripheral clock divider changed while PLL0 is connected.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    void feed(Cycles now);
    void set_cclk(Cycles now);
    Frequency cclk_for(Cycles now, bool connected, std::uint32_t cclkcfg,
                       std::uint32_t flashcfg) const;
    Frequency sysclk(Cycles now) const;
    bool osc_ready(Cycles now) const;
    void write_pclksel(std::uint32_t& reg, const char* name, std::uint32_t value, Cycles now);
    void write_scs(std::uint32_t value, Cycles now);
    void warn(std::string what);

    Clock& clock_;
    std::vector<ChangeListener*> listeners_;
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
    Frequency fastest_ = irc;
    int refused_connects_ = 0;
    std::vector<std::string> warnings_;
};

} // namespace halcyra::emu
