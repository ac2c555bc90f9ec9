#include "models/pwm1.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace halcyra::emu {

namespace {
enum : std::uint32_t {
    IR = 0x00,
    TCR = 0x04,
    TC = 0x08,
    PR = 0x0C,
    PC = 0x10,
    MCR = 0x14,
    MR0 = 0x18,
    MR3 = 0x24,
    MR4 = 0x40,
    MR6 = 0x48,
    PCR = 0x4C,
    LER = 0x50,
    CTCR = 0x70,
};
constexpr std::uint32_t mcr_reset_on_mr0 = 1u << 1;
constexpr std::uint32_t pcr_ena_mask = 0x7Eu << 8;
} // namespace

Pwm1::Pwm1(const SysCtl& sc, const PinCon& pins, std::vector<BoardPin> board, PwmSink& sink)
    : sc_(sc), pins_(pins), board_(std::move(board)), sink_(sink),
      shift_(sc_.pclk_shift(Pclk::pwm1)), opened_(board_.size()), shown_match_(board_.size()),
      shown_duty_(board_.size()) {}

std::uint64_t Pwm1::period_edges() const {
    const std::uint64_t ticks = (mcr_ & mcr_reset_on_mr0) != 0 ? active_[0] + 1ULL : (1ULL << 32);
    return ticks * (pr_ + 1ULL);
}

std::uint64_t Pwm1::position(Cycles now) const {
    if (!counting()) {
        return held_;
    }
    return (now >> shift_) - start_edge_;
}

void Pwm1::restart_at(Cycles now, std::uint64_t pos) {
    if (pos >= period_edges()) {
        throw BusFault("PWM1 TC at or above MR0 with reset on MR0: the counter would run to "
                       "its 32-bit wrap, which is not modelled");
    }
    start_edge_ = (now >> shift_) - pos;
    emitted_until_ = now;
}

std::uint32_t Pwm1::tc(Cycles now) const {
    return static_cast<std::uint32_t>(position(now) / (pr_ + 1ULL));
}

unsigned Pwm1::channel_of(std::size_t pin) const {
    return pins_.pwm1_channel(board_[pin].where);
}

