// PWM1 (0x40018000) with single-edge outputs. The counter is a function of virtual time; the
// outputs are worked out per period from the latched match values, analytically, at the
// period boundaries: nothing is done tick by tick.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "models/peripheral.h"
#include "models/pincon.h"
#include "models/sysctl.h"

namespace halcyra::emu {

struct BoardPin {
    const char* name;
    PortPin where;
};

// Where the block's visible effects go: the trace and the waveform.
class PwmSink {
public:
    virtual ~PwmSink() = default;
    // A board pin is now driven by a running PWM channel (first time only).
    virtual void pwm_open(Cycles at, std::size_t pin, std::uint32_t period_us) = 0;
    // The duty a pin shows changed at the period boundary `at`.
    virtual void pwm_duty(Cycles at, std::size_t pin, std::uint32_t match, double duty) = 0;
    // The pin's level from `at` on: '0', '1', or 'z' when no PWM output is routed to it.
    // Called in time order, possibly repeating the level the pin already has.
    virtual void pin_level(Cycles at, std::size_t pin, char level) = 0;
};

class Pwm1 : public Peripheral {
public:
    static constexpr std::uint32_t base = 0x4001'8000;
    static constexpr unsigned pconp_bit = 6;

    Pwm1(const SysCtl& sc, const PinCon& pins, std::vector<BoardPin> board, PwmSink& sink);
    const char* name() const override { return "PWM1"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // Processes the period boundaries (latching) and output edges up to `now`.
    void advance(Cycles now);
    // After a change of clocks, power or pin routing: picks up the new PCLK divider and
    // reports pins newly driven by a running channel. Call advance() before the change.
    void reconfigured(Cycles now);

    bool powered() const { return sc_.powered(pconp_bit); }
    bool counting() const { return powered() && (tcr_ & 3) == 1; }
    bool pwm_mode() const { return (tcr_ & 8) != 0; }
    bool running() const { return counting() && pwm_mode(); }
    std::uint32_t tc(Cycles now) const;
    std::uint32_t match(unsigned n) const { return active_[n]; }
    std::uint32_t pending_latch() const { return ler_; }
    // High time over period for a channel with its latched values.
    double duty(unsigned channel) const;
    // The same with the values waiting in the latch (LER) taken over, as they will be at
    // the next period boundary.
    double upcoming_duty(unsigned channel) const;
    // Seconds per period with the latched MR0.
    double period_s() const;
    const std::vector<BoardPin>& board() const { return board_; }
    // Channel (1 to 6) driving a board pin, or 0.
    unsigned channel_of(std::size_t pin) const;
    bool output_enabled(unsigned channel) const { return (pcr_ & (1u << (8 + channel))) != 0; }

private:
    std::uint64_t position(Cycles now) const; // PCLK edges since the period began
    std::uint64_t period_edges() const;
    void restart_at(Cycles now, std::uint64_t position);
    void emit(Cycles from, Cycles to);
    void latch(Cycles at);
    void report_duties(Cycles at);
    void check_open(Cycles now);

    const SysCtl& sc_;
    const PinCon& pins_;
    std::vector<BoardPin> board_;
    PwmSink& sink_;

    std::uint32_t tcr_ = 0, pr_ = 0, mcr_ = 0, pcr_ = 0, ctcr_ = 0, ler_ = 0;
    std::array<std::uint32_t, 7> shadow_{}, active_{};
    unsigned shift_ = 2;
    // While counting: PCLK edge index (cycle >> shift_) at which the current period began.
    std::uint64_t start_edge_ = 0;
    // While stopped: the counter position in PCLK edges.
    std::uint64_t held_ = 0;
    Cycles emitted_until_ = 0;
    std::vector<bool> opened_;
    std::vector<std::uint32_t> shown_match_;
    std::vector<double> shown_duty_;
    std::vector<std::pair<Cycles, std::size_t>> falls_; // scratch for emit()
};

} // namespace halcyra::emu
