/*
 * Holds the halcyra cycle as a table of expected duties and waits, and measures a run against it.
 * place() turns a step number into a position in the cycle, and expected() gives the duties and
 * the wait due there. StepBuilder pairs the reported duty changes with the reported waits: a
 * step's duties are those in force just before its wait ends. Follower then takes the steps in
 * order, begin() before end() for each, and stops comparing at a departure, which verdict() puts
 * into words.
 */
#include "halcyra/cycle.h"

#include "halcyra/text.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace halcyra::cycle {

namespace {

using text::format;

double clamped(double duty) {
    // NaN counts as off: a duty nobody could give is not light.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

int level(double duty) {
    return static_cast<int>(std::lround(clamped(duty) * 255.0));
}

} // namespace

std::string_view name(Colour c) {
    // The order must match index(), which picks the entry.
    constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
    return names[index(c)];
}

const Wire& wire(Colour c) {
    for (const Wire& w : wiring) {
        if (w.colour == c) {
            return w;
        }
    }
    return wiring[0]; // every colour is wired; not reached
}

// A pin that is not in the wiring gives nullopt, which steps() uses to pass over duties of other
// pins.
std::optional<Colour> colour_of_pin(std::string_view board_pin) {
    for (const Wire& w : wiring) {
        if (w.board_pin == board_pin) {
            return w.colour;
        }
    }
    return std::nullopt;
}

std::optional<Colour> colour_of_port_pin(unsigned port, unsigned pin) {
    for (const Wire& w : wiring) {
        if (w.port == port && w.pin == pin) {
            return w.colour;
        }
    }
    return std::nullopt;
}

Rgb mixed_colour(const Duties& duty) {
    return {level(duty[index(Colour::red)]), level(duty[index(Colour::green)]),
            level(duty[index(Colour::blue)])};
}

// Each part must lie in 0 to 255, as mixed_colour() makes it, or the text grows past two digits a
// colour.
std::string hex(Rgb colour) {
    return format("#%02x%02x%02x", colour.r, colour.g, colour.b);
}

std::string Place::describe() const {
    return sweep ? format("cycle %d, sweep step k = %d", cycle, index)
                 : format("cycle %d, test-pattern step i = %d", cycle, index);
}

// Steps count from 0 and must not be negative, cycles count from 1. A step equal to shape.steps()
// has quotient 1 and remainder 0, so it is the first step of cycle 2.
Place place(std::int64_t step) {
    const std::int64_t per_cycle = shape.steps();
    const auto in_cycle = static_cast<int>(step % per_cycle);
    Place p;
    p.cycle = static_cast<int>(step / per_cycle) + 1;
    p.sweep = in_cycle < shape.sweep_steps;
    p.index = p.sweep ? in_cycle : in_cycle - shape.sweep_steps;
    return p;
}

// The low three bits of i are red, green and blue: i = 5 lights red and blue, i = 0 nothing, i = 7
// all three.
Duties pattern_duties(int i) {
    Duties duty{};
    duty[index(Colour::red)] = (i & 1) != 0 ? 1.0 : 0.0;
    duty[index(Colour::green)] = (i & 2) != 0 ? 1.0 : 0.0;
    duty[index(Colour::blue)] = (i & 4) != 0 ? 1.0 : 0.0;
    return duty;
}

Duties sweep_duties(int k) {
    const float y = std::bit_cast<float>(0x40060A92u);       // nearest float to 2 pi / 3
    const float twice_y = std::bit_cast<float>(0x40860A92u); // 2 y, nearest to 4 pi / 3
    float p = 0.0f;
    // Each addition rounds to a float, so p can differ in its last bits from k * 0.1f; a single
    // multiplication here would shift the expected duties. At k = 0 red is 1 and the other two are
    // about 0.25.
    for (int n = 0; n < k; ++n) {
        p = p + 0.1f;
    }
    const auto of = [](float angle) {
        return static_cast<double>((std::cos(angle) + 1.0f) * 0.5f);
    };
    Duties d{};
    d[index(Colour::red)] = of(p);
    d[index(Colour::green)] = of(p + y);
    d[index(Colour::blue)] = of(p + twice_y);
    return d;
}

Expected expected(const Place& at) {
    if (at.sweep) {
        return {sweep_duties(at.index), shape.sweep_wait_us};
    }
    return {pattern_duties(at.index), shape.pattern_wait_us};
}

std::int64_t periods(const Place& at) {
    return expected(at).wait_us / pwm_period_us;
}

std::uint64_t cycle_us() {
    std::uint64_t total = 0;
    // The first cycle stands for all of them, since expected() does not look at the cycle number.
    for (int n = 0; n < shape.steps(); ++n) {
        total += expected(place(n)).wait_us;
    }
    return total;
}

// ---- Steps --------------------------------------------------------------------------------

void StepBuilder::duty(double time_us, Colour colour, double duty) {
    if (complete()) {
        return; // every step kept has its duties: nothing can change them now
    }
    changes_.push_back({time_us, colour, duty});
}

void StepBuilder::wait(double start_us, double length_us) {
    // Waits already handed out by take() count towards the limit too; those past it are dropped.
    if (taken_ + waits_.size() >= keep_) {
        return;
    }
    // open_ holds numbers counted over the whole run, not positions in waits_, so they stay valid
    // when take() removes waits from the front.
    open_.push_back(taken_ + waits_.size());
    waits_.push_back({start_us, length_us, {}});
}

// The pointers lead into changes_ and last only until it is next modified.
std::vector<const StepBuilder::Change*> StepBuilder::by_time() const {
    std::vector<const Change*> ordered;
    ordered.reserve(changes_.size());
    for (const Change& c : changes_) {
        ordered.push_back(&c);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Change* a, const Change* b) { return a->time_us < b->time_us; });
    return ordered;
}

