#include "sim/board.h"

#include "halcyra/view.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace halcyra::sim {

Options parse_options(int argc, const char* const* argv) {
    Options options;

    CLI::App app{"The halcyra application on the simulated board: a virtual clock instead of "
                 "the timer, a trace instead of the PWM pins. Without --cycles or --duration "
                 "it runs one cycle.",
                 "halcyra-sim"};
    // The options are read before the program's static objects are constructed, CLI11's
    // ready-made validators among them, so the checks are made here after parsing.
    app.add_option("--cycles", options.cycles, "End after N application cycles")
        ->envname("HALCYRA_SIM_CYCLES");
    app.add_option("--duration", options.duration_s, "End at this virtual time, in seconds")
        ->envname("HALCYRA_SIM_DURATION");
    app.add_option("--trace", options.trace_path, "Write the trace to FILE (- for stdout)")
        ->envname("HALCYRA_SIM_TRACE");
    app.add_flag("--steps", options.steps, "Print what the LED shows, a line per step");
    app.add_flag("--live", options.live,
                 "Show the LED live, redrawn at each step (plain lines when not a terminal)");
    app.add_flag("--no-color", options.no_colour, "Plain lines, no escape codes");
    app.add_option("--speed", options.speed, "Pace the run at X times real time");
    app.add_flag("--forever", options.forever, "Run until interrupted (Ctrl-C)");
    app.add_flag("-q,--quiet", options.quiet, "No summary at the end");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e); // prints the message or the help
        std::exit(code == 0 ? 0 : 2);
    }
    if (options.cycles && *options.cycles < 1) {
        std::fprintf(stderr, "halcyra-sim: --cycles must be at least 1\n");
        std::exit(2);
    }
    if (options.duration_s && !(*options.duration_s >= 0)) {
        std::fprintf(stderr, "halcyra-sim: --duration must be a time of 0 s or more\n");
        std::exit(2);
    }
    if (!(options.speed >= 0)) {
        std::fprintf(stderr, "halcyra-sim: --speed must be 0 (unpaced) or more\n");
        std::exit(2);
    }
    if (options.forever) {
        options.cycles.reset();
        options.duration_s.reset();
    } else if (!options.cycles && !options.duration_s) {
        options.cycles = 1;
    }
    return options;
}

Board& Board::instance() {
    static Board board;
    return board;
}

void Board::configure(const Options& options) {
    options_ = options;
    // A line per step is the live view without colour.
    if (options_.live || options_.steps) {
        view::LiveView::Options view_options;
        if (options_.no_colour || !options_.live) {
            view_options.colour = view::ColourMode::never;
        }
        live_.emplace(stdout, view_options);
    }
    pacer_.emplace(options_.speed);
    if (!live_ && !pacer_->paced()) {
        progress_.emplace(stderr); // draws only when stderr is a terminal
    }
    if (options_.forever || options_.live) {
        view::install_interrupt_handler(view::InterruptAction::flag);
    }
    if (options_.trace_path.empty()) {
        return;
    }
    trace_file_ =
        options_.trace_path == "-" ? stdout : std::fopen(options_.trace_path.c_str(), "w");
    if (trace_file_ == nullptr) {
        std::fprintf(stderr, "halcyra-sim: cannot write %s\n", options_.trace_path.c_str());
        std::exit(2);
    }
    trace_.emplace(trace_file_);
}

std::string pin_label(PinName pin) {
    switch (pin) {
    case p22:
        return "p22";
    case p23:
        return "p23";
    case p24:
        return "p24";
    default:
        return "P" + std::to_string(pin_port(pin)) + "_" + std::to_string(pin_index(pin));
    }
}

void Board::set_duty(PinName pin, double duty) {
    if (auto channel = trace::channel_of_pin(pin_label(pin))) {
        duty_[*channel] = duty;
    }
}

void Board::open(PinName pin) {
    set_duty(pin, 0);
    if (trace_) {
        trace_->open(static_cast<double>(now_us_), pin_label(pin), period_us);
    }
}

void Board::write(PinName pin, float requested) {
    // An ideal PWM: the duty is the value asked for, limited to 0 to 1 (NaN acts as 0, as on
    // the board). The board's tick resolution is the board's business; comparing the two
    // shows it.
    const double duty =
        std::isnan(requested) ? 0.0 : std::clamp(static_cast<double>(requested), 0.0, 1.0);
    set_duty(pin, duty);
    if (trace_) {
        trace_->write(static_cast<double>(now_us_), pin_label(pin), requested, duty);
    }
}

void Board::width(PinName pin, int ms) {
    const double duty = std::clamp(ms * 1000.0 / period_us, 0.0, 1.0);
    set_duty(pin, duty);
    if (trace_) {
        trace_->width(static_cast<double>(now_us_), pin_label(pin), ms, duty);
    }
}

void Board::wait_us(std::uint64_t us) {
    const double start = static_cast<double>(now_us_);
    if (trace_) {
        trace_->wait(start, static_cast<double>(us));
    }
    // The step is shown as it begins and held for the length of the wait.
    const trace::Step shown{start, static_cast<double>(us), duty_};
    if (live_) {
        live_->step(shown, cycles_.cycles() + 1, cycles_.step_in_cycle(), start);
    }
    now_us_ += us;
    ++waits_;
    pacer_->wait_until(static_cast<double>(now_us_));
    const int done = cycles_.on_wait(static_cast<double>(us));
    if (progress_) {
        progress_->update(done + 1, static_cast<double>(now_us_));
    }
    if (view::interrupted()) {
        finish(view::interrupted_status);
    }
    if ((options_.cycles && done >= *options_.cycles) ||
        (options_.duration_s && static_cast<double>(now_us_) >= *options_.duration_s * 1e6)) {
        finish();
    }
}

void Board::fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    if (trace_) {
        trace_->uart(static_cast<double>(now_us_), message);
        trace_->flush();
    }
    std::fflush(stdout);
    std::_Exit(1);
}

void Board::finish(int status) {
    if (progress_) {
        progress_->done();
    }
    if (trace_) {
        trace_->flush();
        if (trace_file_ != stdout) {
            std::fclose(trace_file_);
        }
    }
    char summary[128] = "";
    if (!options_.quiet) {
        std::snprintf(summary, sizeof summary,
                      "halcyra-sim: %d cycle%s, %llu waits, %.6f s virtual time", cycles_.cycles(),
                      cycles_.cycles() == 1 ? "" : "s", static_cast<unsigned long long>(waits_),
                      static_cast<double>(now_us_) / 1e6);
    }
    if (live_) {
        live_->finish(summary);
    } else if (summary[0] != '\0') {
        std::puts(summary);
    }
    std::fflush(stdout);
    // As on the board, the run ends without the exit-time destructors of the application's
    // static objects.
    std::_Exit(status);
}

} // namespace halcyra::sim
