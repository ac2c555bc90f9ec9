#include "front/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "halcyra/svg.h"
#include "halcyra/text.h"
#include "halcyra/view/interrupt.h"

namespace halcyra::emu::front {

namespace {

using text::format;
using text::grouped;

const cycle::Wire* wire_at(ChipPin pin) {
    for (const cycle::Wire& w : cycle::wiring) {
        if (w.port == pin.port && w.pin == pin.pin) {
            return &w;
        }
    }
    return nullptr;
}

double us(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e3;
}

view::Show::Options show_options(const Options& o) {
    view::Show::Options s;
    s.view = o.live;
    s.colour = o.no_colour ? view::ColourMode::never : view::ColourMode::automatic;
    s.speed = o.speed;
    if (o.cycles) {
        s.cycles = *o.cycles;
    } else if (!o.duration_s && !o.max_steps && !o.forever && o.gdb.empty()) {
        s.cycles = 1; // without a bound: one cycle (under a debugger: none)
    }
    s.max_steps = o.max_steps;
    if (o.duration_s) {
        s.duration_us = *o.duration_s * 1e6;
    }
    s.progress = o.gdb.empty(); // under a debugger the terminal is GDB's
    s.program = "halcyra-emu";
    return s;
}

} // namespace

std::string board_name(ChipPin pin) {
    const cycle::Wire* w = wire_at(pin);
    return w != nullptr ? std::string(w->board_pin) : std::string();
}

Steps::Steps(Machine& machine, const Options& options, std::FILE* out)
    : machine_(machine), options_(options), show_(out, show_options(options)),
      builder_(static_cast<std::size_t>(cycle::shape.steps())) {}

// Changes of one kind come in time order, so every change before this one has come; and with
// no wait in progress, every wait that began before it has ended and been published.
void Steps::pwm_duty(Cycles at, ChipPin pin, unsigned /*channel*/, std::uint32_t /*match*/,
                     double duty) {
    if (const cycle::Wire* w = wire_at(pin)) {
        const double time = us(machine_.clock().ns(at));
        if (!machine_.waiting()) {
            settle(time);
        }
        builder_.duty(time, w->colour, duty);
        stream_.duty(time, w->colour, duty);
    }
}

void Steps::settle(double time_us) {
    builder_.settled(time_us);
    stream_.settled(time_us);
    follow_settled();
}

void Steps::follow_settled() {
    stream_.take(settled_);
    for (const cycle::Step& s : settled_) {
        verdict_.check(s);
    }
    // A step's kind needs to know whether the run departed at it or before it.
    std::size_t judged = 0;
    for (; judged < unfollowed_.size() && unfollowed_[judged].first < verdict_.steps(); ++judged) {
        kinds_[kind_of(unfollowed_[judged].first)].add(unfollowed_[judged].second);
    }
    unfollowed_.erase(unfollowed_.begin(),
                      unfollowed_.begin() + static_cast<std::ptrdiff_t>(judged));
}

void Steps::finished(Cycles /*at*/) {
    // Nothing more will come: every wait reported has all its duties.
    settle(std::numeric_limits<double>::infinity());
}

// The step begins with the duties the pins will show once what the image wrote is latched.
// What the chip did before it has been published, and every wait to come begins here or later.
void Steps::wait_begin(Cycles at, unsigned /*timer*/) {
    const double start = us(machine_.clock().ns(at));
    settle(start);
    const Chip& chip = machine_.chip();
    cycle::Duties duty{};
    for (const cycle::Wire& w : cycle::wiring) {
        const unsigned channel = chip.pincon.pwm1_channel({w.port, w.pin});
        if (channel != 0) {
            duty[cycle::index(w.colour)] = chip.pwm1.upcoming_duty(channel);
        }
    }
    if (!show_.begin(start, duty)) {
        stop();
    }
}

void Steps::wait_end(const Wait& wait) {
    const double length = us(wait.length_ns());
    const double start = us(machine_.clock().ns(wait.start));
    builder_.wait(start, length);
    stream_.wait(start, length);
    const bool go_on = show_.end(length);
    if (ended_ > 0) {
        unfollowed_.emplace_back(ended_, wait.instructions);
    }
    ++ended_;
    if (!go_on) {
        stop();
    }
}

void Steps::Kind::add(std::uint64_t instructions) {
    total += instructions;
    lo = std::min(lo, instructions);
    hi = std::max(hi, instructions);
    ++n;
}

// Steps from a departure on are not the cycle's.
Steps::KindIndex Steps::kind_of(std::int64_t step) const {
    const std::optional<std::int64_t> departed = follower().departed_at();
    if (departed && step >= *departed) {
        return after_departure;
    }
    return cycle::place(step).sweep ? sweep : pattern;
}

// The steps asked for have run, or a signal has come: the run ends here. Under a debugger the
// first is the end of the run, the second an interrupt like the debugger's own.
void Steps::stop() {
    if (view::interrupted()) {
        machine_.interrupt();
    } else {
        machine_.request_stop();
    }
}

void Steps::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    if (!options_.uart_pty) {
        std::fputc(byte, stderr);
        uart_in_line_ = byte != '\n';
    }
}