namespace {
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

double Pwm1::duty(unsigned channel) const {
    return single_edge_duty(active_[channel], active_[0]);
}

double Pwm1::upcoming_duty(unsigned channel) const {
    const auto latched = [this](unsigned n) { return (ler_ >> n) & 1u ? shadow_[n] : active_[n]; };
    return single_edge_duty(latched(channel), latched(0));
}

double Pwm1::period_s() const {
    return static_cast<double>(period_edges()) / sc_.pclk(Pclk::pwm1).hz();
}

void Pwm1::emit(Cycles from, Cycles to) {
    if (from >= to) {
        return;
    }
    const Cycles start = start_edge_ << shift_;
    const Cycles tick = (pr_ + 1ULL) << shift_;
    // Levels at `from` first, then the falling edges inside the window in time order.
    falls_.clear();
    for (std::size_t i = 0; i < board_.size(); ++i) {
        const unsigned c = channel_of(i);
        if (c == 0) {
            sink_.pin_level(from, i, 'z');
            continue;
        }
        if (!output_enabled(c)) {
            sink_.pin_level(from, i, '0');
            continue;
        }
        // Single edge: high from the period start unless the match is 0, low once TC
        // reaches the match; a match above MR0 never happens, so the output stays high.
        const std::uint32_t m = active_[c];
        if (m == 0) {
            sink_.pin_level(from, i, '0');
        } else if (m > active_[0]) {
            sink_.pin_level(from, i, '1');
        } else {
            const Cycles fall = start + m * tick;
            if (from < fall) {
                sink_.pin_level(from, i, '1');
                if (fall < to) {
                    falls_.emplace_back(fall, i);
                }
            } else {
                sink_.pin_level(from, i, '0');
            }
        }
    }
    std::sort(falls_.begin(), falls_.end());
    for (const auto& [at, pin] : falls_) {
        sink_.pin_level(at, pin, '0');
    }
    emitted_until_ = to;
}

void Pwm1::advance(Cycles now) {
    if (!counting()) {
        return;
    }
    for (;;) {
        const std::uint64_t boundary_edge = start_edge_ + period_edges();
        const Cycles boundary = boundary_edge << shift_;
        if (pwm_mode()) {
            emit(emitted_until_, now < boundary ? now : boundary);
        }
        if (now < boundary) {
            break;
        }
        // MR0 match with reset: TC goes back to 0 and a new period begins.
        start_edge_ = boundary_edge;
        emitted_until_ = boundary;
        if (pwm_mode() && ler_ != 0) {
            latch(boundary);
        }
    }
}

void Pwm1::latch(Cycles at) {
    for (unsigned n = 0; n < 7; ++n) {
        if ((ler_ & (1u << n)) != 0) {
            active_[n] = shadow_[n];
        }
    }
    ler_ = 0; // the bits clear as the values are taken over
    if (active_[0] == 0) {
        throw BusFault("PWM1 MR0 latched as 0: a zero-length period is not modelled");
    }
    report_duties(at);
}

void Pwm1::report_duties(Cycles at) {
    for (std::size_t i = 0; i < board_.size(); ++i) {
        const unsigned c = channel_of(i);
        if (!opened_[i] || c == 0) {
            continue;
        }
        const double d = duty(c);
        if (active_[c] != shown_match_[i] || d != shown_duty_[i]) {
            shown_match_[i] = active_[c];
            shown_duty_[i] = d;
            sink_.pwm_duty(at, i, active_[c], d);
        }
    }
}

void Pwm1::check_open(Cycles now) {
    if (!running()) {
        return;
    }
    for (std::size_t i = 0; i < board_.size(); ++i) {
        const unsigned c = channel_of(i);
        if (opened_[i] || c == 0 || !output_enabled(c)) {
            continue;
        }
        opened_[i] = true;
        sink_.pwm_open(now, i, static_cast<std::uint32_t>(std::lround(period_s() * 1e6)));
        shown_match_[i] = 0;
        shown_duty_[i] = 0;
    }
    report_duties(now);
}

void Pwm1::reconfigured(Cycles now) {
    const unsigned shift = sc_.pclk_shift(Pclk::pwm1);
    if (shift != shift_) {
        const std::uint64_t pos = position(now);
        shift_ = shift;
        if (counting()) {
            restart_at(now, pos);
        }
    }
    check_open(now);
}

std::uint32_t Pwm1::read(std::uint32_t offset, Cycles& now) {
    if (!powered()) {
        return 0;
    }
    advance(now);
    switch (offset) {
    case TCR:
        return tcr_;
    case TC:
        return tc(now);
    case PR:
        return pr_;
    case PC:
        return static_cast<std::uint32_t>(position(now) % (pr_ + 1ULL));
    case MCR:
        return mcr_;
    case PCR:
        return pcr_;
    case LER:
        return ler_;
    case CTCR:
        return ctcr_;
    default:
        if (offset >= MR0 && offset <= MR3) {
            return shadow_[(offset - MR0) / 4];
        }
        if (offset >= MR4 && offset <= MR6) {
            return shadow_[4 + (offset - MR4) / 4];
        }
        unmodelled(name(), offset, false);
    }
}

void Pwm1::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        return;
    }
    advance(now);
    const std::uint64_t pos = position(now);
    const std::uint32_t tc_now = static_cast<std::uint32_t>(pos / (pr_ + 1ULL));
    const std::uint32_t pc_now = static_cast<std::uint32_t>(pos % (pr_ + 1ULL));
    const auto set_position = [&](std::uint64_t p) {
        if (counting()) {
            restart_at(now, p);
        } else {
            held_ = p;
        }
    };
    auto set_match = [&](unsigned n) {
        shadow_[n] = value;
        if (!pwm_mode()) {
            active_[n] = value; // no shadowing while PWM mode is off
            if (n == 0) {
                set_position(pos);
            }
        }
    };
    switch (offset) {
    case IR:
        break; // match flags are not raised (no match interrupts), nothing to clear
    case TCR: {
        if ((value & ~0xBu) != 0) {
            throw BusFault("PWM1 TCR " + hex(value) + ": reserved bits");
        }
        const bool was_counting = counting();
        const bool was_pwm = pwm_mode();
        tcr_ = value;
        std::uint64_t p = (value & 2) != 0 ? 0 : pos;
        // cppcheck-suppress knownConditionTrueFalse ; counting() reads tcr_, just written
        if (counting() && !was_counting) {
            if (pwm_mode() && (mcr_ & mcr_reset_on_mr0) == 0) {
                throw BusFault("PWM1 runs in PWM mode without reset on MR0: no period");
            }
            restart_at(now, p);
        } else if (!counting()) {
            held_ = p;
            // cppcheck-suppress knownConditionTrueFalse ; pwm_mode() reads tcr_, just written
        } else if (pwm_mode() && !was_pwm) {
            emitted_until_ = now; // the outputs follow the match rules from now on
        }
        break;
    }
    case TC:
        set_position(std::uint64_t(value) * (pr_ + 1ULL) + pc_now);
        break;
    case PR:
        pr_ = value;
        set_position(std::uint64_t(tc_now) * (pr_ + 1ULL) + pc_now);
        break;
    case PC:
        if (value > pr_) {
            throw BusFault("PWM1 PC written above PR: not modelled");
        }
        set_position(std::uint64_t(tc_now) * (pr_ + 1ULL) + value);
        break;
    case MCR:
        if ((value & ~mcr_reset_on_mr0) != 0) {
            throw BusFault("PWM1 MCR " + hex(value) +
                           ": only reset on MR0 is modelled (no match interrupts or stops)");
        }
        mcr_ = value;
        set_position(pos);
        break;
    case PCR:
        if ((value & ~pcr_ena_mask) != 0) {
            throw BusFault("PWM1 PCR " + hex(value) +
                           ": only single-edge outputs (SELn = 0) are modelled");
        }
        pcr_ = value;
        break;
    case LER:
        ler_ = value & 0x7F;
        break;
    case CTCR:
        if ((value & 3) != 0) {
            throw BusFault("PWM1 CTCR " + hex(value) + ": counter mode is not modelled");
        }
        ctcr_ = value;
        break;
    default:
        if (offset >= MR0 && offset <= MR3) {
            set_match((offset - MR0) / 4);
        } else if (offset >= MR4 && offset <= MR6) {
            set_match(4 + (offset - MR4) / 4);
        } else {
            unmodelled(name(), offset, true);
        }
    }
    check_open(now);
}

} // namespace halcyra::emu
