#include "front/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>

#include "front/exit.h"
#include "gdb/server.h"
#include "image/loader.h"
#include "observers/vcd_writer.h"

namespace halcyra::emu::front {

namespace {

int usage(const std::string& what) {
    std::fprintf(stderr, "halcyra-emu: %s\n", what.c_str());
    return static_cast<int>(Exit::usage);
}

std::string seconds_text(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f s (%.2f days)", s, s / 86'400);
    return text;
}

// What is wrong with the options, if anything.
std::string check(const Options& o) {
    const double longest = longest_run_s(o);
    const auto bad_time = [&](double s) { return !(s > 0 && s <= longest); };
    if (o.duration_s && bad_time(*o.duration_s)) {
        return "--duration must be more than 0 and at most " + seconds_text(longest) +
               (o.vcd_path.empty() ? "" : ", the longest a VCD's 1 ps stamps can hold");
    }
    if (bad_time(o.max_duration_s)) {
        return "--max-duration must be more than 0 and at most " + seconds_text(longest);
    }
    if (o.cycles && *o.cycles < 1) {
        return "--cycles must be a whole number of 1 or more";
    }
    if (o.max_steps && *o.max_steps < 1) {
        return "--max-steps must be a whole number of 1 or more";
    }
    if (!(o.speed >= 0 && std::isfinite(o.speed))) {
        return "--speed must be 0 (unpaced) or a finite factor above 0";
    }
    if (!o.gdb.empty()) {
        if (!gdb::parse_endpoint(o.gdb)) {
            return "--gdb takes [HOST:]PORT (a port from 0, any free one, to 65535; an IPv6 "
                   "host in brackets), not '" +
                   o.gdb + "'";
        }
        if (o.speed > 0) {
            return "--speed cannot pace a run under a debugger, whose stops are wall time";
        }
        if (o.uart_pty) {
            return "--uart pty waits for a reader before the run, --gdb for a debugger: give "
                   "one of them";
        }
    }
    return {};
}

} // namespace

double longest_run_s(const Options& options) {
    const double vcd_s = static_cast<double>(vcd_max_ps) / 1e12;
    return options.vcd_path.empty() ? max_virtual_s : std::min(max_virtual_s, vcd_s);
}

std::variant<Options, int> parse(int argc, char** argv) {
    CLI::App app{"Runs a firmware image (ELF, Intel HEX or .bin) on an emulated LPC1768 and "
                 "reports what its pins and UART do"};
    app.set_version_flag("--version", "halcyra-emu " HALCYRA_EMU_VERSION);
    Options o;
    bool no_fast_poll = false, no_fast_forward = false;
    app.add_option("IMAGE", o.image, "firmware image: ELF file, Intel HEX or raw binary")
        ->required();
    app.add_option("--cycles", o.cycles, "halcyra cycles of 72 steps to run");
    app.add_option("--max-steps", o.max_steps, "steps to run, whatever the image does");
    app.add_option("--duration", o.duration_s, "virtual seconds to run");
    app.add_option("--max-duration", o.max_duration_s,
                   "virtual seconds after which a run that asks for cycles or steps gives up")
        ->capture_default_str();
    app.add_option("--trace", o.trace_path, "write the trace here");
    app.add_option("--vcd", o.vcd_path, "write the pin waveform (VCD) here");
    app.add_option("--svg", o.svg_path, "draw the first cycle as an SVG picture here");
    app.add_flag("--live", o.live,
                 "show the LED live, redrawn at each step (plain lines when standard output is "
                 "not a terminal, NO_COLOR is set or --no-color is given)");
    app.add_flag("--no-color", o.no_colour, "plain lines, no escape codes");
    app.add_option("--speed", o.speed, "pace the run at X times real time (default: unpaced)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--forever", o.forever, "run until interrupted (Ctrl-C)");
    app.add_flag("--check", o.check,
                 "exit with status 1 when the image departs from the halcyra cycle, or the chip "
                 "was run in a way the part may not survive");
    app.add_flag("-q,--quiet", o.quiet, "no summary on standard output");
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
                 "run an image whose word at 0x2FC sets code read protection, which would lock "
                 "the part (refused without it, exit status 16)");
    app.add_flag("--no-fast-forward", no_fast_forward,
                 "serve a poll loop's reads from the block hook, but run every pass (slower, the "
                 "same results)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : static_cast<int>(Exit::usage);
    }
    o.uart_pty = uart == "pty";
    o.fast_poll = !no_fast_poll;
    o.fast_forward = !no_fast_forward && !no_fast_poll;
    if (const std::string problem = check(o); !problem.empty()) {
        return usage(problem);
    }
    return o;
}

} // namespace halcyra::emu::front
