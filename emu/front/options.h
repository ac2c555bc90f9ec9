// halcyra-emu's command line: the run options it shares with halcyra-sim (lib/options) and
// its own.
#pragma once

#include <string>
#include <variant>

#include "halcyra/options.h"
#include "time/clock.h"

namespace halcyra::emu::front {

struct Options : options::Run {
    std::string image;
    // --duration as given, exactly: the decimal text in femtoseconds (duration_s is its
    // nearest double, for what is printed).
    std::optional<Femtos> duration_fs;
    double max_duration_s = 1000; // gives up a run that only asks for cycles or steps
    std::string vcd_path, svg_path;
    std::string vcd_timescale = "1ps"; // --vcd-timescale: one of vcd_timescales
    std::string gtkw_path;             // --gtkw: a GTKWave save file for the VCD
    bool fast_poll = true;
    bool fast_forward = true;
    std::string gdb;       // --gdb [HOST:]PORT: serve one GDB client, halted at the reset vector
    bool uart_pty = false; // --uart pty: UART0 on a pseudo-terminal, not standard error
    // --allow-crp: run an image that sets the boot ROM's code read protection (image/loader.h)
    bool allow_crp = false;
    // --expect-uart TEXT, --fail-uart TEXT: the run ends once UART0 has sent the text, and
    // passes (exit 0) or fails (1); status 4 when the run's bound comes first.
    std::string expect_uart, fail_uart;
    // --dead-oscillator, --unlocked-pll0: a board whose clocks do not come up.
    bool dead_oscillator = false;
    bool unlocked_pll0 = false;
};

// The longest virtual time a run may be given: ten years; with a waveform, what a VCD holds.
inline constexpr double max_virtual_s = options::max_virtual_s;
double longest_run_s(const Options& options);
// The virtual time the run may not pass: --duration exactly; else what --max-duration gives
// a run of cycles or steps, or the longest run for --forever and a debugger.
Femtos run_bound(const Options& options);

// Decimal seconds ("0.0012345", "5e-7", "2") in femtoseconds, exactly, or what is wrong with
// the text: another form of number, or more digits than femtoseconds hold.
struct ExactSeconds {
    std::optional<Femtos> fs;
    std::string problem;
};
ExactSeconds exact_seconds(const std::string& text);

// The options, or the exit status when the program ends here (--help, --version, an error).
std::variant<Options, int> parse(int argc, char** argv);

} // namespace halcyra::emu::front
