// PWM1 (0x40018000) with single-edge outputs. The counter is a function of virtual time; the
// outputs are worked out per period from the latched match values, analytically, at the
// period boundaries: nothing is done tick by tick, and periods in which nothing can change
// are passed over whole.
//
// In PWM mode the counter counts from 1 (the user manual's TCR description): the MR0 match
// resets TC to 1, not 0, so a period is MR0 ticks. Only the first period after a counter
// reset starts from 0 and lasts MR0 + 1. The outputs' rules (the manual's rules for the PWM
// block, read plainly): set at a period's start, cleared MRn ticks later; a match of 0, or
// one equal to MR0 (whose clear falls on the next set, and the clear wins), is low for the
// whole period; one above MR0 is never reached, high. With PWM mode off it is a timer,
// counting 0 to MR0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "models/counter.h"
#include "models/peripheral.h"
#include "models/pincon.h"
#include "models/register_table.h"
#include "models/sysctl.h"

namespace halcyra::emu {

// Where the block's visible effects go.
class PwmSink {
public:
    virtual ~PwmSink() = default;
    // PWM1 output `channel` starts driving `pin`: the counter runs in PWM mode, the output is
    // enabled and the pin routed to it (the first time only, for each pin).
    virtual void pwm_output(Cycles at, ChipPin pin, unsigned channel,
                            unsigned __int128 period_us) = 0;
    // The duty a driven pin shows changed at `at` (a period boundary, or as it starts).
    virtual void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                          double duty) = 0;
    // A pin's level from `at` on; undriven once no PWM1 output drives it. In time order.
    virtual void pin_level(Cycles at, ChipPin pin, Level level) = 0;
    // Whether pin levels are wanted at all; without, edges need not be worked out.
    virtual bool wants_levels() const = 0;
};

class Pwm1 : public Peripheral, public ChangeListener {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned {
        IR,
        TCR,
        TC,
        PR,
        PC,
        MCR,
        MR0,
        MR1,
        MR2,
        MR3,
        MR4,
        MR5,
        MR6,
        PCR,
        LER,
        CTCR,
    };
    // TCR bits
    static constexpr std::uint32_t tcr_enable = 1u << 0, tcr_reset = 1u << 1,
                                   tcr_pwm_mode = 1u << 3;
    // MCR: reset TC on an MR0 match
    static constexpr std::uint32_t mcr_reset_on_mr0 = 1u << 1;
    // PCR: ENAn enables output PWM1.n (n = 1 to 6); SELn (bits 2 to 6) would make it double edge
    static constexpr std::uint32_t pcr_enable(unsigned channel) { return 1u << (8 + channel); }
    static constexpr std::uint32_t pcr_enables = 0x7Eu << 8;
    static constexpr unsigned matches = 7; // MR0 to MR6

