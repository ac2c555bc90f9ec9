#include "halcyra/options.h"

#include "halcyra/text.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

namespace {

// CLI11's help, each line folded to the terminal's width at a word: an option's description
// goes on under the description column, any other line four columns further in than it
// starts. Nothing is folded in a pipe.
class Help : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        const std::string help = CLI::Formatter::make_help(app, std::move(name), mode);
        const std::size_t width = text::report_width(stdout);
        const std::size_t column = get_column_width();
        std::string out;
        std::size_t at = 0;
        while (at < help.size()) {
            const std::size_t end = std::min(help.find('\n', at), help.size());
            const std::string line = help.substr(at, end - at);
            at = end + 1;
            // An option's line: its name from column 2, its description from `column`.
            const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
            const bool option = line.size() > column && indent < column &&
                                line[column - 1] == ' ' && line[column] != ' ';
            out += text::wrap(line, width, option ? column - indent : text::hanging_indent);
            out += '\n';
        }
        return out;
    }
};

} // namespace

std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
    app.formatter(std::make_shared<Help>());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e); // prints the help or the version
            return 0;
        }
        const std::string& program = app.get_name();
        std::string what = e.what();
        // CLI11 checks what is required before what it does not know: an option mistyped is
        // the error to name, not the argument that then seems to be missing.
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !app.remaining().empty()) {
            what = CLI::ExtrasError(app.remaining()).what();
        }
        usage_error(program, what + "; " + program + " --help lists the options");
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
    // Each of these ends the run in its own way, and only one could: the others would be left
    // unsaid (a run of cycles cut short by --duration ended with "0 cycles" and status 0; one
    // for ever with a bound ran for ever). --cycles and --max-steps both count steps.
    const Given duration{"--duration", run.duration_s.has_value()};
    const Given forever{"--forever", run.forever};
    const Given cycles{"--cycles", run.cycles.has_value()};
    const Given steps{"--max-steps", run.max_steps.has_value()};
    const char* const bound = "bound the run";
    p.bounds = first({one_of({duration, cycles}, bound), one_of({duration, steps}, bound),
                      one_of({duration, forever}, bound), one_of({forever, cycles}, bound),
                      one_of({forever, steps}, bound)});
    return p;
}

std::string needs(Given option, Given other, std::string_view what) {
    if (!option.given || other.given) {
        return {};
    }
    return std::string(option.name) + " " + std::string(what) + ": give " +
           std::string(other.name) + " too";
}

std::string one_of(std::initializer_list<Given> options, std::string_view what) {
    const Given* seen = nullptr;
    for (const Given& o : options) {
        if (!o.given) {
            continue;
        }
        if (seen != nullptr) {
            return std::string(seen->name) + " and " + std::string(o.name) + " each " +
                   std::string(what) + ": give one of them";
        }
        seen = &o;
    }
    return {};
}

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string range_problem(std::string_view name, const std::string& text, double lo, double hi,
                          std::string_view range) {
    const std::optional<double> value = number(text);
    if (value && *value >= lo && *value <= hi) {
        return {};
    }
    return std::string(name) + " must be " + std::string(range) + ", not " + text;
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
    std::fprintf(stderr, "%s\n", text::message(program, problem).c_str());
    return usage_status;
}

} // namespace halcyra::options
