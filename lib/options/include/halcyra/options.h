// The command lines of halcyra's programs, their rules in one place: the run options
// halcyra-emu and halcyra-sim both take, declared once: how long a run goes (--cycles,
// --max-steps, --duration, --forever), the trace (--trace), and how the run is shown, paced,
// ended and judged (--live, --no-color, --speed, --check, --quiet); their range checks, the
// bounds that may not be given together, and the usage messages; the rules any program's
// options follow (an option that needs another, options of which one may be given, a number
// as it was typed and its range), which halcyra-check keeps too; and the parse itself, with
// its errors on one line and --help wrapped to the terminal.
//
// Each program declares its own options in between (add_bounds(), its own bounds,
// add_trace(), its own outputs, add_view(), the rest), since CLI11 converts the values in the
// order the options were declared, and that order tells which of two bad values is reported.
// For the same reason each program reports the problems() in its own order.
//
// Nothing here has a static object to construct: halcyra-sim parses its command line before
// the program's static constructors run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace halcyra::options {

// The exit status of a usage error, in both programs.
inline constexpr int usage_status = 2;

// The longest virtual time a run may be given: ten years.
inline constexpr double max_virtual_s = 10 * 365 * 86'400.0;
// The slowest pace --speed takes, times real time.
inline constexpr double slowest_speed = 0.001;

struct Run {
    std::optional<std::int64_t> cycles;    // halcyra cycles of 72 steps
    std::optional<std::int64_t> max_steps; // steps, whatever they are
    std::optional<double> duration_s;      // virtual seconds
    std::string trace_path;
    bool live = false;      // the live view of the LED
    bool no_colour = false; // plain lines even on a terminal
    double speed = 0;       // pace at this many times real time; 0 unpaced
    bool forever = false;   // until interrupted
    bool check = false;     // a departure from the halcyra cycle fails the run
    bool quiet = false;     // no summary
};

// How wide a count --cycles takes. halcyra-sim has always read it as an int: a larger count
// does not convert, and is a usage error there.
enum class CycleCount { int32, int64 };

// The options declared, for a program to give one an environment variable or say more in
// its help.
struct Bounds {
    CLI::Option* cycles;
    CLI::Option* max_steps;
    CLI::Option* duration;
};
struct View {
    CLI::Option* live;
    CLI::Option* no_colour;
    CLI::Option* speed;
    CLI::Option* forever;
    CLI::Option* check;
    CLI::Option* quiet;
};

// --cycles, --max-steps, --duration.
Bounds add_bounds(CLI::App& app, Run& run, CycleCount count = CycleCount::int64);
// --trace FILE.
CLI::Option* add_trace(CLI::App& app, Run& run);
// --live, --no-color, --speed, --forever, --check, -q/--quiet.
View add_view(CLI::App& app, Run& run);

// Parses the command line of the program the app is named after. nullopt when the run is to
// go ahead; else the status to end with: 0 after --help (wrapped to the terminal's width, not
// in a pipe) or --version, printed; usage_status after an error, printed on one line as
// "PROGRAM: CLI11's words; PROGRAM --help lists the options".
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv);

// What is wrong with each shared option's value, as its usage message; empty where nothing
// is. `longest_s` is the longest --duration the program takes, `why` what it says after it
// (", the longest a VCD's 1 ps stamps can hold").
struct Problems {
    std::string cycles;
    std::string max_steps;
    std::string duration;
    std::string speed;
    // Two of --duration, --cycles, --max-steps and --forever that cannot both end the run
    // (--cycles and --max-steps can: whichever is reached first).
    std::string bounds;
};
Problems problems(const Run& run, double longest_s = max_virtual_s, std::string_view why = {});

// "--NAME must be more than 0 and at most 315360000 s (3650.00 days)" and `why` after it, when
// `seconds` is not more than 0 and at most `longest_s` (NaN is not); else empty.
std::string time_problem(std::string_view name, double seconds, double longest_s,
                         std::string_view why = {});

// The first of the problems that is not empty, in the order given; empty when all are.
std::string first(std::initializer_list<std::string_view> problems);

// An option as a rule sees it: its name ("--vcd", "TRACE") and whether it was given.
struct Given {
    std::string_view name;
    bool given;
};
// "--gtkw describes the waveform --vcd writes: give --vcd too" when `option` is given without
// `other`, `what` saying what the one is to the other ("describes the waveform --vcd
// writes"); else empty.
std::string needs(Given option, Given other, std::string_view what);
// "--duration and --cycles each bound the run: give one of them" for the first two of
// `options` that are given, `what` saying what each does; else empty.
std::string one_of(std::initializer_list<Given> options, std::string_view what);

// A number as the user typed it, all of it (strtod's reading: "1e6", "0x10", "inf"), so that
// a message about it quotes it as it was written; nothing when the text is no number.
std::optional<double> number(const std::string& text);
// "--ppm must be 0 to 1000000, not 2e9" when `text` is no number, or one outside lo to hi
// (NaN is outside), `range` saying the range in words ("0 to 1000000", "a duty from 0 to 1");
// else empty.
std::string range_problem(std::string_view name, const std::string& text, double lo, double hi,
                          std::string_view range);

// A file a program reads or writes, by what names it on the command line ("--trace", "IMAGE"),
// or one of its standard streams by descriptor ("standard output", 1).
struct File {
    std::string option;
    std::string path; // empty: not given (or standard output, which goes by its descriptor)
    int fd = -1;
};
// "--trace a and --vcd b are the same file: ..." for the first two of `files` that are one
// file, or empty. Files that exist are compared by device and inode (so a link, hard or
// symbolic, is the file it leads to), files yet to be made by the path they would be made at.
// A character device (/dev/null, a terminal) is no clash, and a stream by descriptor counts
// only where it is a regular file.
std::string one_file_problem(std::initializer_list<File> files);

// Prints "PROGRAM: PROBLEM" on standard error, on one line; returns usage_status.
int usage_error(std::string_view program, std::string_view problem);

} // namespace halcyra::options
