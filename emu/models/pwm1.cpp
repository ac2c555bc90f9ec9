#include "models/pwm1.h"

#include <algorithm>
#include <cmath>

namespace halcyra::emu {

namespace {

using u128 = unsigned __int128;

// Single edge: high from the period's start unless the match is 0, low from the match on; a
// match above MR0 is never reached, so the output stays high.
double single_edge_duty(std::uint32_t match, std::uint32_t mr0) {
    if (match == 0) {
        return 0.0;
    }
    if (match > mr0) {
        return 1.0;
    }
    return static_cast<double>(match) / (static_cast<double>(mr0) + 1.0);
}

} // namespace

Pwm1::Pwm1(SysCtl& sc, PinCon& pins, PwmSink& sink, unsigned pconp_bit)
    : sc_(sc), pins_(pins), sink_(sink), pconp_bit_(pconp_bit) {
    for (const PinCon::Route& r : PinCon::routes()) {
        if (r.pwm1 != 0) {
            outputs_.push_back({r.pin});
        }
    }
    core_.set_shift(0, sc_.pclk_shift(Pclk::pwm1));
    sc_.listen(this);
    pins_.listen(this);
}

u128 Pwm1::period_edges() const {
    const u128 ticks = (regs_[R::MCR] & mcr_reset_on_mr0) != 0 ? active_[0] + 1ULL : (1ULL << 32);
    return ticks * (core_.prescale() + 1ULL);
}

Cycles Pwm1::boundary() const {
    return core_.cycle_of(period_edges());
}

Cycles Pwm1::cycle_of_tick(std::uint32_t ticks) const {
    // In 128 bits: a match of 2^32 - 1 ticks of 2^32 edges of PCLK/8 is 2^67 core cycles.
    return core_.cycle_of(u128{ticks} * (core_.prescale() + 1ULL));
}

void Pwm1::set_position(Cycles now, std::uint64_t position) {
    if (counting() && position >= period_edges()) {
        throw BusFault("PWM1 TC at or above MR0 with reset on MR0: the counter would run to "
                       "its 32-bit wrap, which is not modelled");
    }
    core_.set_position(now, position);
    if (counting()) {
        emitted_until_ = now;
    }
}

double Pwm1::duty(unsigned channel) const {
    return single_edge_duty(active_[channel], active_[0]);
}

double Pwm1::upcoming_duty(unsigned channel) const {
    const auto latched = [this](unsigned n) {
        return (regs_[R::LER] >> n) & 1u ? regs_[mr(n)] : active_[n];
    };
    return single_edge_duty(latched(channel), latched(0));
}

std::uint32_t Pwm1::match_at(unsigned n, Cycles now) const {
    const bool latched = ((regs_[R::LER] >> n) & 1u) != 0 && pwm_mode() && counting() &&
                         core_.position(now) >= period_edges();
    return latched ? regs_[mr(n)] : active_[n];
}

double Pwm1::duty_at(unsigned channel, Cycles now) const {
    return single_edge_duty(match_at(channel, now), match_at(0, now));
}

double Pwm1::period_s() const {
    return static_cast<double>(period_edges()) / sc_.pclk(Pclk::pwm1).hz();
}

u128 Pwm1::period_us() const {
    // Up to 2^64 edges, times 10^6, times a denominator below 2^16: inside 128 bits.
    const Frequency pclk = sc_.pclk(Pclk::pwm1);
    const u128 scaled = period_edges() * 1'000'000u * pclk.den;
    return (scaled + pclk.num / 2) / pclk.num;
}

// The level of a driven output at `at`, in the current period.
Level Pwm1::level_in_period(const Output& o, Cycles at) const {
    const unsigned c = channel_of(o);
    if (c == 0) {
        return Level::undriven;
    }
    const std::uint32_t m = active_[c];
    if (!output_enabled(c) || m == 0) {
        return Level::low;
    }
    if (m > active_[0]) {
        return Level::high;
    }
    return at < cycle_of_tick(m) ? Level::high : Level::low;
}

Level Pwm1::level(ChipPin pin, Cycles now) const {
    for (const Output& o : outputs_) {
        if (o.pin == pin) {
            if (!running()) {
                return channel_of(o) == 0 ? Level::undriven : o.level;
            }
            return level_in_period(o, now);
        }
    }
    return Level::undriven;
}

// No pin can change within a period: every output steady high, steady low or not routed.
bool Pwm1::steady() const {
    for (const Output& o : outputs_) {
        const unsigned c = channel_of(o);
        if (c != 0 && output_enabled(c) && active_[c] != 0 && active_[c] <= active_[0]) {
            return false;
        }
    }
    return true;
}

void Pwm1::publish(Output& o, Cycles at, Level level) {
    if (o.level != level) {
        o.level = level;
        sink_.pin_level(at, o.pin, level);
    }
}

void Pwm1::emit(Cycles from, Cycles to) {
    if (from >= to || !sink_.wants_levels()) {
        return;
    }
    // Levels at `from` first, then the falling edges inside the window in time order.
    falls_.clear();
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& o = outputs_[i];
        const Level now_level = level_in_period(o, from);
        publish(o, from, now_level);
        if (now_level == Level::high && active_[0] >= active_[channel_of(o)]) {
            const Cycles fall = cycle_of_tick(active_[channel_of(o)]);
            if (fall < to) {
                falls_.emplace_back(fall, i);
            }
        }
    }
    std::sort(falls_.begin(), falls_.end());
    for (const auto& [at, i] : falls_) {
        publish(outputs_[i], at, Level::low);
    }
    emitted_until_ = to;
}

