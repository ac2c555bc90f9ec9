#include "models/pwm1.h"

#include <algorithm>
#include <cmath>

namespace halcyra::emu {

namespace {

using u128 = unsigned __int128;

// A match of 0 clears the output as it is set, one of MR0 as the next period sets it: the clear
// wins, and the output is low the whole period.
bool single_edge_low(std::uint32_t match, std::uint32_t mr0) {
    return match == 0 || match == mr0;
}

double single_edge_duty(std::uint32_t match, std::uint32_t mr0) {
    if (single_edge_low(match, mr0)) {
        return 0.0;
    }
    if (match > mr0) {
        return 1.0;
    }
    return static_cast<double>(match) / static_cast<double>(mr0); // 0 < match < mr0
}

// PWM mode counts from 1: a period is MR0 ticks, and MR0 = 0 has none (the counter, reset to
// 1, would count on to its 32-bit wrap before it met MR0 again).
constexpr const char* mr0_zero_rule =
    "PWM mode counts from 1 (an MR0 match resets the counter to 1, not 0), so a period is MR0 "
    "ticks and MR0 = 0 gives none";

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

u128 Pwm1::end_position(std::uint32_t mr0) const {
    const u128 ticks = (regs_[R::MCR] & mcr_reset_on_mr0) != 0 ? mr0 + 1ULL : (1ULL << 32);
    return ticks * (core_.prescale() + 1ULL);
}

u128 Pwm1::start_position() const {
    return u128{start_tc_} * (core_.prescale() + 1ULL);
}

std::uint32_t Pwm1::restart_tc() const {
    return pwm_mode() && (regs_[R::MCR] & mcr_reset_on_mr0) != 0 ? 1 : 0;
}

std::uint64_t Pwm1::ticks_in_period(std::uint32_t mr0) const {
    return static_cast<std::uint64_t>(end_position(mr0) / (core_.prescale() + 1ULL)) - restart_tc();
}

u128 Pwm1::next_length(std::uint32_t mr0) const {
    return end_position(mr0) - u128{restart_tc()} * (core_.prescale() + 1ULL);
}

Cycles Pwm1::boundary() const {
    return core_.cycle_of(end_position());
}

Cycles Pwm1::cycle_of_tick(std::uint32_t ticks) const {
    // In 128 bits: a match of 2^32 - 1 ticks of 2^32 edges of PCLK/8 is 2^67 core cycles.
    return core_.cycle_of(start_position() + u128{ticks} * (core_.prescale() + 1ULL));
}

void Pwm1::set_position(Cycles now, std::uint64_t position) {
    if (counting() && position >= end_position()) {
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
                         core_.position(now) >= end_position();
    return latched ? regs_[mr(n)] : active_[n];
}

double Pwm1::duty_at(unsigned channel, Cycles now) const {
    return single_edge_duty(match_at(channel, now), match_at(0, now));
}

double Pwm1::period_s() const {
    return static_cast<double>(period_ticks()) * static_cast<double>(core_.prescale() + 1ULL) /
           sc_.pclk(Pclk::pwm1).hz();
}

Pwm1::Place Pwm1::place_at(Cycles now) const {
    const u128 position = core_.position(now), end = end_position();
    if (!counting() || position < end) {
        return {position, start_position()};
    }
    // Past the boundary, with MR0 as it is taken over there. MR0 = 0 latched in PWM mode has
    // no period: the counter is shown as it stands at the boundary, where the model faults.
    const bool latches_mr0 = (regs_[R::LER] & 1u) != 0 && pwm_mode();
    const u128 length = next_length(latches_mr0 ? regs_[R::MR0] : active_[0]);
    const u128 start = u128{restart_tc()} * (core_.prescale() + 1ULL);
    if (length == 0) {
        return {end - 1, start_position()};
    }
    return {start + (position - end) % length, start};
}

Level Pwm1::level_at(unsigned channel, Cycles now) const {
    const std::uint32_t m = match_at(channel, now), mr0 = match_at(0, now);
    if (!running() || !output_enabled(channel) || single_edge_low(m, mr0)) {
        return Level::low;
    }
    const Place p = place_at(now);
    return m > mr0 || p.position - p.start < u128{m} * (core_.prescale() + 1ULL) ? Level::high
                                                                                 : Level::low;
}

u128 Pwm1::period_us() const {
    // Up to 2^64 edges, times 10^6, times a denominator below 2^16: inside 128 bits.
    const Frequency pclk = sc_.pclk(Pclk::pwm1);
    const u128 edges = u128{period_ticks()} * (core_.prescale() + 1ULL);
    const u128 scaled = edges * 1'000'000u * pclk.den;
    return (scaled + pclk.num / 2) / pclk.num;
}

// The level of a driven output at `at`, in the current period.
Level Pwm1::level_in_period(const Output& o, Cycles at) const {
    const unsigned c = channel_of(o);
    if (c == 0) {
        return Level::undriven;
    }
    const std::uint32_t m = active_[c];
    if (!output_enabled(c) || single_edge_low(m, active_[0])) {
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
        if (c != 0 && output_enabled(c) && active_[c] != 0 && active_[c] < active_[0]) {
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
        if (now_level == Level::high && active_[channel_of(o)] < active_[0]) {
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
    // The tick after TC equals MR0, with reset on MR0: a new period begins, from TC = 1 in
    // PWM mode and from 0 as a timer (or at the 32-bit wrap, without reset). The outputs are
    // set, and the values LER asks for taken over, at the same moment.
    if (pwm_mode() && (regs_[R::LER] & 1u) != 0 && regs_[R::MR0] == 0) {
        throw BusFault(std::string("PWM1 MR0 = 0 latched at a period boundary in PWM mode: ") +
                       mr0_zero_rule);
    }
    start_tc_ = restart_tc();
    core_.set(at, start_tc_, 0);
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
            const u128 start = start_position();
            const u128 length = end_position() - start;
            if (length == 0) {
                // Not reached: counting in PWM mode with MR0 = 0 is refused where it would
                // begin (the TCR write, the latch). A fault, should that change, not a
                // division by zero.
                throw BusFault(std::string("PWM1 counts in PWM mode with MR0 = 0: ") +
                               mr0_zero_rule);
            }
            const u128 whole = (core_.position(now) - start) / length;
            if (whole > 1) {
                const Cycles last = core_.cycle_of(start + (whole - 1) * length);
                core_.set(last, start_tc_, 0);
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
        regs_.at(offset, false); // an unmodelled register faults all the same
        return 0;
    }
    const R r = regs_.for_read(offset);
    const u128 position = place_at(now).position; // as advance() would find it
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
        return peek(offset, now);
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

// A TCR value that would set the counter counting in PWM mode, when it was not, needs a
// period: reset on MR0, and MR0 in force other than 0. Refused before anything changes.
void Pwm1::refuse_pwm_mode_without_a_period(std::uint32_t tcr) const {
    const bool will_run = (tcr & (tcr_enable | tcr_reset)) == tcr_enable && (tcr & tcr_pwm_mode);
    if (!will_run || running()) {
        return;
    }
    if ((regs_[R::MCR] & mcr_reset_on_mr0) == 0) {
        throw BusFault("PWM1 runs in PWM mode without reset on MR0: no period");
    }
    if (active_[0] == 0) {
        throw BusFault(std::string("PWM1 starts counting in PWM mode with MR0 = 0: ") +
                       mr0_zero_rule);
    }
}

void Pwm1::write_tcr(const Regs::Write& w, Cycles now) {
    refuse_pwm_mode_without_a_period(w.word);
    const bool was_counting = counting();
    const bool was_pwm = pwm_mode();
    const bool reset = (w.word & tcr_reset) != 0;
    const u128 position = reset ? 0 : core_.position(now);
    core_.run(now, false);
    regs_.store(w);
    if (reset) {
        start_tc_ = 0; // the first period after a counter reset starts from 0
    }
    // cppcheck-suppress knownConditionTrueFalse ; counting() reads TCR, just written
    if (counting() && !was_counting) {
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
        regs_.at(offset, true);
        return; // lost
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
