/*
 * Declares command-line options on a CLI11 app, binds each to a field of a Run, and checks what
 * the user gave. The adders must run before parse(), which fills the Run through those bindings
 * and returns an exit status when the program should stop. Parsing settles only the form of a
 * value, so problems() is there to check ranges once parse() has returned nullopt. usage_error()
 * prints one message and hands back the status to exit with.
 */
#include "halcyra/options.h"

#include "halcyra/text.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>

namespace halcyra::options {

Bounds add_bounds(CLI::App& app, Run& run, CycleCount count) {
    Bounds b{};
    // With int32 the text is converted as an int before it goes into the 64-bit field, so
    // 3000000000 is already refused by parse() where int has 32 bits.
    b.cycles = count == CycleCount::int32
                   ? app.add_option<std::optional<std::int64_t>, int>(
                         "--cycles", run.cycles, "halcyra cycles of 72 steps to run")
                   : app.add_option("--cycles", run.cycles, "halcyra cycles of 72 steps to run");
    b.max_steps = app.add_option("--max-steps", run.max_steps, "steps to run, whatever they are");
    b.duration = app.add_option("--duration", run.duration_s, "virtual seconds to run");
    return b;
}

CLI::Option* add_trace(CLI::App& app, Run& run) {
    return app.add_option("--trace", run.trace_path, "write the trace to FILE");
}

View add_view(CLI::App& app, Run& run) {
    View v{};
    v.live = app.add_flag("--live", run.live,
                          "show the LED live, redrawn at each step (plain lines when standard "
                          "output is not a terminal, NO_COLOR is set or --no-color is given)");
    v.no_colour = app.add_flag("--no-color", run.no_colour, "plain lines, no escape codes");
    // CLI11 rejects a repeated single-value option by default; with TakeLast, "--speed 2 --speed
    // 5" runs at 5.
    v.speed =
        app.add_option("--speed", run.speed, "pace the run at X times real time (default: unpaced)")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    v.forever = app.add_flag("--forever", run.forever, "run until interrupted (Ctrl-C)");
    v.check = app.add_flag("--check", run.check,
                           "exit with status 1 when the run departs from the halcyra cycle");
    v.quiet = app.add_flag("-q,--quiet", run.quiet, "no summary at the end");
    return v;
}

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for a help or version request too, with exit code 0, so these are told
        // apart before anything is reported as a mistake.
        if (e.get_exit_code() == 0) {
            app.exit(e); // prints the help or the version
            return 0;
        }
        // CLI11's message and its hint, on lines that fit
        std::fputs(text::wrap(CLI::FailureMessage::simple(&app, e)).c_str(), stderr);
        return usage_status;
    }
    return std::nullopt;
}

std::string time_problem(std::string_view name, double seconds, double longest_s,
                         std::string_view why) {
    // Asks whether the value is good rather than bad: NaN fails both comparisons and so gets the
    // message. The upper limit itself is allowed.
    if (seconds > 0 && seconds <= longest_s) {
        return {};
    }
    char text[64];
    // A limit of 8640000 reads "8640000 s (100.00 days)".
    std::snprintf(text, sizeof text, "%.0f s (%.2f days)", longest_s, longest_s / 86'400);
    return std::string(name) + " must be more than 0 and at most " + text + std::string(why);
}

// Options not given are skipped and leave their message empty. The speed has no unset state, so it
// is tested on each call.
Problems problems(const Run& run, double longest_s, std::string_view why) {
    Problems p;
    if (run.cycles && *run.cycles < 1) {
        p.cycles = "--cycles must be a whole number of 1 or more";
    }
    if (run.max_steps && *run.max_steps < 1) {
        p.max_steps = "--max-steps must be a whole number of 1 or more";
    }
    if (run.duration_s) {
        p.duration = time_problem("--duration", *run.duration_s, longest_s, why);
    }
    // Slower than a thousandth of real time a step of the cycle takes minutes, and one of a
    // long wait years: such a factor is a slip, not a pace.
    if (!(std::isfinite(run.speed) && (run.speed == 0 || run.speed >= slowest_speed))) {
        p.speed = "--speed must be 0 (unpaced) or a finite factor from 0.001 (a thousandth of "
                  "real time) up";
    }
    return p;
}

// The order of the list decides which problem the user sees; an empty result means there is none.
std::string first(std::initializer_list<std::string_view> problems) {
    for (const std::string_view p : problems) {
        if (!p.empty()) {
            return std::string(p);
        }
    }
    return {};
}

int usage_error(std::string_view program, std::string_view problem) {
    const std::string line = std::string(program) + ": " + std::string(problem);
    std::fprintf(stderr, "%s\n", text::wrap(line).c_str());
    return usage_status;
}

} // namespace halcyra::options
