// A logic analyser's capture of the board's three PWM pins, checked against the halcyra cycle:
// what a person with a board and a cheap analyser runs to see whether the chip does what the
// emulator says it does.
//
// A capture is read as it streams past (a VCD, as sigrok exports it or as halcyra-emu writes
// it, or a sigrok session file), so that hours of samples take no more memory than seconds.
// The checker is in files by job, each saying what it knows and what it leaves to the others:
//
//   vcd.cpp, sigrok.cpp   the readers: a file's channels and levels, nothing of the cycle
//   file_text.cpp         the words the readers trim and quote back in their messages
//   channels.cpp          which channel carries which pin
//   edges.cpp             levels to edges, ringing counted as the edge it follows
//   grid.cpp              the period grid: the evidence of a 20 ms PWM, its fit, the periods
//   segment.cpp           periods to steps, and the glitches among them
//   wiring.cpp            where in the cycle the capture starts, and the wirings it might show
//   verdict.cpp           the problems, their order, the report's lines
//   capture.cpp           the stages joined
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halcyra::capture {

// A capture that cannot be read, or a command line that does not fit it: the program exits
// with status 2 and this message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One channel of a capture, as its file names it.
struct Channel {
    std::string name;      // "p22", "D0"
    std::string qualified; // where the file puts it: "top.board.p22" (a VCD's scopes and the
                           // name), "probe1" (a sigrok session's key)
    std::string signal;    // what it carries: channels with the same signal are one (a VCD's
                           // identifier, shown in two scopes)
    int width = 1;         // bits (a VCD's vectors); a pin is one
};

// What a capture says of itself before its samples.
struct Header {
    std::string format;       // "VCD", "sigrok session"
    double rate_hz = 0;       // samples per second; a VCD without one: its timescale's
    bool rate_stated = false; // the capture names its sample rate
    std::size_t channels = 0; // how many it has
};

// Where a reader delivers a capture. Times are seconds from the capture's start.
class Sink {
public:
    virtual ~Sink() = default;
    // Each channel as the header names it, numbered from 0 in the file's order. The answer
    // says whether the channel may carry one of the pins: the reader keeps only those, so that
    // a header of any size is read in bounded memory. May throw Error.
    virtual bool channel(std::size_t number, const Channel& channel) = 0;
    // Which of the channels offered carries each board pin, in the wiring's order
    // (cycle::wiring: p22, p23, p24). May throw Error (the pins cannot be told).
    virtual std::array<std::size_t, 3> begin(const Header& header) = 0;
    // From `time_s` on, pin n (bit n) is high where `high` has its bit; `known` has the bits
    // of pins whose level is known (not x, not in a $dumpoff stretch). Times never go
    // backwards.
    virtual void levels(double time_s, unsigned high, unsigned known) = 0;
    // The capture ends at `time_s`. `cut` is empty, or says how the file was cut short (it was
    // read up to there).
    virtual void end(double time_s, const std::string& cut) = 0;
    // How much of the file has been read, 0 to 1, now and then as the samples go by.
    virtual void read_so_far(double /*fraction*/) {}
};

// The readers. Each throws Error for a file it cannot read, naming what is wrong.
void read_vcd(std::FILE* in, Sink& sink);
void read_sigrok(const std::string& path, Sink& sink);
// By its content: a zip archive is a sigrok session, anything else a VCD.
void read(const std::string& path, Sink& sink);

// "4 MHz", "500 kHz", "1000000": samples per second, or a negative number when it is none.
double parse_rate(const std::string& text);
// 4e6 as "4 MHz", 5e5 as "500 kHz".
std::string describe_rate(double hz);
// A short time as a person reads it: "250 ns", "1 ps", "41.667 ns", "6.4 us", "20 ms".
std::string describe_time(double seconds);

struct Options {
    std::string pins;      // "D0=p22,D1=p23,D2=p24", or empty to go by the channels' names
    bool inverted = false; // an inverting driver between the pins and the probes
    double ppm = 200;      // the board clock's error allowed, in parts per million
    std::string ppm_text;  // --ppm as typed, for the report (empty: the number as it is)
    // Told how much of the file has been read (0 to 1) as the check goes, for a progress line.
    std::function<void(double fraction)> progress;
};

// What a check can say first, in the order it says it: the files it refuses (exit status 2),
// then what a FAILED verdict gives first, the most basic problem first (nothing captured, no
// PWM, the clock, the wiring, a departure from the cycle). `words` are in every message of the
// kind; docs/bring-up.md's table of failures lists them in this order.
struct Headline {
    const char* kind;  // "rate", "no_pwm", ...
    bool refusal;      // exit status 2: the file is not checked
    const char* words; // "halcyra-check needs at least", "no 20 ms PWM on", ...
};
const std::vector<Headline>& headlines();

struct Result {
    std::vector<std::string> lines;      // what was measured
    std::vector<std::string> problems;   // empty when everything holds
    std::string verdict;                 // one line: "ok: ..." or "FAILED: ..."
    std::optional<std::size_t> headline; // the FAILED line's kind, in headlines()
    bool ok() const { return problems.empty(); }
};

// The slowest capture that resolves the cycle's shortest pulses well enough.
inline constexpr double minimum_rate_hz = 1e6;

// Checks the capture at `path`. Throws Error for a file it cannot read or a usage error.
Result check(const std::string& path, const Options& options);

} // namespace halcyra::capture