void Steps::finish(const std::string& summary) {
    if (uart_in_line_) { // what follows on standard error starts a line of its own
        std::fputc('\n', stderr);
        uart_in_line_ = false;
    }
    show_.finish(summary);
}

// A line per pin of the LED, the first after "pins:".
std::string Steps::pins_line() const {
    const Chip& chip = machine_.chip();
    std::string lines;
    for (std::size_t i = 0; i < cycle::wiring.size(); ++i) {
        const cycle::Wire& w = cycle::wiring[i];
        const ChipPin p{w.port, w.pin};
        const unsigned c = chip.pincon.pwm1_channel(p);
        lines += std::string(i == 0 ? "  pins: " : "        ") + std::string(w.board_pin) + " (" +
                 to_string(p) + ") " +
                 (c != 0 ? format("driven by PWM1 channel %u", c)
                         : "as " + std::string(chip.pincon.signal(p)));
        if (c != 0) {
            lines += chip.pwm1.running() && chip.pwm1.output_enabled(c) ? ", output enabled"
                                                                        : ", output not enabled";
        }
        lines += "\n";
    }
    return lines;
}

void Steps::reset(Cycles at) {
    // What the chip did before the reset has been published: its steps are followed first.
    settle(us(machine_.clock().ns(at)));
    for (const auto& [step, instructions] : unfollowed_) {
        kinds_[kind_of(step)].add(instructions);
    }
    unfollowed_.clear();
    const cycle::Follower& f = follower();
    ++resets_;
    steps_before_ += f.steps();
    cycles_before_ += f.cycles();
    if (f.departed_at() && !first_departure_) {
        first_departure_ =
            format("before reset %lld: ", static_cast<long long>(resets_)) + f.verdict();
    }
    if (f.departed_at() && before_resets_.size() >= stretches_shown) {
        ++unlisted_departures_;
    }
    if (before_resets_.size() < stretches_shown) {
        before_resets_.push_back({f.steps(), f.cycles(), f.departed_at(), f.verdict()});
    }
    show_.restart();
    verdict_ = cycle::Follower();
    stream_ = cycle::StepBuilder();
    ended_ = 0;
    // The picture is of the first whole cycle: one cut short by the reset is not drawn.
    const auto per_cycle = static_cast<std::size_t>(cycle::shape.steps());
    if (builder_.steps().size() < per_cycle) {
        builder_ = cycle::StepBuilder(per_cycle);
    }
}

bool Steps::following() const {
    return !first_departure_ && follower().following();
}

std::string Steps::verdict() const {
    return first_departure_ ? *first_departure_ : follower().verdict();
}

