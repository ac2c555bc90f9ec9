/*
 * Turns the command line into an Options value, or into the exit status to end with. parse
 * declares the options on a CLI11 app that writes straight into one Options object, then derives
 * the fields that no option sets directly, has check look for combinations that contradict each
 * other, and last reads the text of --duration again through exact_seconds. run_bound and
 * longest_run_s work from the finished Options; check also calls longest_run_s, so the limit a
 * value is tested against and the limit a run is given are the same.
 */
#include "front/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <unistd.h>

#include "front/exit.h"
#include "gdb/link.h"
#include "halcyra/text.h"
#include "image/loader.h"
#include "observers/vcd_writer.h"

namespace halcyra::emu::front {

// Usage errors end with the shared library's status, while the table in front/exit.h has its own
// number; the build stops if the two drift apart.
static_assert(static_cast<int>(Exit::usage) == options::usage_status);

namespace {

// What is wrong with the options, if anything: the first problem, in the order this program
// has always checked them. `timescale_given`, `max_duration_given`: --vcd-timescale,
// --max-duration was on the command line.
std::string check(const Options& o, bool timescale_given, bool max_duration_given) {
    // With a waveform this already includes the limit of the VCD's time unit, so the shared checks
    // and --max-duration below are held to it as well.
    const double longest = longest_run_s(o);
    std::string unit(o.vcd_timescale); // "1ps" as "1 ps"
    // A text of digits alone makes the search return npos, and insert throws past the end; min
    // turns that into an append. "100ps" becomes "100 ps".
    unit.insert(std::min(unit.size(), unit.find_first_not_of("0123456789")), " ");
    // longest is below max_virtual_s only when the VCD is the tighter limit; only then does the
    // message blame the stamps.
    const bool vcd_bounds = !o.vcd_path.empty() && longest < max_virtual_s;
    const options::Problems shared = options::problems(
        o, longest, vcd_bounds ? ", the longest a VCD's " + unit + " stamps can hold" : "");
    // The value is tested even when the option was not typed, so the default of 1000 passes
    // through here too.
    const std::string max_duration =
        options::time_problem("--max-duration", o.max_duration_s, longest);
    const options::Given vcd{"--vcd", !o.vcd_path.empty()};
    // --max-duration bounds a run of cycles or steps; one of a time, or for ever, would leave
    // it unsaid.
    const options::Given max{"--max-duration", max_duration_given};
    // The list is in order of priority: when several things are wrong, its order decides which one
    // the user reads. A new check put in the middle changes the message for command lines that
    // already fail.
    if (std::string problem = options::first(
            {shared.duration, max_duration, shared.cycles, shared.max_steps, shared.speed,
             shared.bounds,
             options::one_of({{"--duration", o.duration_s.has_value()}, max}, "bound the run"),
             options::one_of({{"--forever", o.forever}, max}, "bound the run"),
             options::needs({"--gtkw", !o.gtkw_path.empty()}, vcd,
                            "describes the waveform --vcd writes"),
             options::needs({"--vcd-timescale", timescale_given}, vcd,
                            "sets the time unit of the waveform --vcd writes")});
        !problem.empty()) {
        return problem;
    }
    // Two outputs to one file would interleave or overwrite each other, and an output on the
    // image would destroy it.
    // --trace - is standard output itself.
    const std::string trace = o.trace_path == "-" ? "" : o.trace_path;
    // An option that was not given takes part with an empty path. Standard output has no path, so
    // it is entered by its descriptor.
    if (std::string problem = options::one_file_problem({{"--trace", trace},
                                                         {"--vcd", o.vcd_path},
                                                         {"--svg", o.svg_path},
                                                         {"--gtkw", o.gtkw_path},
                                                         {"the image", o.image},
                                                         {"standard output", "", STDOUT_FILENO}});
        !problem.empty()) {
        return problem;
    }
    if (!o.gdb.empty()) {
        // serve_gdb dereferences the result of the same parse without testing it, so a malformed
        // endpoint has to be refused here.
        if (!gdb::parse_endpoint(o.gdb)) {
            return "--gdb takes [HOST:]PORT (a port from 0, any free one, to 65535; an IPv6 "
                   "host in brackets), not '" +
                   o.gdb + "'";
        }
        if (o.uart_pty) {
            return "--uart pty waits for a reader before the run, --gdb for a debugger: give "
                   "one of them";
        }
        // With both texts given, the message names --expect-uart.
        if (!o.expect_uart.empty() || !o.fail_uart.empty()) {
            return std::string(o.expect_uart.empty() ? "--fail-uart" : "--expect-uart") +
                   " ends the run when UART0 sends its text, --gdb when the debugger is "
                   "done: give one of them";
        }
    }
    return {};
}

} // namespace

// Gathers the digits without their point and counts the power of ten apart, so no floating point
// is involved. "0.0012345" gives the digits 00012345 and exponent -7; adding 15 makes it 8, the
// leading zeros go, and 12345 * 10^8 fs comes out.
ExactSeconds exact_seconds(const std::string& text) {
    // DIGITS[.DIGITS][e[+-]DIGITS], as a whole number of significant digits and a power of ten.
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::string mantissa;
    long long exponent = 0;
    std::size_t i = 0;
    // Set by a digit on either side of the point, so ".5" and "5." pass but "." alone does not.
    bool any = false;
    for (; i < text.size() && digit(text[i]); ++i, any = true) {
        mantissa += text[i];
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && digit(text[i]); ++i, any = true) {
            mantissa += text[i];
            --exponent;
        }
    }
    if (any && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        i += i < text.size() && (text[i] == '-' || text[i] == '+') ? 1 : 0;
        long long power = 0;
        bool digits = false;
        for (; i < text.size() && digit(text[i]); ++i, digits = true) {
            // The cap keeps a long run of exponent digits from overflowing; a power that large is
            // far outside the range anyway.
            power = std::min(power * 10 + (text[i] - '0'), 1'000'000LL);
        }
        // An "e" must be followed by at least one digit: "5e" and "5e-" are refused below.
        any = digits;
        exponent += negative ? -power : power;
    }
    if (!any || i != text.size()) {
        return {std::nullopt,
                "--duration takes decimal seconds (such as 0.5, 2 or 5e-7), not '" + text + "'"};
    }
    // In femtoseconds: the digits times 10^(exponent + 15). Trailing zeros make room.
    exponent += 15;
    // Only zeros that would fall below a femtosecond are dropped. "1.50e-14" arrives as 150 with
    // exponent -1 and becomes 15 with exponent 0, which is 15 fs.
    while (!mantissa.empty() && mantissa.back() == '0' && exponent < 0) {
        mantissa.pop_back();
        ++exponent;
    }
    // The size test below counts digits, so leading zeros must not be among them. For zeros alone
    // the search gives npos, and min makes the erase take the whole string.
    mantissa.erase(0, std::min(mantissa.find_first_not_of('0'), mantissa.size()));
    // Tested before the sign of the exponent, so that "0e-20" is zero and not a complaint about
    // too many digits.
    if (mantissa.empty()) {
        return {Femtos{0}, {}};
    }
    if (exponent < 0) {
        return {std::nullopt, "--duration " + text +
                                  ": more digits than femtoseconds hold (15 decimals at most)"};
    }
    // Anything longer than 10^38 fs (ten years are 3.2 * 10^23) is out of range: say so with
    // a number that is.
    if (static_cast<long long>(mantissa.size()) + exponent > 38) {
        return {~Femtos{0}, {}};
    }
    // At most 38 digits come out of the two loops together, the size test having turned away
    // anything longer.
    Femtos fs = 0;
    for (const char c : mantissa) {
        fs = fs * 10 + static_cast<unsigned>(c - '0');
    }
    for (long long n = 0; n < exponent; ++n) {
        fs *= 10;
    }
    return {fs, {}};
}