void Pwm1::next_period(Cycles at) {
    // MR0 match with reset: TC goes back to 0 and a new period begins.
    core_.set(at, 0, 0);
    emitted_until_ = at;
    if (pwm_mode() && regs_[R::LER] != 0) {
        latch(at);
    }
}

void Pwm1::advance(Cycles now) {
    if (!counting()) {
        return;
    }
    for (;;) {
        const Cycles end = boundary();
        if (pwm_mode()) {
            emit(emitted_until_, std::min(now, end));
        }
        if (now < end) {
            break;
        }
        next_period(end);
        const bool latches = regs_[R::LER] != 0 && pwm_mode();
        if (!latches && (!pwm_mode() || steady() || !sink_.wants_levels())) {
            // Nothing changes until the next write: the levels the new period starts with
            // hold through it and the next ones, which are passed over at once.
            if (pwm_mode()) {
                emit(end, std::min(now, boundary()));
            }
            const u128 edges = period_edges();
            const u128 whole = core_.position(now) / edges;
            if (whole > 1) {
                const Cycles last = core_.cycle_of((whole - 1) * edges);
                core_.set(last, 0, 0);
                emitted_until_ = last;
            }
        }
    }
}

void Pwm1::latch(Cycles at) {
    for (unsigned n = 0; n < matches; ++n) {
        if ((regs_[R::LER] & (1u << n)) != 0) {
            active_[n] = regs_[mr(n)];
        }
    }
    regs_.set(R::LER, 0); // the bits clear as the values are taken over
    report_duties(at);
}

void Pwm1::report_duties(Cycles at) {
    for (Output& o : outputs_) {
        const unsigned c = channel_of(o);
        if (!o.opened || c == 0) {
            continue;
        }
        const double d = duty(c);
        if (active_[c] != o.shown_match || d != o.shown_duty) {
            o.shown_match = active_[c];
            o.shown_duty = d;
            sink_.pwm_duty(at, o.pin, c, active_[c], d);
        }
    }
}

void Pwm1::check_open(Cycles now) {
    if (!running()) {
        return;
    }
    for (Output& o : outputs_) {
        const unsigned c = channel_of(o);
        if (o.opened || c == 0 || !output_enabled(c)) {
            continue;
        }
        o.opened = true;
        sink_.pwm_output(now, o.pin, c, period_us());
        o.shown_match = 0;
        o.shown_duty = 0;
    }
    report_duties(now);
}

void Pwm1::changed(Cycles now) {
    for (Output& o : outputs_) {
        o.channel = pins_.pwm1_channel(o.pin); // the routing may have changed
        if (o.channel == 0 && !running()) {
            // Given back to GPIO (or another function) while PWM1 is stopped: no PWM1 output
            // drives it any more, as when PWM1 runs (emit() then publishes it).
            publish(o, now, Level::undriven);
        }
    }
    const unsigned shift = sc_.pclk_shift(Pclk::pwm1);
    if (shift != core_.shift()) {
        core_.set_shift(now, shift);
    }
    core_.run(now, counting());
    check_open(now);
}

