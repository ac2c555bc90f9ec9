#include "front/steps.h"

#include <cmath>
#include <cstdio>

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
    s.progress = o.gdb.empty(); // under a debugger the terminal is GDB's
    return s;
}

} // namespace

std::string board_name(ChipPin pin) {
    const cycle::Wire* w = wire_at(pin);
    return w != nullptr ? std::string(w->board_pin) : std::string();
}

Steps::Steps(Machine& machine, const Options& options, std::FILE* out)
    : machine_(machine), options_(options), show_(out, show_options(options)) {}

void Steps::pwm_duty(Cycles at, ChipPin pin, unsigned /*channel*/, std::uint32_t /*match*/,
                     double duty) {
    if (const cycle::Wire* w = wire_at(pin)) {
        builder_.duty(us(machine_.clock().ns(at)), w->colour, duty);
    }
}

// The step begins with the duties the pins will show once what the image wrote is latched.
void Steps::wait_begin(Cycles at, unsigned /*timer*/) {
    const Chip& chip = machine_.chip();
    cycle::Duties duty{};
    for (const cycle::Wire& w : cycle::wiring) {
        const unsigned channel = chip.pincon.pwm1_channel({w.port, w.pin});
        if (channel != 0) {
            duty[cycle::index(w.colour)] = chip.pwm1.upcoming_duty(channel);
        }
    }
    if (!show_.begin(us(machine_.clock().ns(at)), duty)) {
        stop();
    }
}

void Steps::wait_end(const Wait& wait) {
    const double length = us(wait.length_ns());
    builder_.wait(us(machine_.clock().ns(wait.start)), length);
    instructions_.push_back(wait.instructions);
    if (!show_.end(length)) {
        stop();
    }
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

namespace {

// The steps of a stretch of the run between resets (or the start and the end), in
// instructions_, and where it departed from the cycle.
struct StepRange {
    std::size_t first, end;
    std::optional<std::int64_t> departed_at;
};

Summary::Application step_lines_for(const std::vector<StepRange>& ranges,
                                    const std::vector<std::uint64_t>& instructions) {
    Summary::Application app;
    // Per step, from the end of one wait to the end of the next; the first step of a stretch
    // also carries the start-up and is left out. Steps from a departure on are not the cycle's.
    struct Kind {
        const char* name = "";
        std::uint64_t total = 0, lo = ~std::uint64_t{0}, hi = 0;
        int n = 0;
        bool left_out = false;
    };
    Kind kinds[3] = {{"sweep step"}, {"test-pattern step"}, {"step from the departure on"}};
    for (const StepRange& r : ranges) {
        const std::int64_t followed =
            r.departed_at.value_or(static_cast<std::int64_t>(r.end - r.first));
        const auto kind_of = [&](std::int64_t step) -> Kind& {
            return step >= followed ? kinds[2] : cycle::place(step).sweep ? kinds[0] : kinds[1];
        };
        kind_of(0).left_out = true;
        for (std::size_t i = r.first + 1; i < r.end; ++i) {
            Kind& k = kind_of(static_cast<std::int64_t>(i - r.first));
            k.total += instructions[i];
            k.lo = std::min(k.lo, instructions[i]);
            k.hi = std::max(k.hi, instructions[i]);
            ++k.n;
        }
    }
    const char* left_out =
        ranges.size() == 1
            ? "    (the first step, which runs the start-up too, left out)\n"
            : "    (the first step and the first after each reset, which run the start-up too, "
              "left out)\n";
    for (const Kind& k : kinds) {
        if (k.n > 0) {
            const auto mean =
                static_cast<std::uint64_t>(std::llround(static_cast<double>(k.total) / k.n));
            app.step_lines.push_back(
                format("  instructions per %s: %s on average (%s to %s) over %d step%s\n%s", k.name,
                       grouped(mean).c_str(), grouped(k.lo).c_str(), grouped(k.hi).c_str(), k.n,
                       k.n == 1 ? "" : "s", k.left_out ? left_out : ""));
        }
    }
    return app;
}

} // namespace

void Steps::reset(Cycles /*at*/) {
    const cycle::Follower& f = follower();
    const std::size_t first = before_resets_.empty()
                                  ? 0
                                  : before_resets_.back().first_step +
                                        static_cast<std::size_t>(before_resets_.back().steps);
    before_resets_.push_back({first, f.steps(), f.cycles(), f.departed_at(), f.verdict()});
    show_.restart();
    // The picture is of the first whole cycle: one cut short by the reset is not drawn.
    if (builder_.steps().size() < static_cast<std::size_t>(cycle::shape.steps())) {
        builder_ = cycle::StepBuilder();
    }
}

bool Steps::following() const {
    for (const Stretch& s : before_resets_) {
        if (s.departed_at) {
            return false;
        }
    }
    return follower().following();
}

std::string Steps::verdict() const {
    for (std::size_t i = 0; i < before_resets_.size(); ++i) {
        if (before_resets_[i].departed_at) {
            return format("before reset %zu: ", i + 1) + before_resets_[i].verdict;
        }
    }
    return follower().verdict();
}

Summary::Application Steps::summary_lines() const {
    const cycle::Follower& f = follower();
    std::vector<StepRange> ranges;
    std::int64_t steps_in_all = 0, cycles_in_all = 0;
    for (const Stretch& s : before_resets_) {
        ranges.push_back(
            {s.first_step, s.first_step + static_cast<std::size_t>(s.steps), s.departed_at});
        steps_in_all += s.steps;
        cycles_in_all += s.cycles;
    }
    const std::size_t first = ranges.empty() ? 0 : ranges.back().end;
    ranges.push_back({first, instructions_.size(), f.departed_at()});
    steps_in_all += f.steps();
    cycles_in_all += f.cycles();
    Summary::Application app = step_lines_for(ranges, instructions_);
    const std::string steps = grouped(static_cast<std::uint64_t>(steps_in_all));
    app.run = following() ? grouped(static_cast<std::uint64_t>(cycles_in_all)) + " halcyra cycle" +
                                (cycles_in_all == 1 ? "" : "s") + " (" + steps + " steps)"
                          : steps + " steps, departing from the halcyra cycle";
    app.pins = pins_line();
    if (options_.cycles && !following()) {
        app.verdict.emplace_back("  --cycles counted spans of 72 steps: the image does not follow "
                                 "the halcyra cycle\n");
    }
    if (!before_resets_.empty()) {
        // Each reset starts the check anew; each stretch has its verdict.
        const std::size_t n = before_resets_.size();
        app.verdict.push_back(format("  resets by the debugger: %zu; the image started again at "
                                     "each, and so did the check against the cycle\n",
                                     n));
        for (std::size_t i = 0; i < n; ++i) {
            app.verdict.push_back(format("  before reset %zu: ", i + 1) +
                                  before_resets_[i].verdict + "\n");
        }
        app.verdict.push_back(format("  after reset %zu: ", n) + f.verdict() + "\n");
        return app;
    }
    app.verdict.push_back("  " + f.verdict() + "\n");
    return app;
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