    Pwm1(SysCtl& sc, PinCon& pins, PwmSink& sink, unsigned pconp_bit);
    const char* name() const override { return regs_.block(); }
    bool powered() const override { return sc_.powers(pconp_bit_); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // Processes the period boundaries (latching) and output edges up to `now`.
    void advance(Cycles now);
    // Before a change of clocks, power or pin routing: the waveform up to now follows the old
    // settings. After it: the new PCLK divider, and pins newly driven by a running channel.
    void changing(Cycles now) override { advance(now); }
    void changed(Cycles now) override;

    bool counting() const {
        return powered() && (regs_[Register::TCR] & (tcr_enable | tcr_reset)) == tcr_enable;
    }
    bool pwm_mode() const { return (regs_[Register::TCR] & tcr_pwm_mode) != 0; }
    bool running() const { return counting() && pwm_mode(); }
    std::uint32_t match(unsigned n) const { return active_[n]; }
    std::uint32_t pending_latch() const { return regs_[Register::LER]; }
    // High time over period for a channel with its latched values.
    double duty(unsigned channel) const;
    // The same with the values waiting in the latch (LER) taken over, as they will be at
    // the next period boundary.
    double upcoming_duty(unsigned channel) const;
    // Ticks in a period with the latched MR0, as the counter counts them: MR0 in PWM mode
    // (the first period after a counter reset is one tick longer), MR0 + 1 as a timer, the
    // 32-bit wrap without reset on MR0. 0 for PWM mode with MR0 = 0, which never counts.
    std::uint64_t period_ticks() const { return ticks_in_period(active_[0]); }
    // Seconds per period, period_ticks() of them.
    double period_s() const;
    // The same in whole microseconds, rounded to nearest, exactly: a period with a prescaler
    // can last 2^32 us and far more.
    unsigned __int128 period_us() const;
    // How fast the counter counts: PCLK divided by the prescaler (PR + 1).
    Frequency tick_rate() const { return sc_.pclk(Pclk::pwm1).divided(core_.prescale() + 1ULL); }
    // For a debugger, at a `now` the model need not have advanced to (it catches up at the
    // next access), without effect: MRn in force then, a value waiting in LER being taken
    // over once a period boundary has passed since its write; and a channel's duty from those.
    std::uint32_t match_at(unsigned n, Cycles now) const;
    double duty_at(unsigned channel, Cycles now) const;
    // The ticks in a period with the MR0 match_at() gives.
    std::uint64_t period_ticks_at(Cycles now) const { return ticks_in_period(match_at(0, now)); }
    // The level output PWM1.n drives at such a `now` (low while PWM1 does not run, or the
    // output is off), by the values match_at() gives.
    Level level_at(unsigned channel, Cycles now) const;
    bool output_enabled(unsigned channel) const {
        return (regs_[Register::PCR] & pcr_enable(channel)) != 0;
    }
    // The level a pin shows at `now` (undriven when no PWM1 output drives it), without effects.
    Level level(ChipPin pin, Cycles now) const;

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    using R = Register;
    static constexpr std::uint32_t tcr_bits = tcr_enable | tcr_reset | tcr_pwm_mode;
    // CTCR 1:0: counter or timer mode; 3:2 the capture input counter mode would count.
    static constexpr std::uint32_t ctcr_counter_mode = 3u;
    static constexpr NamedField tcr_fields[] = {
        {"COUNTER_ENABLE", field_of(tcr_enable)},
        {"COUNTER_RESET", field_of(tcr_reset)},
        {"PWM_ENABLE", field_of(tcr_pwm_mode)},
    };
    // Interrupt, reset and stop on an MR0 match; the same three bits follow for MR1 to MR6.
    static constexpr NamedField mcr_fields[] = {
        {"MR0I", {0, 1}},
        {"MR0R", field_of(mcr_reset_on_mr0)},
        {"MR0S", {2, 1}},
    };
    static constexpr NamedField pcr_fields[] = {
        {"SEL2", {2, 1}},  {"SEL3", {3, 1}},  {"SEL4", {4, 1}},  {"SEL5", {5, 1}},
        {"SEL6", {6, 1}},  {"ENA1", {9, 1}},  {"ENA2", {10, 1}}, {"ENA3", {11, 1}},
        {"ENA4", {12, 1}}, {"ENA5", {13, 1}}, {"ENA6", {14, 1}},
    };
    // Bit n takes MRn's new value over at the next period boundary.
    static constexpr NamedField ler_fields[] = {
        {"MR0", {0, 1}}, {"MR1", {1, 1}}, {"MR2", {2, 1}}, {"MR3", {3, 1}},
        {"MR4", {4, 1}}, {"MR5", {5, 1}}, {"MR6", {6, 1}},
    };
    static constexpr NamedField ctcr_fields[] = {
        {"MODE", field_of(ctcr_counter_mode)},
        {"INPUT", {2, 2}},
    };
    // MRn reads back as written: the shadow register, taken over (active_) at a latch.
    static constexpr RegisterRow rows_[] = {
        // Match flags are not raised (no match interrupts): nothing to read or clear.
        {.key = R::IR, .name = "IR", .offset = 0x00, .writable = 0},
        {.key = R::TCR,
         .name = "TCR",
         .offset = 0x04,
         .writable = tcr_bits,
         .unmodelled = ~tcr_bits,
         .fault = "{reg} {value}: reserved bits",
         .fields = tcr_fields},
        {.key = R::TC, .name = "TC", .offset = 0x08},
        {.key = R::PR, .name = "PR", .offset = 0x0C},
        {.key = R::PC, .name = "PC", .offset = 0x10},
        {.key = R::MCR,
         .name = "MCR",
         .offset = 0x14,
         .writable = mcr_reset_on_mr0,
         .unmodelled = ~mcr_reset_on_mr0,
         .fault = "{reg} {value}: only reset on MR0 is modelled (no match interrupts or stops)",
         .fields = mcr_fields},
        {.key = R::MR0, .name = "MR0", .offset = 0x18},
        {.key = R::MR1, .name = "MR1", .offset = 0x1C},
        {.key = R::MR2, .name = "MR2", .offset = 0x20},
        {.key = R::MR3, .name = "MR3", .offset = 0x24},
        // MR4 to MR6 do not follow MR3: the capture registers are in between.
        {.key = R::MR4, .name = "MR4", .offset = 0x40},
        {.key = R::MR5, .name = "MR5", .offset = 0x44},
        {.key = R::MR6, .name = "MR6", .offset = 0x48},
        {.key = R::PCR,
         .name = "PCR",
         .offset = 0x4C,
         .writable = pcr_enables,
         .unmodelled = ~pcr_enables,
         .fault = "{reg} {value}: only single-edge outputs (SELn = 0) are modelled",
         .fields = pcr_fields},
        {.key = R::LER, .name = "LER", .offset = 0x50, .writable = 0x7F, .fields = ler_fields},
        {.key = R::CTCR,
         .name = "CTCR",
         .offset = 0x70,
         .writable = ~ctcr_counter_mode,
         .unmodelled = ctcr_counter_mode,
         .fault = "{reg} {value}: counter mode is not modelled",
         .fields = ctcr_fields},
    };
    using Regs = RegisterFile<Register, std::size(rows_)>;
    static constexpr Register mr(unsigned n) { return nth_register(R::MR0, n); }

    // The pins PWM1 can drive, with what was last published of each.
    struct Output {
        ChipPin pin;
        unsigned channel = 0; // PWM1.n the pin is routed to now, or 0
        bool opened = false;
        std::uint32_t shown_match = 0;
        double shown_duty = 0;
        Level level = Level::undriven;
    };
    static unsigned channel_of(const Output& o) { return o.channel; }
    // Positions are prescaled edges counted from TC = 0 and PC = 0 (CounterCore::position),
    // in 128 bits: (MR0 + 1)(PR + 1) can be 2^64.
    // Where a period with this MR0 ends, at the tick after TC equals MR0 (with reset on MR0),
    // or at the 32-bit wrap (without).
    unsigned __int128 end_position(std::uint32_t mr0) const;
    unsigned __int128 end_position() const { return end_position(active_[0]); }
    // Where the current period began: TC = start_tc_.
    unsigned __int128 start_position() const;
    // The TC a period starts from at the boundary: 1 in PWM mode with reset on MR0, else 0.
    std::uint32_t restart_tc() const;
    std::uint64_t ticks_in_period(std::uint32_t mr0) const;
    // Prescaled edges in a period after the boundary, with this MR0 in force then; 0 for
    // PWM mode with MR0 = 0, which has none.
    unsigned __int128 next_length(std::uint32_t mr0) const;
    // The position at `now` as advance() would find it, and where its period began: at most
    // one boundary's latch still to be taken over, as in peek().
    struct Place {
        unsigned __int128 position, start;
    };
    Place place_at(Cycles now) const;
    Cycles boundary() const;
    void refuse_pwm_mode_without_a_period(std::uint32_t tcr) const;
    // The core cycle `ticks` after the current period's start (where a match of `ticks`
    // clears its output), or the largest cycle when that lies beyond what 64 bits count.
    Cycles cycle_of_tick(std::uint32_t ticks) const;
    void set_position(Cycles now, std::uint64_t position);
    void set_match(unsigned n, std::uint32_t value, Cycles now);
    void write_tcr(const Regs::Write& w, Cycles now);
    Level level_in_period(const Output& o, Cycles at) const;
    bool steady() const;
    void emit(Cycles from, Cycles to);
    void publish(Output& o, Cycles at, Level level);
    void next_period(Cycles at);
    void latch(Cycles at);
    void report_duties(Cycles at);
    void check_open(Cycles now);

    SysCtl& sc_;
    PinCon& pins_;
    PwmSink& sink_;
    unsigned pconp_bit_;
    CounterCore core_;           // its reference is the start of the current period (TC start_tc_)
    std::uint32_t start_tc_ = 0; // 0 after a counter reset or as a timer, 1 in PWM mode

    Regs regs_{rows_, "PWM1", "PWM1"};
    std::array<std::uint32_t, matches> active_{}; // the match values in force
    Cycles emitted_until_ = 0;
    std::vector<Output> outputs_;
    std::vector<std::pair<Cycles, std::size_t>> falls_; // scratch for emit()
};

} // namespace halcyra::emu
