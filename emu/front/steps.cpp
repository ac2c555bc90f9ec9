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

Summary::Application step_lines_for(const cycle::Follower& f,
                                    const std::vector<std::uint64_t>& instructions) {
    Summary::Application app;
    // Per step, from the end of one wait to the end of the next; the first step also carries
    // the start-up and is left out. Steps from a departure on are not the cycle's.
    const std::int64_t followed =
        f.departed_at().value_or(static_cast<std::int64_t>(instructions.size()));
    struct Kind {
        const char* name = "";
        std::uint64_t total = 0, lo = ~std::uint64_t{0}, hi = 0;
        int n = 0;
    };
    Kind kinds[3] = {{"sweep step"}, {"test-pattern step"}, {"step from the departure on"}};
    const auto kind_of = [&](std::int64_t step) -> Kind& {
        return step >= followed ? kinds[2] : cycle::place(step).sweep ? kinds[0] : kinds[1];
    };
    const Kind& left_out = kind_of(0);
    for (std::size_t i = 1; i < instructions.size(); ++i) {
        Kind& k = kind_of(static_cast<std::int64_t>(i));
        k.total += instructions[i];
        k.lo = std::min(k.lo, instructions[i]);
        k.hi = std::max(k.hi, instructions[i]);
        ++k.n;
    }
    for (const Kind& k : kinds) {
        if (k.n > 0) {
            const auto mean =
                static_cast<std::uint64_t>(std::llround(static_cast<double>(k.total) / k.n));
            app.step_lines.push_back(format(
                "  instructions per %s: %s on average (%s to %s) over %d step%s\n%s", k.name,
                grouped(mean).c_str(), grouped(k.lo).c_str(), grouped(k.hi).c_str(), k.n,
                k.n == 1 ? "" : "s",
                &k == &left_out ? "    (the first step, which runs the start-up too, left out)\n"
                                : ""));
        }
    }
    return app;
}

} // namespace

Summary::Application Steps::summary_lines() const {
    const cycle::Follower& f = follower();
    Summary::Application app = step_lines_for(f, instructions_);
    const std::string steps = grouped(static_cast<std::uint64_t>(f.steps()));
    app.run = f.following() ? grouped(static_cast<std::uint64_t>(f.cycles())) + " halcyra cycle" +
                                  (f.cycles() == 1 ? "" : "s") + " (" + steps + " steps)"
                            : steps + " steps, departing from the halcyra cycle";
    app.pins = pins_line();
    if (options_.cycles && !f.following()) {
        app.verdict.emplace_back("  --cycles counted spans of 72 steps: the image does not follow "
                                 "the halcyra cycle\n");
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