// Reads duration_fs and not duration_s: an Options filled in without parse has to set duration_fs,
// or its duration has no effect here.
Femtos run_bound(const Options& o) {
    if (o.duration_fs) {
        return *o.duration_fs; // exactly as given
    }
    const bool unbounded = o.forever || !o.gdb.empty();
    const double s = unbounded ? longest_run_s(o) : o.max_duration_s;
    // The cast drops what is below a microsecond, and the large factor is applied in whole
    // numbers: 1000 s is 10^9 us, then 10^18 fs. Ten years need more than 64 bits, so Femtos has
    // to be wider than that.
    return static_cast<Femtos>(s * 1e6) * 1'000'000'000ULL; // whole microseconds are enough
}

double longest_run_s(const Options& options) {
    const std::optional<VcdTimescale> unit = vcd_timescale(options.vcd_timescale);
    // An unknown unit counts as the default one, so there is an answer even for a name the
    // option's check has not seen.
    const double vcd_s = vcd_longest_s(unit.value_or(vcd_default_timescale));
    return options.vcd_path.empty() ? max_virtual_s : std::min(max_virtual_s, vcd_s);
}

std::variant<Options, int> parse(int argc, char** argv) {
    CLI::App app{"Runs a firmware image (ELF, Intel HEX or .bin) on an emulated LPC1768 and "
                 "reports what its pins and UART do",
                 "halcyra-emu"};
    // The engine on a line of its own (cmake/unicorn.cmake): the built one or the system's.
    app.set_version_flag("--version",
                         "halcyra-emu " HALCYRA_VERSION "\nengine: " HALCYRA_UNICORN_ENGINE);
    // CLI11 keeps references to the members of o and to the locals below, and fills them in when
    // options::parse runs; until then they hold their defaults.
    Options o;
    bool no_fast_poll = false, no_fast_forward = false;
    app.add_option("IMAGE", o.image, "firmware image: ELF file, Intel HEX or raw binary")
        ->required();
    // The shared options and this program's own, in the order they always had (see
    // halcyra/options.h).
    const options::Bounds bounds = options::add_bounds(app, o);
    // The pointer is kept for its count: --max-duration 1000 equals the default, yet still
    // conflicts with --duration.
    CLI::Option* max_duration =
        app.add_option("--max-duration", o.max_duration_s,
                       "virtual seconds after which a run that asks for cycles or steps gives up")
            ->capture_default_str();
    options::add_trace(app, o);
    app.add_option("--vcd", o.vcd_path, "write the pin waveform (VCD) here");
    // Built from the table of time units, so that a unit added there is accepted here without
    // another edit.
    std::vector<std::string> units;
    units.reserve(vcd_timescales.size());
    for (const VcdTimescale& t : vcd_timescales) {
        units.emplace_back(t.name);
    }
    CLI::Option* timescale =
        app.add_option("--vcd-timescale", o.vcd_timescale,
                       "the VCD's time unit; edges are rounded to it (1ps keeps them exact, 1us "
                       "makes a file sigrok and PulseView read in seconds)")
            ->check(CLI::IsMember(units))
            ->capture_default_str();
    app.add_option("--gtkw", o.gtkw_path,
                   "write a GTKWave save file for the VCD here: the LED's pins named by colour, "
                   "zoomed to one cycle");
    app.add_option("--svg", o.svg_path, "draw the first cycle as an SVG picture here");
    const options::View view = options::add_view(app, o);
    // Replaces the description of the shared option with what --check means in this program.
    view.check->description("exit with status 1 when the image departs from the halcyra cycle, "
                            "or the chip was run in a way the part may not survive");
    app.add_flag("--no-fast-poll", no_fast_poll,
                 "every counter read through the MMIO callback, pass by pass (slower, the same "
                 "results)");
    app.add_option("--gdb", o.gdb,
                   "halt at the reset vector and serve one GDB client on [HOST:]PORT (127.0.0.1 "
                   "unless HOST is given; 0 takes a free port, printed); no virtual-time bound "
                   "but the ones given")
        ->type_name("[HOST:]PORT");
    std::string uart = "stderr";
    app.add_option("--uart", uart,
                   "where UART0's output goes: stderr, or pty, a pseudo-terminal whose path is "
                   "printed; the run starts once it is opened, and after a halt or fault waits "
                   "until it is closed")
        ->check(CLI::IsMember({"stderr", "pty"}))
        ->capture_default_str();
    app.add_flag("--allow-crp", o.allow_crp,
                 text::format("run an image whose word at 0x%X sets code read protection, which "
                              "would lock the part (refused without it, exit status 16)",
                              crp_address));
    // A validator's non-empty result is its error. An empty TEXT is refused because an empty
    // expect_uart stands for the option not being given.
    app.add_option("--expect-uart", o.expect_uart,
                   "end the run as soon as UART0 has sent TEXT (across line ends), with exit "
                   "status 0; 4 when the run's bound comes first")
        ->type_name("TEXT")
        ->check(CLI::Validator(
            [](const std::string& s) { return s.empty() ? "an empty text" : ""; }, "TEXT"));
    app.add_option("--fail-uart", o.fail_uart,
                   "end the run as soon as UART0 has sent TEXT (across line ends), with exit "
                   "status 1; 4 when the run's bound comes first")
        ->type_name("TEXT")
        ->check(CLI::Validator(
            [](const std::string& s) { return s.empty() ? "an empty text" : ""; }, "TEXT"));
    app.add_flag("--no-fast-forward", no_fast_forward,
                 "serve a poll loop's reads from the block hook, but run every pass (slower, the "
                 "same results)");
    app.add_flag("--dead-oscillator", o.dead_oscillator,
                 "run a board whose main oscillator never starts (SCS OSCSTAT stays 0)");
    app.add_flag("--unlocked-pll0", o.unlocked_pll0,
                 "run a board whose PLL0 never locks (PLL0STAT PLOCK0 stays 0)");
    if (const std::optional<int> status = options::parse(app, argc, argv)) {
        return *status;
    }
    // The membership check leaves only "stderr" and "pty", so one comparison settles it.
    o.uart_pty = uart == "pty";
    o.fast_poll = !no_fast_poll;
    // Fast forwarding is switched off by either flag: --no-fast-poll clears both fields,
    // --no-fast-forward only this one.
    o.fast_forward = !no_fast_forward && !no_fast_poll;
    // Runs after the derived fields are set, since it reads uart_pty.
    if (const std::string problem = check(o, timescale->count() > 0, max_duration->count() > 0);
        !problem.empty()) {
        return options::usage_error("halcyra-emu", problem);
    }
    if (o.duration_s) {
        // The bound to the femtosecond, from the text: the double CLI11 made of it is off by
        // up to half its last bit, which moves the bound by whole core cycles.
        const ExactSeconds exact = exact_seconds(bounds.duration->results().back());
        // results() still has the words as typed, which the double in duration_s has lost.
        if (!exact.problem.empty()) {
            return options::usage_error("halcyra-emu", exact.problem);
        }
        o.duration_fs = exact.fs;
    }
    return o;
}

} // namespace halcyra::emu::front
