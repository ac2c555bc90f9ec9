// System control block (0x400FC000): flash accelerator set-up, PLL0 with its feed sequence,
// clock source, main oscillator, core clock divider, peripheral power and clock dividers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/peripheral.h"
#include "models/register_table.h"
#include "time/clock.h"

namespace halcyra::emu {

// A peripheral whose clock a PCLKSEL field divides.
enum class Pclk { timer0, timer1, uart0, pwm1, timer2, timer3 };

// A board whose clocks do not come up, for the firmware's start-up to meet: a main oscillator
// that never starts (SCS OSCSTAT stays 0), a PLL0 that never locks (PLL0STAT PLOCK0 stays 0).
// Nothing else changes: the core runs on from the clock it has.
struct BrokenClocks {
    bool oscillator = false;
    bool pll0 = false;
};

class SysCtl : public Peripheral {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned {
        FLASHCFG,
        PLL0CON,
        PLL0CFG,
        PLL0STAT,
        PLL0FEED,
        PCONP,
        CCLKCFG,
        CLKSRCSEL,
        SCS,
        PCLKSEL0,
        PCLKSEL1,
    };
    // FLASHCFG: CPU clocks per flash access minus 1; the low bits must keep their reset value.
    static constexpr Field flashcfg_flashtim{12, 4};
    static constexpr std::uint32_t pll0con_enable = 1u << 0, pll0con_connect = 1u << 1;
    // PLL0CFG, and PLL0STAT of the configuration in force: M - 1 and N - 1.
    static constexpr Field pll0cfg_msel{0, 15}, pll0cfg_nsel{16, 8};
    static constexpr std::uint32_t pll0stat_enabled = 1u << 24, pll0stat_connected = 1u << 25,
                                   pll0stat_plock = 1u << 26;
    // N = NSEL + 1 runs from 1 to 32.
    static constexpr std::uint32_t nsel_highest = 31;
    // CCLKCFG: the core clock is PLL0's output (or the clock source) over CCLKSEL + 1; while
    // PLL0 is connected CCLKSEL 0 and 1 are not allowed.
    static constexpr Field cclkcfg_cclksel{0, 8};
    static constexpr std::uint32_t cclkcfg_lowest_connected = 2;
    // CLKSRCSEL: 0 internal RC, 1 main oscillator, 2 RTC oscillator, 3 reserved.
    static constexpr Field clksrcsel_clksrc{0, 2};
    static constexpr std::uint32_t scs_oscrange = 1u << 4, scs_oscen = 1u << 5,
                                   scs_oscstat = 1u << 6;
    // PCLKSEL0 and PCLKSEL1: two bits per peripheral, 00 CCLK/4, 01 CCLK, 10 CCLK/2, 11 CCLK/8.
    static constexpr Field pclksel0_timer0{2, 2}, pclksel0_timer1{4, 2}, pclksel0_uart0{6, 2},
        pclksel0_pwm1{12, 2};
    static constexpr Field pclksel1_timer2{12, 2}, pclksel1_timer3{14, 2};
    // Which register holds a peripheral's divider, and where.
    struct PclkselField {
        Register reg;
        Field field;
    };
    static constexpr PclkselField pclksel(Pclk which) {
        switch (which) {
        case Pclk::timer0:
            return {Register::PCLKSEL0, pclksel0_timer0};
        case Pclk::timer1:
            return {Register::PCLKSEL0, pclksel0_timer1};
        case Pclk::uart0:
            return {Register::PCLKSEL0, pclksel0_uart0};
        case Pclk::pwm1:
            return {Register::PCLKSEL0, pclksel0_pwm1};
        case Pclk::timer2:
            return {Register::PCLKSEL1, pclksel1_timer2};
        case Pclk::timer3:
            break;
        }
        return {Register::PCLKSEL1, pclksel1_timer3};
    }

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
    explicit SysCtl(Clock& clock, BrokenClocks broken = {}) : clock_(clock), broken_(broken) {}
    const BrokenClocks& broken() const { return broken_; }
    const char* name() const override { return regs_.block(); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // Told around every write: the clocks and the power may change with it.
    void listen(ChangeListener* listener) { listeners_.push_back(listener); }
    // An access on the bus to another block: it breaks a feed sequence in progress.
    void other_access() { feeds(std::nullopt, false, 0); }

    Frequency cclk() const { return cclk_; }
    Frequency pclk(Pclk which) const { return cclk_.divided(1u << pclk_shift(which)); }
    // PCLK = CCLK >> shift (CCLK/1, /2, /4 or /8).
    unsigned pclk_shift(Pclk which) const;
    // Whether PCONP powers the block on this bit.
    bool powers(unsigned pconp_bit) const {
        return (regs_[Register::PCONP] & (1u << pconp_bit)) != 0;
    }
    bool pll_enabled() const { return pll_enabled_; }
    bool pll_connected() const { return pll_connected_; }
    bool pll_locked(Cycles now) const;
    Frequency fcco() const;
    std::string clock_source() const;
    Frequency source() const; // the selected clock source's frequency (CLKSRCSEL)
    // The fastest core clock the run had.
    Frequency fastest_cclk() const { return fastest_; }

    // What the part would not be relied on to do, though the model goes on: a core clock
    // above its rating, a peripheral clock divider changed while PLL0 is connected. The first
    // warnings_kept different ones, and how many came after them.
    static constexpr std::size_t warnings_kept = 8;
    const std::vector<std::string>& warnings() const { return warnings_; }
    std::uint64_t more_warnings() const { return more_warnings_; }

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    using R = Register;
    static constexpr std::uint32_t pll0con_bits = pll0con_enable | pll0con_connect;
    static constexpr NamedField flashcfg_fields[] = {{"FLASHTIM", flashcfg_flashtim}};
    static constexpr NamedField pll0con_fields[] = {
        {"PLLE0", field_of(pll0con_enable)},
        {"PLLC0", field_of(pll0con_connect)},
    };
    static constexpr NamedField pll0cfg_fields[] = {
        {"MSEL0", pll0cfg_msel},
        {"NSEL0", pll0cfg_nsel},
    };
    static constexpr NamedField pll0stat_fields[] = {
        {"MSEL0", pll0cfg_msel},
        {"NSEL0", pll0cfg_nsel},
        {"PLLE0_STAT", field_of(pll0stat_enabled)},
        {"PLLC0_STAT", field_of(pll0stat_connected)},
        {"PLOCK0", field_of(pll0stat_plock)},
    };
    static constexpr NamedField pll0feed_fields[] = {{"PLL0FEED", {0, 8}}};
    // The power bits of the blocks modelled (the memory map gives each block its bit).
    static constexpr NamedField pconp_fields[] = {
        {"PCTIM0", {1, 1}}, {"PCTIM1", {2, 1}},  {"PCUART0", {3, 1}},
        {"PCPWM1", {6, 1}}, {"PCTIM2", {22, 1}}, {"PCTIM3", {23, 1}},
    };
    static constexpr NamedField cclkcfg_fields[] = {{"CCLKSEL", cclkcfg_cclksel}};
    static constexpr NamedField clksrcsel_fields[] = {{"CLKSRC", clksrcsel_clksrc}};
    static constexpr NamedField scs_fields[] = {
        {"OSCRANGE", field_of(scs_oscrange)},
        {"OSCEN", field_of(scs_oscen)},
        {"OSCSTAT", field_of(scs_oscstat)},
    };
    static constexpr NamedField pclksel0_fields[] = {
        {"PCLK_TIMER0", pclksel0_timer0},
        {"PCLK_TIMER1", pclksel0_timer1},
        {"PCLK_UART0", pclksel0_uart0},
        {"PCLK_PWM1", pclksel0_pwm1},
    };
    static constexpr NamedField pclksel1_fields[] = {
        {"PCLK_TIMER2", pclksel1_timer2},
        {"PCLK_TIMER3", pclksel1_timer3},
    };
    static constexpr RegisterRow rows_[] = {
        {.key = R::FLASHCFG,
         .name = "FLASHCFG",
         .offset = 0x000,
         .reset = 0x303A,
         .writable = 0xFFFF,
         .unmodelled = 0xFFF,
         .fault = "{reg} low bits written as {bits}; they must keep their reset value 0x03A",
         .fields = flashcfg_fields},
        // PLL0CON and PLL0CFG as written; they take effect on a feed.
        {.key = R::PLL0CON,
         .name = "PLL0CON",
         .offset = 0x080,
         .writable = pll0con_bits,
         .fields = pll0con_fields},
        {.key = R::PLL0CFG,
         .name = "PLL0CFG",
         .offset = 0x084,
         .writable = pll0cfg_msel.mask() | pll0cfg_nsel.mask(),
         .fields = pll0cfg_fields},
        {.key = R::PLL0STAT,
         .name = "PLL0STAT",
         .offset = 0x088,
         .access = Access::read_only,
         .writable = 0,
         .fields = pll0stat_fields},
        {.key = R::PLL0FEED,
         .name = "PLL0FEED",
         .offset = 0x08C,
         .access = Access::write_only,
         .fields = pll0feed_fields},
        {.key = R::PCONP,
         .name = "PCONP",
         .offset = 0x0C4,
         .reset = pconp_reset,
         .fields = pconp_fields},
        {.key = R::CCLKCFG,
         .name = "CCLKCFG",
         .offset = 0x104,
         .writable = cclkcfg_cclksel.mask(),
         .fields = cclkcfg_fields},
        {.key = R::CLKSRCSEL,
         .name = "CLKSRCSEL",
         .offset = 0x10C,
         .writable = clksrcsel_clksrc.mask(),
         .fields = clksrcsel_fields},
        // The board's crystal is 12 MHz: the 15 to 25 MHz range is not for it.
        {.key = R::SCS,
         .name = "SCS",
         .offset = 0x1A0,
         .writable = scs_oscrange | scs_oscen,
         .unmodelled = scs_oscrange,
         .fault = "{reg} OSCRANGE set (15 to 25 MHz) for the board's 12 MHz crystal",
         .fields = scs_fields},
        {.key = R::PCLKSEL0, .name = "PCLKSEL0", .offset = 0x1A8, .fields = pclksel0_fields},
        {.key = R::PCLKSEL1, .name = "PCLKSEL1", .offset = 0x1AC, .fields = pclksel1_fields},
    };
    using Regs = RegisterFile<Register, std::size(rows_)>;

    bool feeds(std::optional<std::uint32_t> offset, bool write, std::uint32_t value);
    void feed(Cycles now);
    void set_cclk(Cycles now);
    Frequency cclk_for(Cycles now, bool connected, std::uint32_t cclkcfg,
                       std::uint32_t flashcfg) const;
    Frequency sysclk(Cycles now) const;
    bool osc_ready(Cycles now) const;
    void write_pclksel(const Regs::Write& w);
    void write_scs(const Regs::Write& w, Cycles now);
    void warn(std::string what);

    Clock& clock_;
    BrokenClocks broken_;
    std::vector<ChangeListener*> listeners_;
    Regs regs_{rows_, "SC", ""}; // its texts name the registers alone
    // PLL0's configuration in force, from the last feed.
    std::uint32_t msel_ = 0, nsel_ = 0;
    bool pll_enabled_ = false, pll_connected_ = false;
    Femtos lock_at_ = 0;
    int feed_state_ = 0;
    Femtos osc_ready_at_ = 0;
    Frequency cclk_ = irc;
    Frequency fastest_ = irc;
    std::vector<std::string> warnings_;
    std::uint64_t more_warnings_ = 0;
};
static_assert(well_formed(SysCtl::registers()));

// The feed rule: 0xAA then 0x55 written to PLL0FEED, with no other access on the bus between
// them, is a feed. Told of every access, to this block's register at `offset` or (none) to
// another block; true when this one completes a feed.
inline bool SysCtl::feeds(std::optional<std::uint32_t> offset, bool write, std::uint32_t value) {
    if (offset != offset_of(R::PLL0FEED)) {
        feed_state_ = 0;
        return false;
    }
    if (!write) {
        return false; // PLL0FEED is write-only: the read faults
    }
    if (value == 0xAA) {
        feed_state_ = 1; // the last two writes are what counts
        return false;
    }
    const bool fed = feed_state_ == 1 && value == 0x55;
    feed_state_ = 0;
    return fed;
}

} // namespace halcyra::emu
