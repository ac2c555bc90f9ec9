// The run options halcyra-emu and halcyra-sim both take, declared once: how long a run goes
// (--cycles, --max-steps, --duration), the trace (--trace), and how the run is shown, paced,
// ended and judged (--live, --no-color, --speed, --forever, --check, --quiet); their range
// checks and usage messages; and the parse itself.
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

// Parses the command line. nullopt when the run is to go ahead; else the status to end with:
// 0 after --help (or --version), printed; usage_status after an error, which CLI11 printed.
std::optional<int> parse(CLI::App& app, int argc, const char* const* argv);

// What is wrong with each shared option's value, as its usage message; empty where nothing
// is. `longest_s` is the longest --duration the program takes, `why` what it says after it
// (", the longest a VCD's 1 ps stamps can hold").
struct Problems {
    std::string cycles;
    std::string max_steps;
    std::string duration;
    std::string speed;
};
Problems problems(const Run& run, double longest_s = max_virtual_s, std::string_view why = {});

// "--NAME must be more than 0 and at most 315360000 s (3650.00 days)" and `why` after it, when
// `seconds` is not more than 0 and at most `longest_s` (NaN is not); else empty.
std::string time_problem(std::string_view name, double seconds, double longest_s,
                         std::string_view why = {});

// The first of the problems that is not empty, in the order given; empty when all are.
std::string first(std::initializer_list<std::string_view> problems);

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

// Prints "PROGRAM: PROBLEM" on standard error; returns usage_status.
int usage_error(std::string_view program, std::string_view problem);

} // namespace halcyra::options
