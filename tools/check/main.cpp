// halcyra-check: checks a trace of the simulated board or the emulator against the halcyra
// cycle, and compares it step by step with a reference trace; with --capture, checks a logic
// analyser's capture of the board's pins against the cycle.
#include "halcyra/capture.h"
#include "halcyra/check.h"
#include "halcyra/options.h"
#include "halcyra/text.h"
#include "halcyra/view/progress.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>

namespace {

// Status of a run that could not judge anything: refused options, an unreadable input or an
// exception. It is kept apart from 1, which means that a check ran and found something wrong.
constexpr int usage_status = halcyra::options::usage_status;

using halcyra::text::format;

// A line of the report on standard output, wrapped on a terminal; the verdict, last and on one
// line; a message on standard error, on one line.
void out(const std::string& line) {
    // The text goes through "%s" and is never the format itself, so a percent sign in a path or a
    // problem prints as it stands.
    std::printf("%s\n", halcyra::text::fit(line, stdout).c_str());
}
void verdict(const std::string& line) {
    std::printf("%s\n", halcyra::text::one_line(line).c_str());
}
void error(const std::string& message) {
    std::fprintf(stderr, "%s\n", halcyra::text::message("halcyra-check", message).c_str());
}

// Checks one capture and reports it: 0 when it holds, 1 when it does not, usage_status when it
// cannot be read. The options come by value because a progress callback that refers to this call's
// locals is put into them; the caller's copy never holds it.
int check_capture(const std::string& path, halcyra::capture::Options options) {
    halcyra::capture::Result result;
    // A long capture (an hour of it reads in some seconds) shows how far the reading is, on a
    // terminal; the line is gone before the report.
    std::optional<halcyra::view::Progress> progress(std::in_place, stderr);
    // The callback dereferences the optional without a test, so it may run only while the progress
    // line exists, that is during the check below and before either reset.
    options.progress = [&](double fraction) {
        progress->show("halcyra-check: " + path + ": reading the capture", fraction);
    };
    try {
        result = halcyra::capture::check(path, options);
    } catch (const halcyra::capture::Error& e) {
        // The progress line has to go before the message, as both write to standard error and
        // would otherwise share a line.
        progress.reset();
        error(path + ": " + e.what());
        return usage_status;
    }
    progress.reset();
    for (const std::string& line : result.lines) {
        out(line);
    }
    for (const std::string& problem : result.problems) {
        out("  " + problem);
    }
    verdict(result.verdict);
    return result.ok() ? 0 : 1;
}

// Parses the options, settles the rules between them, then takes one of two paths: a capture goes
// to check_capture, a trace is checked here and, with a reference, compared as well. Nothing is
// read from a trace or capture until the rules have passed.
int run(int argc, char** argv) {
    CLI::App app{"Checks a halcyra trace against the halcyra cycle (every step's duties and wait, "
                 "whole cycles, every cycle equal to the first), and with --reference compares "
                 "it step by step with another trace. With --capture it checks a logic "
                 "analyser's capture of p22, p23 and p24 (a VCD or a sigrok session file).",
                 "halcyra-check"};
    app.set_version_flag("--version", "halcyra-check " HALCYRA_VERSION);
    std::string path, reference, capture;
    // The numbers as typed: a message about one quotes it as the user wrote it.
    std::string tolerance_text = format("%.9g", halcyra::cycle::default_tolerance);
    std::string ppm_text = format("%g", halcyra::capture::Options{}.ppm);
    halcyra::capture::Options capture_options;
    auto* trace_option = app.add_option("TRACE", path, "The trace to check");
    auto* capture_option = app.add_option(
        "--capture", capture,
        "Check this capture of the board's pins instead: a VCD (sigrok's export or "
        "halcyra-emu --vcd) or a sigrok session file (.sr), sampled at 1 MHz or more");
    auto* pins_option = app.add_option(
        "--pins", capture_options.pins,
        "With --capture: which channel carries which pin, e.g. D0=p22,D1=p23,D2=p24, a channel "
        "by its name or by where the file puts it (top.board.p22, probe1) (default: channels "
        "named p22, p23 and p24)");
    auto* inverted_option =
        app.add_flag("--inverted", capture_options.inverted,
                     "With --capture: an inverting driver or buffer sits between the pins and the "
                     "probes, so every level is checked the other way round");
    auto* ppm_option =
        app.add_option("--ppm", ppm_text,
                       "With --capture: how far the board's clock may be off, in parts per million")
            ->capture_default_str();
    auto* reference_option =
        app.add_option("--reference", reference, "Compare step by step with this trace");
    auto* tolerance_option =
        app.add_option("--tolerance", tolerance_text,
                       "How far a duty may be off, 0 to 1 (default: half a tick of the " +
                           halcyra::text::grouped(halcyra::cycle::pwm_period_ticks) +
                           "-tick PWM period)")
            ->capture_default_str();
    // A status here means that parsing has already settled the outcome, so the run ends with it;
    // no value means carry on.
    if (const std::optional<int> status = halcyra::options::parse(app, argc, argv)) {
        return *status;
    }
    // The rules between the options, and their ranges, in the order they are checked.
    namespace options = halcyra::options;
    // The count tells whether the user gave an option. Its text could not, since --tolerance and
    // --ppm hold their defaults even when left out.
    const options::Given trace{"TRACE", trace_option->count() > 0};
    const options::Given captured{"--capture", capture_option->count() > 0};
    const char* const of_capture = "the capture --capture checks";
    const char* const of_trace = "the trace TRACE names";
    // Each entry is the message of a broken rule, or empty where the rule holds or does not apply.
    // The two ranges are looked at only for the kind of input given, so the default of the other
    // kind is never judged.
    const std::string refused = options::first({
        options::one_of({trace, captured}, "name what to check"),
        options::needs({"--pins", pins_option->count() > 0}, captured,
                       std::string("says which channel carries which pin of ") + of_capture),
        options::needs({"--inverted", inverted_option->count() > 0}, captured,
                       std::string("turns the levels of ") + of_capture),
        options::needs({"--ppm", ppm_option->count() > 0}, captured,
                       std::string("bounds the board's clock in ") + of_capture),
        options::needs({"--reference", reference_option->count() > 0}, trace,
                       std::string("compares ") + of_trace + " with another"),
        options::needs({"--tolerance", tolerance_option->count() > 0}, trace,
                       std::string("bounds the duties of ") + of_trace),
        captured.given ? options::range_problem("--ppm", ppm_text, 0, 1e6, "0 to 1000000")
                       : std::string(),
        trace.given
            ? options::range_problem("--tolerance", tolerance_text, 0, 1, "a duty from 0 to 1")
            : std::string(),
    });
    if (!refused.empty()) {
        return options::usage_error("halcyra-check", refused);
    }
    if (captured.given) {
        // The dereference has no test of its own: it relies on the range rule above having refused
        // any text that is not a number. The same holds for the tolerance further down.
        capture_options.ppm = *options::number(ppm_text);
        capture_options.ppm_text = ppm_text;
        return check_capture(capture, capture_options);
    }
    if (!trace.given) {
        error("a TRACE or --capture FILE is needed; halcyra-check --help lists the options");
        return usage_status;
    }
    const double tolerance = *options::number(tolerance_text);

    // A trace that cannot be parsed is told by a filled error string, which has to be looked at
    // before the events are used.
    const auto parsed = halcyra::trace::parse_file(path);
    if (!parsed.error.empty()) {
        error(halcyra::trace::located(path, parsed.error));
        return usage_status;
    }
    const auto steps = halcyra::cycle::steps(parsed.events);
    halcyra::check::Report report = halcyra::check::check_cycles(steps, tolerance);
    out(path + ": " + halcyra::text::counted(steps.size(), "step") + ", " +
        halcyra::text::counted(static_cast<std::uint64_t>(report.cycles), "whole cycle"));
    if (!reference.empty()) {
        const auto ref = halcyra::trace::parse_file(reference);
        if (!ref.error.empty()) {
            error(halcyra::trace::located(reference, ref.error));
            return usage_status;
        }
        // The duty tolerance is the one used against the cycle, but waits take compare's default
        // of 1 microsecond, wider than the half microsecond that check_cycles allows.
        const auto against =
            halcyra::check::compare(steps, halcyra::cycle::steps(ref.events), tolerance);
        // Multiplying a duty by the ticks of a period gives ticks: a difference as large as the
        // default tolerance, half a tick, shows as 0.500.
        out(format("against %s: worst duty difference %.3g (%.3f ticks of %s)", reference.c_str(),
                   against.worst_difference,
                   against.worst_difference * halcyra::cycle::pwm_period_ticks,
                   halcyra::text::grouped(halcyra::cycle::pwm_period_ticks).c_str()));
        // The comparison's problems join the cycle's, so either kind makes ok() false and the
        // status 1. They go at the end, so a departure from the cycle still leads the headline.
        report.problems.insert(report.problems.end(), against.problems.begin(),
                               against.problems.end());
    }
    for (const std::string& problem : report.problems) {
        out("  " + problem);
    }
    verdict(report.ok() ? "ok" : "FAILED: " + report.headline());
    return report.ok() ? 0 : 1;
}

} // namespace

// Turns an exception that escapes run into a one-line message and the status for a run that judged
// nothing, rather than an abort.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        error(e.what());
        return usage_status;
    }
}
