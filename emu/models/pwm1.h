// PWM1 (0x40018000) with single-edge outputs. The counter is a function of virtual time; the
// outputs are worked out per period from the latched match values, analytically, at the
// period boundaries: nothing is done tick by tick, and periods in which nothing can change
// are passed over whole.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "models/counter.h"
#include "models/peripheral.h"
#include "models/pincon.h"
#include "models/sysctl.h"

namespace halcyra::emu {

// Where the block's visible effects go.
class PwmSink {
public:
    virtual ~PwmSink() = default;
    // PWM1 output `channel` starts driving `pin`: the counter runs in PWM mode, the output is
    // enabled and the pin routed to it (the first time only, for each pin).
    virtual void pwm_output(Cycles at, ChipPin pin, unsigned channel, std::uint32_t period_us) = 0;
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
    enum class Register : std::uint32_t {
        IR = 0x00,
        TCR = 0x04,
        TC = 0x08,
        PR = 0x0C,
        PC = 0x10,
        MCR = 0x14,
        MR0 = 0x18,
        MR1 = 0x1C,
        MR2 = 0x20,
        MR3 = 0x24,
        MR4 = 0x40,
        MR5 = 0x44,
        MR6 = 0x48,
        PCR = 0x4C,
        LER = 0x50,
        CTCR = 0x70,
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
    const char* name() const override { return "PWM1"; }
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

    bool counting() const { return powered() && (tcr_ & (tcr_enable | tcr_reset)) == tcr_enable; }
    bool pwm_mode() const { return (tcr_ & tcr_pwm_mode) != 0; }
    bool running() const { return counting() && pwm_mode(); }
    std::uint32_t match(unsigned n) const { return active_[n]; }
    std::uint32_t pending_latch() const { return ler_; }
    // High time over period for a channel with its latched values.
    double duty(unsigned channel) const;
    // The same with the values waiting in the latch (LER) taken over, as they will be at
    // the next period boundary.
    double upcoming_duty(unsigned channel) const;
    // Seconds per period with the latched MR0.
    double period_s() const;
    // How fast the counter counts: PCLK divided by the prescaler (PR + 1).
    Frequency tick_rate() const { return sc_.pclk(Pclk::pwm1).divided(core_.prescale() + 1ULL); }
    // For a debugger, at a `now` the model need not have advanced to (it catches up at the
    // next access), without effect: MRn in force then, a value waiting in LER being taken
    // over once a period boundary has passed since its write; and a channel's duty from those.
    std::uint32_t match_at(unsigned n, Cycles now) const;
    double duty_at(unsigned channel, Cycles now) const;
    bool output_enabled(unsigned channel) const { return (pcr_ & pcr_enable(channel)) != 0; }
    // The level a pin shows at `now` (undriven when no PWM1 output drives it), without effects.
    Level level(ChipPin pin, Cycles now) const;

private:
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
    // Prescaled edges in a period, in 128 bits: (MR0 + 1)(PR + 1) can be 2^64.
    unsigned __int128 period_edges() const;
    Cycles boundary() const;
    void set_position(Cycles now, std::uint64_t position);
    void set_match(unsigned n, std::uint32_t value, Cycles now);
    void write_tcr(std::uint32_t value, Cycles now);
    Level level_in_period(const Output& o, Cycles start, Cycles at) const;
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
    CounterCore core_; // its reference is the start of the current period (TC and PC 0)

    std::uint32_t tcr_ = 0, mcr_ = 0, pcr_ = 0, ctcr_ = 0, ler_ = 0;
    std::array<std::uint32_t, matches> shadow_{}, active_{};
    Cycles emitted_until_ = 0;
    std::vector<Output> outputs_;
    std::vector<std::pair<Cycles, std::size_t>> falls_; // scratch for emit()
};

} // namespace halcyra::emu
