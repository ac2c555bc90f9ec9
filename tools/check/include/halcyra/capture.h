// A logic analyser's capture of the board's three PWM pins, checked against the halcyra cycle:
// what a person with a board and a cheap analyser runs to see whether the chip does what the
// emulator says it does.
//
// A capture is read as it streams past (a VCD, as sigrok exports it or as halcyra-emu writes
// it, or a sigrok session file), so that hours of samples take no more memory than seconds.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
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

// What a capture says of itself before its samples.
struct Header {
    std::string format;                // "VCD", "sigrok session"
    std::vector<std::string> channels; // as the analyser named them
    double rate_hz = 0;                // samples per second; a VCD without one: its timescale's
    bool rate_stated = false;          // the capture names its sample rate
};

// Where a reader delivers a capture. Times are seconds from the capture's start.
class Sink {
public:
    virtual ~Sink() = default;
    // Which of the capture's channels carries each board pin, in the wiring's order
    // (cycle::wiring: p22, p23, p24). May throw Error (the pins cannot be told).
    virtual std::array<std::size_t, 3> begin(const Header& header) = 0;
    // From `time_s` on, pin n (bit n) is high where `high` has its bit; `known` has the bits
    // of pins at 0 or 1 (not z or x). Times never go backwards.
    virtual void levels(double time_s, unsigned high, unsigned known) = 0;
    // The capture ends at `time_s`.
    virtual void end(double time_s) = 0;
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

struct Options {
    std::string pins;      // "D0=p22,D1=p23,D2=p24", or empty to go by the channels' names
    bool inverted = false; // an inverting driver between the pins and the probes
    double ppm = 200;      // the board clock's error allowed, in parts per million
};

struct Result {
    std::vector<std::string> lines;    // what was measured
    std::vector<std::string> problems; // empty when everything holds
    std::string verdict;               // one line: "ok: ..." or "FAILED: ..."
    bool ok() const { return problems.empty(); }
};

// The slowest capture that resolves the cycle's shortest pulses well enough.
inline constexpr double minimum_rate_hz = 1e6;

// Checks the capture at `path`. Throws Error for a file it cannot read or a usage error.
Result check(const std::string& path, const Options& options);

} // namespace halcyra::capture
