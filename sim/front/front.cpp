#include "front.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace halcyra::sim {

namespace {

constexpr int usage_status = 2;

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "halcyra-sim: %s\n", what.c_str());
    std::exit(usage_status);
}

trace::Nanos ns(std::uint64_t us) {
    return us * 1000;
}

} // namespace

Options parse_options(int argc, const char* const* argv) {
    Options options;

    CLI::App app{"The halcyra application on the simulated board: a virtual clock instead of "
                 "the timer, a trace instead of the PWM pins. Without --cycles, --max-steps or "
                 "--duration it runs one cycle.",
                 "halcyra-sim"};
    // The options are read before the program's static objects are constructed, CLI11's
    // ready-made validators among them, so the checks are made here after parsing.
    app.add_option("--cycles", options.cycles, "End after N cycles of 72 steps")
        ->envname("HALCYRA_SIM_CYCLES");
    app.add_option("--max-steps", options.max_steps, "End after N steps, whatever they are");
    app.add_option("--duration", options.duration_s, "End at this virtual time, in seconds")
        ->envname("HALCYRA_SIM_DURATION");
    app.add_option("--trace", options.trace_path, "Write the trace to FILE (- for stdout)")
        ->envname("HALCYRA_SIM_TRACE");
    app.add_flag("--steps", options.steps, "Print what the LED shows, a line per step");
    app.add_flag("--live", options.live,
                 "Show the LED live, redrawn at each step (plain lines when not a terminal)");
    app.add_flag("--no-color", options.no_colour, "Plain lines, no escape codes");
    app.add_option("--speed", options.speed, "Pace the run at X times real time")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--forever", options.forever, "Run until interrupted (Ctrl-C)");
    app.add_flag("--check", options.check,
                 "Exit with status 1 when the run departs from the halcyra cycle");
    app.add_flag("-q,--quiet", options.quiet, "No summary at the end");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e); // prints the message or the help
        std::exit(code == 0 ? 0 : usage_status);
    }
    if (options.cycles && *options.cycles < 1) {
        usage_error("--cycles must be a whole number of 1 or more");
    }
    if (options.max_steps && *options.max_steps < 1) {
        usage_error("--max-steps must be a whole number of 1 or more");
    }
    if (options.duration_s && !(*options.duration_s > 0 && *options.duration_s <= max_duration_s)) {
        usage_error("--duration must be a virtual time of more than 0 s and at most " +
                    std::to_string(static_cast<long long>(max_duration_s)) + " s (ten years)");
    }
    if (!(options.speed >= 0 && std::isfinite(options.speed))) {
        usage_error("--speed must be 0 (unpaced) or a finite factor above 0");
    }
    if (options.forever) {
        options.cycles.reset();
        options.max_steps.reset();
        options.duration_s = max_duration_s;
    } else if (!options.cycles && !options.duration_s && !options.max_steps) {
        options.cycles = 1;
    }
    return options;
}

Front& Front::instance() {
    static Front front;
    return front;
}

void Front::configure(const Options& options) {
    options_ = options;
    view::Show::Options show;
    // A line per step is the live view without colour.
    show.view = options_.live || options_.steps;
    if (options_.no_colour || !options_.live) {
        show.colour = view::ColourMode::never;
    }
    show.speed = options_.speed;
    if (options_.cycles) {
        show.cycles = *options_.cycles;
    }
    show.max_steps = options_.max_steps;
    show_.emplace(stdout, show);
    if (options_.forever || options_.live) {
        view::install_interrupt_handler(view::InterruptAction::flag);
    }
    if (!options_.trace_path.empty()) {
        trace_file_ =
            options_.trace_path == "-" ? stdout : std::fopen(options_.trace_path.c_str(), "w");
        if (trace_file_ == nullptr) {
            usage_error("cannot write " + options_.trace_path);
        }
        trace_.emplace(trace_file_);
    }
}

void Front::set_duty(PinName pin, double duty) {
    if (const auto colour = cycle::colour_of_pin(pin_label(pin))) {
        duty_[cycle::index(*colour)] = duty;
    }
}

void Front::opened(std::uint64_t at_us, PinName pin, std::uint32_t period_us) {
    set_duty(pin, 0);
    if (trace_) {
        trace_->open(ns(at_us), pin_label(pin), period_us);
    }
}

void Front::written(std::uint64_t at_us, PinName pin, float requested, double duty) {
    set_duty(pin, duty);
    if (trace_) {
        trace_->write(ns(at_us), pin_label(pin), requested, duty);
    }
}

void Front::width_set(std::uint64_t at_us, PinName pin, int ms, double duty) {
    set_duty(pin, duty);
    if (trace_) {
        trace_->width(ns(at_us), pin_label(pin), ms, duty);
    }
}

bool Front::waited(std::uint64_t start_us, std::uint64_t us) {
    if (trace_) {
        trace_->wait(ns(start_us), ns(us));
    }
    ++waits_;
    now_us_ = start_us + us;
    const bool go_on =
        show_->begin(static_cast<double>(start_us), duty_) && show_->end(static_cast<double>(us));
    const bool time_up =
        options_.duration_s && static_cast<double>(now_us_) >= *options_.duration_s * 1e6;
    return go_on && !time_up;
}

void Front::fatal(std::uint64_t at_us, const char* message) {
    now_us_ = at_us;
    if (trace_) {
        trace_->uart(ns(at_us), message);
    }
}

std::string Front::summary() const {
    const cycle::Follower& f = show_->follower();
    char text[160];
    std::snprintf(text, sizeof text, "halcyra-sim: %lld cycle%s, %llu waits, %.6f s virtual time",
                  static_cast<long long>(f.cycles()), f.cycles() == 1 ? "" : "s",
                  static_cast<unsigned long long>(waits_), static_cast<double>(now_us_) / 1e6);
    std::string s = text;
    if (options_.cycles && !f.following()) {
        s += "\nhalcyra-sim: --cycles counted spans of 72 steps: the run does not follow the "
             "halcyra cycle";
    }
    return s + "\nhalcyra-sim: " + f.verdict();
}

int Front::finished(bool fatal) {
    std::string error;
    if (trace_) {
        trace_->flush();
        error = trace::close_output(std::exchange(trace_file_, nullptr), options_.trace_path);
    }
    show_->finish(options_.quiet ? std::string() : summary());
    if (!error.empty()) {
        std::fprintf(stderr, "halcyra-sim: %s\n", error.c_str());
    }
    if (fatal || !error.empty()) {
        return 1;
    }
    if (view::interrupted()) {
        return view::interrupted_status;
    }
    if (!options_.check || show_->follower().following()) {
        return 0;
    }
    if (options_.quiet) { // the summary that says why is not printed: say it here
        std::fprintf(stderr, "halcyra-sim: %s\n", show_->follower().verdict().c_str());
    }
    return 1;
}

} // namespace halcyra::sim
