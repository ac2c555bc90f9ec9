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

// The LED's channels in the order the trace reports them, with the board pin of each.
enum Channel { red = 0, green = 1, blue = 2 };
inline constexpr std::array<std::string_view, 3> channel_pins = {"p22", "p24", "p23"};
inline constexpr std::array<std::string_view, 3> channel_names = {"red", "green", "blue"};
std::optional<Channel> channel_of_pin(std::string_view pin);

enum class Kind { open, write, width, duty, wait, uart, other };

struct Event {
    double time_us = 0;
    Kind kind = Kind::other;
    std::string name;  // the event field as written
    std::string pin;   // "-" when none
    std::string value; // as written
    std::optional<double> duty;
};

// Writes events to a stdio stream (buffered; flush() before the process ends).
class Writer {
public:
    explicit Writer(std::FILE* out);
    void open(double time_us, std::string_view pin, std::uint32_t period_us);
    void write(double time_us, std::string_view pin, float requested, double duty);
    void width(double time_us, std::string_view pin, int ms, double duty);
    void duty(double time_us, std::string_view pin, std::uint32_t match_ticks, double duty);
    void wait(double time_us, double length_us);
    void uart(double time_us, std::string_view text);
    void flush();

private:
    void line(double time_us, std::string_view event, std::string_view pin, std::string_view value,
              const double* duty);
    std::FILE* out_;
};

struct ParseResult {
    std::vector<Event> events;
    std::string error; // empty when the whole input was read
};
ParseResult parse(std::istream& in);
ParseResult parse_file(const std::string& path);

// One wait with the duties in force at its end: what the LED shows during that step.
struct Step {
    double start_us = 0;
    double wait_us = 0;
    std::array<double, 3> duty{}; // red, green, blue
};
std::vector<Step> steps(const std::vector<Event>& events);

// The shape of the application's cycle: a hue sweep of short steps, then a test pattern.
struct CycleShape {
    int sweep_steps = 63;
    double sweep_wait_us = 100'000;
    int pattern_steps = 9;
    double pattern_wait_us = 500'000;
    int steps() const { return sweep_steps + pattern_steps; }
};

// Follows the waits of a run and tells when a cycle of the given shape has been completed.
// Used by both run-time hosts to end a run after N cycles.
class CycleCounter {
public:
    explicit CycleCounter(const CycleShape& shape = {}) : shape_(shape) {}
    // Call at the end of each wait; returns the number of complete cycles so far.
    int on_wait(double length_us);
    int cycles() const { return cycles_; }
    // Index of the next step within its cycle (0 to steps() - 1).
    int step_in_cycle() const { return position_; }

private:
    CycleShape shape_;
    int position_ = 0;
    int cycles_ = 0;
};

// Splits steps into whole cycles of the shape's length; steps after the last whole cycle are
// left out. `error` names the first step whose wait is not the shape's.
struct Cycles {
    std::vector<std::vector<Step>> cycles;
    std::string error;
};
Cycles split_cycles(const std::vector<Step>& steps, CycleShape shape = {});

} // namespace halcyra::trace
