// halcyra-check: checks a trace of the simulated board or the emulator against the halcyra
// cycle, and compares it step by step with a reference trace; with --capture, checks a logic
// analyser's capture of the board's pins against the cycle.
#include "halcyra/capture.h"
#include "halcyra/check.h"
#include "halcyra/text.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr int usage_status = 2;

using halcyra::text::format;
using halcyra::text::wrap;

// A line of the report on standard output, or a message on standard error: folded to fit.
void out(const std::string& line) {
    std::printf("%s\n", wrap(line).c_str());
}
void error(const std::string& message) {
    std::fprintf(stderr, "%s\n", wrap("halcyra-check: " + message).c_str());
}

// A number as the user typed it, all of it (strtod's own reading: "1e6", "0x10", "inf").
std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int check_capture(const std::string& path, const halcyra::capture::Options& options) {
    halcyra::capture::Result result;
    try {
        result = halcyra::capture::check(path, options);
    } catch (const halcyra::capture::Error& e) {
        error(path + ": " + e.what());
        return usage_status;
    }
    for (const std::string& line : result.lines) {
        out(line);
    }
    for (const std::string& problem : result.problems) {
        out("  " + problem);
    }
    out(result.verdict);
    return result.ok() ? 0 : 1;
}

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
    capture_option->excludes(trace_option);
    app.add_option("--pins", capture_options.pins,
                   "With --capture: which channel carries which pin, e.g. D0=p22,D1=p23,D2=p24, "
                   "a channel by its name or by where the file puts it (top.board.p22, probe1) "
                   "(default: channels named p22, p23 and p24)")
        ->needs(capture_option);
    app.add_flag("--inverted", capture_options.inverted,
                 "With --capture: an inverting driver or buffer sits between the pins and the "
                 "probes, so every level is checked the other way round")
        ->needs(capture_option);
    app.add_option("--ppm", ppm_text,
                   "With --capture: how far the board's clock may be off, in parts per million")
        ->capture_default_str()
        ->needs(capture_option);
    app.add_option("--reference", reference, "Compare step by step with this trace");
    app.add_option("--tolerance", tolerance_text,
                   "How far a duty may be off, 0 to 1 (default: half a tick of the " +
                       halcyra::text::grouped(halcyra::cycle::pwm_period_ticks) +
                       "-tick PWM period)")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e); // the help or the version
            return 0;
        }
        std::fputs(wrap(CLI::FailureMessage::simple(&app, e)).c_str(), stderr);
        return usage_status;
    }
    if (!capture.empty()) {
        const std::optional<double> ppm = number(ppm_text);
        if (!ppm || !(*ppm >= 0 && *ppm <= 1e6)) {
            error("--ppm must be 0 to 1000000, not " + ppm_text);
            return usage_status;
        }
        capture_options.ppm = *ppm;
        capture_options.ppm_text = ppm_text;
        return check_capture(capture, capture_options);
    }
    if (path.empty()) {
        error("a TRACE or --capture FILE is needed");
        return usage_status;
    }
    const std::optional<double> parsed_tolerance = number(tolerance_text);
    if (!parsed_tolerance || !(*parsed_tolerance >= 0 && *parsed_tolerance <= 1)) {
        error("--tolerance must be a duty from 0 to 1, not " + tolerance_text);
        return usage_status;
    }
    const double tolerance = *parsed_tolerance;

    const auto parsed = halcyra::trace::parse_file(path);
    if (!parsed.error.empty()) {
        error(path + ": " + parsed.error);
        return usage_status;
    }
    const auto steps = halcyra::cycle::steps(parsed.events);
    halcyra::check::Report report = halcyra::check::check_cycles(steps, tolerance);
    out(format("%s: %zu steps, %d whole cycle%s", path.c_str(), steps.size(), report.cycles,
               report.cycles == 1 ? "" : "s"));
    if (!reference.empty()) {
        const auto ref = halcyra::trace::parse_file(reference);
        if (!ref.error.empty()) {
            error(reference + ": " + ref.error);
            return usage_status;
        }
        const auto against =
            halcyra::check::compare(steps, halcyra::cycle::steps(ref.events), tolerance);
        out(format("against %s: worst duty difference %.3g (%.3f ticks of %s)", reference.c_str(),
                   against.worst_difference,
                   against.worst_difference * halcyra::cycle::pwm_period_ticks,
                   halcyra::text::grouped(halcyra::cycle::pwm_period_ticks).c_str()));
        report.problems.insert(report.problems.end(), against.problems.begin(),
                               against.problems.end());
    }
    for (const std::string& problem : report.problems) {
        out("  " + problem);
    }
    out(report.ok() ? "ok" : "FAILED: " + report.headline());
    return report.ok() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        error(e.what());
        return usage_status;
    }
}
