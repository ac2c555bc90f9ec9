// halcyra-emu's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace halcyra::emu::front {

struct Options {
    std::string image;
    std::optional<std::int64_t> cycles;    // halcyra cycles of 72 steps
    std::optional<std::int64_t> max_steps; // steps, whatever the image does
    std::optional<double> duration_s;      // virtual seconds
    double max_duration_s = 1000;          // gives up a run that only asks for cycles or steps
    std::string trace_path, vcd_path, svg_path;
    bool live = false;
    bool no_colour = false;
    bool forever = false;
    bool quiet = false;
    bool check = false;
    bool fast_poll = true;
    bool fast_forward = true;
    double speed = 0;
    std::string gdb;       // --gdb [HOST:]PORT: serve one GDB client, halted at the reset vector
    bool uart_pty = false; // --uart pty: UART0 on a pseudo-terminal, not standard error
    // --allow-crp: run an image whose word at 0x2FC sets the boot ROM's code read protection
    bool allow_crp = false;
};

// The longest virtual time a run may be given: ten years; with a waveform, what a VCD holds.
inline constexpr double max_virtual_s = 10 * 365 * 86'400.0;
double longest_run_s(const Options& options);

// The options, or the exit status when the program ends here (--help, --version, an error).
std::variant<Options, int> parse(int argc, char** argv);

} // namespace halcyra::emu::front