// Changes before time_us must have been reported by now, as a later report cannot reach a wait
// closed here. With a wait ending at 100 and changes at 40 and 100, settled(100) gives the wait
// the first and keeps the second for the next step.
void StepBuilder::settled(double time_us) {
    // By time, those at one time in the order reported (they come in time order from a run,
    // so this is seldom more than a look).
    const auto earlier = [](const Change& a, const Change& b) { return a.time_us < b.time_us; };
    if (!std::is_sorted(changes_.begin(), changes_.end(), earlier)) {
        std::stable_sort(changes_.begin(), changes_.end(), earlier);
    }
    // A wait that ended by then has all its changes: those before its end.
    std::erase_if(open_, [&](std::size_t w) {
        const double end = end_of(wait_number(w));
        if (!(end <= time_us)) {
            return false;
        }
        // Each wait starts from settled_ as it was before this call. Folding first would let a
        // change at 70 leak into a wait that ended at 50.
        Duties in_force = settled_;
        for (const Change& c : changes_) {
            if (!(c.time_us < end)) {
                break;
            }
            in_force[index(c.colour)] = c.duty;
        }
        wait_number(w).duty = in_force;
        return true;
    });
    // A change before then is in force at the end of every wait still to close.
    auto folded = changes_.begin();
    for (; folded != changes_.end() && folded->time_us < time_us; ++folded) {
        settled_[index(folded->colour)] = folded->duty;
    }
    changes_.erase(changes_.begin(), complete() ? changes_.end() : folded);
}

std::vector<Step> StepBuilder::steps() const {
    // A change exactly at a wait's end belongs to the next step.
    const std::vector<const Change*> ordered = by_time();
    // One pass serves every open wait because in_force only moves forward in time, which needs the
    // waits in order of their ends. The builder itself is left unchanged.
    std::vector<std::size_t> by_end = open_;
    std::stable_sort(by_end.begin(), by_end.end(), [this](std::size_t a, std::size_t b) {
        return end_of(wait_number(a)) < end_of(wait_number(b));
    });
    std::vector<Step> result = waits_;
    Duties in_force = settled_;
    std::size_t next = 0;
    for (const std::size_t w : by_end) {
        while (next < ordered.size() && ordered[next]->time_us < end_of(wait_number(w))) {
            in_force[index(ordered[next]->colour)] = ordered[next]->duty;
            ++next;
        }
        // This relies on result still being in the order of waits_, so the sort by start has to
        // come after the loop.
        result[w - taken_].duty = in_force;
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Step& a, const Step& b) { return a.start_us < b.start_us; });
    return result;
}

// Replaces what was in `into`. With taken_ at 10, four waits held and number 12 the first open, it
// hands over 10 and 11 and keeps 12 and 13, even if 13 is already closed.
void StepBuilder::take(std::vector<Step>& into) {
    // The waits before the first still open are final.
    const std::size_t first_open =
        open_.empty() ? taken_ + waits_.size() : *std::min_element(open_.begin(), open_.end());
    const auto count = static_cast<std::ptrdiff_t>(first_open - taken_);
    into.assign(waits_.begin(), waits_.begin() + count);
    waits_.erase(waits_.begin(), waits_.begin() + count);
    taken_ = first_open;
}

