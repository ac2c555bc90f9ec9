// The trace written by the simulated board and by the emulator, and read by the checker and
// the tests. The format is described in docs/trace-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyra::trace {

enum class Kind { open, write, width, duty, wait, uart, reset, other };

struct Event {
    double time_us = 0;
    Kind kind = Kind::other;
    std::string name;  // the event field as written
    std::string pin;   // "-" when none
    std::string value; // as written
    std::optional<double> duty;
    // uart: the line's bytes, its escapes undone; `cut` when the run ended before the line
    // did (written as `uart-cut`).
    std::string text;
    bool cut = false;
};

// Times and lengths as the writer takes them: whole nanoseconds, printed as microseconds with
// three decimals from the integer, so that they stay exact however long a run goes on.
using Nanos = std::uint64_t;

// Writes events to a stdio stream (buffered; flush() before the process ends).
class Writer {
public:
    explicit Writer(std::FILE* out);
    // The period in whole microseconds; 128 bits, as a PWM period of 2^64 prescaled edges at
    // the slowest PCLK lasts more than 2^64 us.
    void open(Nanos time, std::string_view pin, unsigned __int128 period_us);
    void write(Nanos time, std::string_view pin, float requested, double duty);
    void width(Nanos time, std::string_view pin, int ms, double duty);
    void duty(Nanos time, std::string_view pin, std::uint32_t match_ticks, double duty);
    void wait(Nanos time, Nanos length);
    // A line sent on UART0, without its line end; every byte of it is kept (escaped).
    void uart(Nanos time, std::string_view text);
    // Text sent after the last line end, when the run ends before another one comes.
    void uart_cut(Nanos time, std::string_view text);
    void reset(Nanos time);
    void flush();

private:
    void line(Nanos time, std::string_view event, std::string_view pin, std::string_view value,
              const double* duty);
    std::FILE* out_;
};

// Flushes an output file and closes it (standard output is flushed only). Returns "" when
// everything written reached the file, else "cannot write PATH: why". A file the disk did not
// take in full is a failed run, however the program did.
std::string close_output(std::FILE* out, const std::string& path);

// A whole number in decimal, all 128 bits of it.
std::string decimal(unsigned __int128 n);

// "12.345" for 12,345 ns: microseconds with three decimals.
std::string microseconds(Nanos ns);

// A UART line as the trace writes it in one field, and back; unescape() is nullopt for a
// field that is not one the writer writes (an unknown escape, a bare backslash).
std::string escape(std::string_view text);
std::optional<std::string> unescape(std::string_view field);

struct ParseResult {
    std::vector<Event> events;
    std::string error; // empty when the whole input was read
};
// The longest line a reader takes: far beyond any line a writer makes, and what keeps a
// reader's memory bounded on an input that never ends its line (/dev/zero).
inline constexpr std::size_t max_line_bytes = 1 << 20;
ParseResult parse(std::istream& in);
// A reader's error as a message gives it: "PATH:LINE: what" (as compilers name a place), or
// "PATH: what" for an error of no one line.
std::string located(const std::string& path, const std::string& error);

// The same on a file; a folder or a file that cannot be opened is an error of its own.
ParseResult parse_file(const std::string& path);

} // namespace halcyra::trace