std::uint32_t Pwm1::peek(std::uint32_t offset, Cycles now) const {
    if (!powered()) {
        return 0;
    }
    const R r = regs_.for_read(offset);
    // The position in the period at `now`, as advance() would find it.
    const u128 edges = period_edges();
    u128 position = core_.position(now);
    if (counting() && position >= edges) {
        const bool mr0_reset = (regs_[R::MCR] & mcr_reset_on_mr0) != 0;
        const u128 next_ticks = mr0_reset ? regs_[R::MR0] + 1ULL : 1ULL << 32;
        const u128 next =
            (regs_[R::LER] & 1) != 0 && pwm_mode() ? next_ticks * (core_.prescale() + 1ULL) : edges;
        position = (position - edges) % next;
    }
    switch (r) {
    case R::TC:
        return static_cast<std::uint32_t>(position / (core_.prescale() + 1ULL));
    case R::PR:
        return core_.prescale();
    case R::PC:
        return static_cast<std::uint32_t>(position % (core_.prescale() + 1ULL));
    default:
        return regs_[r]; // IR, TCR, MCR, MR0 to MR6 (as written), PCR, LER, CTCR
    }
}

std::uint32_t Pwm1::read(std::uint32_t offset, Cycles& now) {
    if (!powered()) {
        return 0;
    }
    advance(now);
    return peek(offset, now);
}

void Pwm1::set_match(unsigned n, std::uint32_t value, Cycles now) {
    regs_.set(mr(n), value);
    if (!pwm_mode()) {
        active_[n] = value; // no shadowing while PWM mode is off
        if (n == 0) {
            set_position(now, static_cast<std::uint64_t>(core_.position(now)));
        }
    }
}

void Pwm1::write_tcr(const Regs::Write& w, Cycles now) {
    const bool was_counting = counting();
    const bool was_pwm = pwm_mode();
    const u128 position = (w.word & tcr_reset) != 0 ? 0 : core_.position(now);
    core_.run(now, false);
    regs_.store(w);
    // cppcheck-suppress knownConditionTrueFalse ; counting() reads TCR, just written
    if (counting() && !was_counting) {
        if (pwm_mode() && (regs_[R::MCR] & mcr_reset_on_mr0) == 0) {
            throw BusFault("PWM1 runs in PWM mode without reset on MR0: no period");
        }
        core_.run(now, true);
        set_position(now, static_cast<std::uint64_t>(position));
    } else if (!counting()) {
        core_.set_position(now, position);
    } else {
        core_.run(now, true);
        // cppcheck-suppress knownConditionTrueFalse ; pwm_mode() reads TCR, just written
        if (pwm_mode() && !was_pwm) {
            emitted_until_ = now; // the outputs follow the match rules from now on
        }
    }
}

void Pwm1::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        return;
    }
    advance(now);
    const Regs::Write w = regs_.for_write(offset, value);
    const auto position = static_cast<std::uint64_t>(core_.position(now));
    const std::uint64_t prescaled = core_.prescale() + 1ULL;
    switch (w.reg) {
    case R::TCR:
        write_tcr(w, now);
        break;
    case R::TC:
        set_position(now, std::uint64_t(w.word) * prescaled + core_.pc(now));
        break;
    case R::PR:
        if (core_.pc(now) > w.word) {
            throw BusFault("PWM1 PR written below the prescale counter PC: not modelled");
        }
        core_.set_prescale(now, w.word);
        set_position(now, static_cast<std::uint64_t>(core_.position(now)));
        break;
    case R::PC:
        if (w.word > core_.prescale()) {
            throw BusFault("PWM1 PC written above PR: not modelled");
        }
        set_position(now, position - core_.pc(now) + w.word);
        break;
    case R::MCR:
        regs_.store(w);
        set_position(now, position);
        break;
    case R::MR0:
    case R::MR1:
    case R::MR2:
    case R::MR3:
    case R::MR4:
    case R::MR5:
    case R::MR6:
        set_match(static_cast<unsigned>(w.reg) - static_cast<unsigned>(R::MR0), w.word, now);
        break;
    default:
        regs_.store(w); // IR (nothing to clear), PCR, LER, CTCR
    }
    check_open(now);
}

} // namespace halcyra::emu