std::vector<Step> steps(const std::vector<trace::Event>& events) {
    StepBuilder builder;
    for (const trace::Event& e : events) {
        if (e.kind == trace::Kind::wait) {
            // A value that does not start with a number reads as 0.
            builder.wait(e.time_us, std::strtod(e.value.c_str(), nullptr));
        } else if (e.duty) {
            if (const auto c = colour_of_pin(e.pin)) {
                builder.duty(e.time_us, *c, *e.duty);
            }
        }
    }
    return builder.steps();
}

// ---- Following ----------------------------------------------------------------------------

std::string describe(const Duties& duty, int decimals) {
    return format("red %.*f, green %.*f, blue %.*f", decimals, duty[index(Colour::red)], decimals,
                  duty[index(Colour::green)], decimals, duty[index(Colour::blue)]);
}

// Records steps_ as the step at fault, so it must run before end() advances the count.
void Follower::depart(bool wait, std::string what) {
    departure_ = Departure{steps_, wait, std::move(what)};
}

bool Follower::matches(double duty, double want) const {
    // With exact_steady, a duty of 0.999998 fails against 1 however wide the tolerance is.
    if (options_.exact_steady && (want == 0 || want == 1)) {
        return duty == want;
    }
    return std::fabs(duty - want) <= options_.tolerance; // NaN never matches
}

void Follower::begin(const Duties& duty) {
    begun_ = true;
    if (!following()) {
        return;
    }
    const Expected want = expected(place());
    for (const Colour c : colours) {
        if (!matches(duty[index(c)], want.duty[index(c)])) {
            // As many places as it takes to tell the two apart (a duty of 0.999998 is
            // 1.00000 to five): more than half a tick, 1.04e-6, always shows in six.
            int decimals = 5;
            // The limit of nine ends the loop when two unequal duties still print alike.
            while (decimals < 9 && describe(duty, decimals) == describe(want.duty, decimals)) {
                ++decimals;
            }
            depart(false, "the LED shows " + describe(duty, decimals) + " where the cycle has " +
                              describe(want.duty, decimals));
            return;
        }
    }
}

void Follower::end(double wait_us) {
    // The wait is judged only if begin() saw this step; the count advances either way.
    if (following() && begun_) {
        const Expected want = expected(place());
        // Written as a negation so that a NaN wait counts as a departure.
        if (!(std::fabs(wait_us - want.wait_us) <= wait_tolerance_us)) {
            depart(true, format("a wait of %.3f us where the cycle has %u.000 us", wait_us,
                                want.wait_us));
        }
    }
    begun_ = false;
    ++steps_;
}

void Follower::check(const Step& step) {
    begin(step.duty);
    end(step.wait_us);
}

void Follower::skip_to(std::int64_t step) {
    if (step <= steps_) {
        return;
    }
    // A step already begun had its duties compared, so it is not unseen: from step 5, skip_to(9)
    // adds 3 if step 5 was begun and 4 if not.
    unseen_ += step - steps_ - (begun_ ? 1 : 0);
    steps_ = step;
    begun_ = false;
}

std::optional<std::int64_t> Follower::departed_at() const {
    if (departure_) {
        return departure_->step;
    }
    return std::nullopt;
}

std::string Follower::verdict() const {
    // A departure found in begin() of step 0 leaves steps_ at 0, hence the test of departure_ as
    // well.
    if (!departure_ && steps_ == 0) {
        return "no step to check against the halcyra cycle";
    }
    if (!departure_) {
        const std::int64_t checked = steps_ - unseen_;
        return "follows the halcyra cycle: " +
               text::counted(static_cast<std::uint64_t>(checked), "step") + " checked" +
               (unseen_ == 0 ? std::string()
                             : " (" + text::grouped(static_cast<std::uint64_t>(unseen_)) +
                                   " more not seen)");
    }
    // The step printed counts from where this follower started; first_step is added only to find
    // its place in the cycle.
    return format("departs from the halcyra cycle at step %lld (%s): ",
                  static_cast<long long>(departure_->step),
                  cycle::place(options_.first_step + departure_->step).describe().c_str()) +
           departure_->what;
}

} // namespace halcyra::cycle
