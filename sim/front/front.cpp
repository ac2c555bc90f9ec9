#include "front.h"

#include "halcyra/text.h"
#include "halcyra/view/interrupt.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace halcyra::sim {

namespace {

[[noreturn]] void usage_error(const std::string& what) {
    std::exit(options::usage_error("halcyra-sim", what));
}

trace::Nanos ns(std::uint64_t us) {
    return us * 1000;
}

} // namespace

Options parse_options(int argc, const char* const* argv) {
    Options o;

    CLI::App app{"The halcyra application on the simulated board: a virtual clock instead of "
                 "the timer, a trace instead of the PWM pins. Without --cycles, --max-steps or "
                 "--duration it runs one cycle.",
                 "halcyra-sim"};
    app.set_version_flag("--version", "halcyra-sim " HALCYRA_VERSION);
    // The options are read before the program's static objects are constructed, CLI11's
    // ready-made validators among them, so the checks are made here after parsing. The shared
    // options and this program's own are declared in the order they always had (see
    // halcyra/options.h); --cycles is read as an int, as it always was.
    const options::Bounds bounds = options::add_bounds(app, o, options::CycleCount::int32);
    bounds.cycles->envname("HALCYRA_SIM_CYCLES");
    bounds.duration->envname("HALCYRA_SIM_DURATION");
    options::add_trace(app, o)
        ->envname("HALCYRA_SIM_TRACE")
        ->description("write the trace to FILE (- for standard output)");
    app.add_flag("--steps", o.steps, "print what the LED shows, a line per step");
    options::add_view(app, o);
    if (const std::optional<int> status = options::parse(app, argc, argv)) {
        std::exit(*status);
    }
    const options::Problems problems = options::problems(o);
    if (const std::string problem =
            options::first({problems.cycles, problems.max_steps, problems.duration, problems.speed,
                            problems.bounds});
        !problem.empty()) {
        std::exit(options::usage_error("halcyra-sim", problem));
    }
    // The trace and the summary in one file would overwrite each other.
    if (const std::string problem =
            options::one_file_problem({{"--trace", o.trace_path == "-" ? "" : o.trace_path},
                                       {"standard output", "", STDOUT_FILENO}});
        !problem.empty()) {
        std::exit(options::usage_error("halcyra-sim", problem));
    }
    if (o.forever) {
        o.cycles.reset();
        o.max_steps.reset();
        o.duration_s = max_duration_s;
    } else if (!o.cycles && !o.duration_s && !o.max_steps) {
        o.cycles = 1;
    }
    return o;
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
    if (options_.duration_s && !options_.forever) {
        show.duration_us = *options_.duration_s * 1e6;
    }
    show.program = "halcyra-sim";
    // Where standard output carries the trace, the steps and the summary go to standard error.
    show_.emplace(options_.trace_path == "-" ? stderr : stdout, show);
    // Ctrl-C and SIGTERM end any run at the end of its step, with the trace whole and the
    // summary; a second one ends the process at once.
    view::install_interrupt_handler(view::InterruptAction::flag);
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
    std::string s =
        "halcyra-sim: " + text::counted(static_cast<std::uint64_t>(f.cycles()), "cycle") + ", " +
        text::counted(waits_, "wait") +
        text::format(", %.6f s virtual time", static_cast<double>(now_us_) / 1e6);
    if (options_.cycles && !f.following()) {
        s += "\nhalcyra-sim: --cycles counted spans of 72 steps: the run does not follow the "
             "halcyra cycle";
    }
    // The verdict last, on one line; the lines before it wrapped on a terminal.
    return text::fit(s, show_->stream()) + "\n" + text::message("halcyra-sim", f.verdict());
}

int Front::finished(bool fatal) {
    std::string error;
    if (trace_) {
        trace_->flush();
        error = trace::close_output(std::exchange(trace_file_, nullptr), options_.trace_path);
    }
    show_->finish(options_.quiet ? std::string() : summary());
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", text::message("halcyra-sim", error).c_str());
    }
    if (fatal || !error.empty()) {
        return 1;
    }
    if (view::interrupted()) {
        return view::signal_status();
    }
    if (!options_.check || show_->follower().following()) {
        return 0;
    }
    if (options_.quiet) { // the summary that says why is not printed: say it here
        std::fprintf(stderr, "%s\n",
                     text::message("halcyra-sim", show_->follower().verdict()).c_str());
    }
    return 1;
}

} // namespace halcyra::sim