Summary::Application Steps::summary_lines() const {
    const cycle::Follower& f = follower();
    Summary::Application app;
    // Per step, from the end of one wait to the end of the next; the first step of the run,
    // and of each stretch after a reset, also carries the start-up and is left out.
    static constexpr const char* names[] = {"sweep step", "test-pattern step",
                                            "step from the departure on"};
    const char* left_out_note =
        resets_ == 0 ? "    (the first step, which runs the start-up too, left out)\n"
                     : "    (the first step and the first after each reset, which run the "
                       "start-up too, left out)\n";
    const KindIndex left_out = kind_of(0);
    for (const KindIndex i : {sweep, pattern, after_departure}) {
        const Kind& k = kinds_[i];
        if (k.n > 0) {
            const auto mean = static_cast<std::uint64_t>(
                std::llround(static_cast<double>(k.total) / static_cast<double>(k.n)));
            app.step_lines.push_back(
                format("  instructions per %s: %s on average (%s to %s) over %s\n%s", names[i],
                       grouped(mean).c_str(), grouped(k.lo).c_str(), grouped(k.hi).c_str(),
                       text::counted(static_cast<std::uint64_t>(k.n), "step").c_str(),
                       i == left_out ? left_out_note : ""));
        }
    }
    const std::int64_t steps_in_all = steps_before_ + f.steps();
    const std::int64_t cycles_in_all = cycles_before_ + f.cycles();
    const std::string steps = text::counted(static_cast<std::uint64_t>(steps_in_all), "step");
    app.run = following()
                  ? text::counted(static_cast<std::uint64_t>(cycles_in_all), "halcyra cycle") +
                        " (" + steps + ")"
                  : steps + ", departing from the halcyra cycle";
    app.pins = pins_line();
    if (options_.cycles && !following()) {
        app.verdict.emplace_back("  --cycles counted spans of 72 steps: the image does not follow "
                                 "the halcyra cycle\n");
    }
    if (resets_ > 0) {
        // Each reset starts the check anew; each stretch has its verdict.
        app.verdict.push_back(format("  resets by the debugger: %lld; the image started again at "
                                     "each, and so did the check against the cycle\n",
                                     static_cast<long long>(resets_)));
        for (std::size_t i = 0; i < before_resets_.size(); ++i) {
            app.verdict.push_back(format("  before reset %zu: ", i + 1) +
                                  before_resets_[i].verdict + "\n");
        }
        if (resets_ > static_cast<std::int64_t>(before_resets_.size())) {
            app.verdict.push_back(format("  before resets %zu to %lld: not listed, %lld of them "
                                         "departing from the cycle\n",
                                         before_resets_.size() + 1, static_cast<long long>(resets_),
                                         static_cast<long long>(unlisted_departures_)));
            if (first_departure_ && unlisted_departures_ > 0 &&
                std::none_of(before_resets_.begin(), before_resets_.end(),
                             [](const Stretch& st) { return st.departed_at.has_value(); })) {
                app.verdict.push_back("  " + *first_departure_ + "\n");
            }
        }
        app.verdict.push_back(format("  after reset %lld: ", static_cast<long long>(resets_)) +
                              f.verdict() + "\n");
        checks_warnings(app);
        return app;
    }
    app.verdict.push_back("  " + f.verdict() + "\n");
    checks_warnings(app);
    return app;
}

// --check fails on a warning too: the summary's last line says so, with the first of them.
void Steps::checks_warnings(Summary::Application& app) const {
    const auto& warnings = machine_.chip().sc.warnings();
    if (options_.check && !warnings.empty()) {
        app.verdict.push_back("  --check fails on a warning: " + warnings.front() +
                              (warnings.size() > 1 || machine_.chip().sc.more_warnings() > 0
                                   ? " (and the others above)"
                                   : "") +
                              "\n");
    }
}

std::string Steps::draw(const std::string& path) const {
    std::vector<cycle::Step> steps = builder_.steps();
    const auto per_cycle = static_cast<std::size_t>(cycle::shape.steps());
    if (steps.size() < per_cycle) {
        return "no whole cycle to draw in " + path;
    }
    steps.resize(per_cycle);
    svg::Options options;
    if (const auto departed = follower().departed_at();
        departed && *departed < static_cast<std::int64_t>(per_cycle)) {
        options.departed_at = static_cast<std::size_t>(*departed);
    }
    return svg::write_cycle_file(path, steps, options);
}

} // namespace halcyra::emu::front
