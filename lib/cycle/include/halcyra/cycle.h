// What the halcyra application does, as the tools that watch it know it: how the LED is
// wired, the shape of its cycle, the duties and lengths of every step, and how a run is
// followed against that cycle. The application (src/main.cpp) keeps its own literals, as its
// conventions ask; the tests of the shipped cycle are what tie it to this file.
//
// Everything that classifies steps reads this: the live view, the picture, the checker and
// the front ends of the emulator and of the simulated board. The chip's models and the
// simulated board's platform code know none of it.
#pragma once

#include "halcyra/trace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyra::cycle {

// The LED's three channels, in the order every tool reports them.
enum class Colour : std::uint8_t { red, green, blue };
inline constexpr std::array<Colour, 3> colours = {Colour::red, Colour::green, Colour::blue};
constexpr std::size_t index(Colour c) {
    return static_cast<std::size_t>(c);
}
std::string_view name(Colour c); // "red", "green", "blue"

// A duty per channel, indexed by index(Colour).
using Duties = std::array<double, 3>;

// How the LED is wired: each channel on a board pin, that pin's LPC1768 port pin, and the
// PWM1 output the application drives it with.
struct Wire {
    Colour colour;
    std::string_view board_pin; // the mbed board's name
    unsigned port;
    unsigned pin;
    unsigned pwm_channel; // PWM1.n
};
// In the board's pin order, which is also the order of the waveform's signals.
inline constexpr std::array<Wire, 3> wiring = {{
    {Colour::red, "p22", 2, 4, 5},
    {Colour::blue, "p23", 2, 3, 4},
    {Colour::green, "p24", 2, 2, 3},
}};
const Wire& wire(Colour c);
std::optional<Colour> colour_of_pin(std::string_view board_pin);
std::optional<Colour> colour_of_port_pin(unsigned port, unsigned pin);

// The LED's mixed colour as the duties reach the pins: each channel's duty (clamped to 0..1,
// NaN as 0) scaled linearly to 0..255 and rounded. No gamma is applied: the colour shows the
// mean drive of each channel, the quantity the trace and the picture show. (An LED looks
// brighter at low duty than a linear sRGB value suggests, and this LED's response is not
// known, so a correction would be a guess.)
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb mixed_colour(const Duties& duty);
std::string hex(Rgb colour); // "#rrggbb"

// The cycle: a hue sweep of short steps, then the test pattern of long ones, for ever.
struct Shape {
    int sweep_steps = 63;
    std::uint32_t sweep_wait_us = 100'000;
    int pattern_steps = 9;
    std::uint32_t pattern_wait_us = 500'000;
    constexpr int steps() const { return sweep_steps + pattern_steps; }
};
inline constexpr Shape shape{};

// PWM1's period as the application leaves it (the platform's default): 20 ms, 480,000 ticks
// of its 24 MHz clock. A pin takes a new duty only at a period boundary, so on the pins a step
// lasts whole periods.
inline constexpr std::uint32_t pwm_period_us = 20'000;
inline constexpr std::uint32_t pwm_period_ticks = 480'000;
inline constexpr double pwm_period_s = pwm_period_us * 1e-6;

// The LED before the first step: PWM1's outputs start low (a duty of 0 until the first writes
// take effect), so all off, as test-pattern step i = 8 leaves it.
inline constexpr Duties reset_duties{};

// Where step n of a run (counted from 0 over the run) stands in the cycle.
struct Place {
    int cycle = 1;     // from 1
    bool sweep = true; // sweep step k, or test-pattern step i
    int index = 0;     // k = 0 to 62, or i = 0 to 8
    // "cycle 1, sweep step k = 5" or "cycle 1, test-pattern step i = 8"
    std::string describe() const;
};
Place place(std::int64_t step);

// Test-pattern step i switches the channels by the bits of i: bit 0 red, bit 1 green,
// bit 2 blue. Step 8 has none of the three bits set: all off again.
Duties pattern_duties(int i);
// Sweep step k: (cos(p + offset) + 1) / 2 for offsets 0, about 2 pi / 3 (green) and about
// 4 pi / 3 (blue), where p is 0.1 added k times, every operation in single precision.
Duties sweep_duties(int k);

// What the cycle has at a place: the duties and the length of the wait.
struct Expected {
    Duties duty{};
    std::uint32_t wait_us = 0;
};
Expected expected(const Place& at);
// The step's length on the pins: its wait in whole PWM periods (5 in the sweep, 25 in the
// test pattern). A step can show one period more where a period boundary falls among its
// writes.
std::int64_t periods(const Place& at);
// One cycle's waits together, in microseconds: 10,800,000.
std::uint64_t cycle_us();

// One step of a run as seen: a wait, and the duties in force during it.
struct Step {
    double start_us = 0;
    double wait_us = 0;
    Duties duty{};
};

// Collects steps from events that may come in any order of time: a wait is reported with its
// start once it has ended, and duties latched during it may be reported after it. A step
// takes the duties in force at the end of its wait: those of the last change before that
// moment.
//
// A builder that watches a run for ever keeps only what its first steps need: the waits after
// the first `first_steps` reported are not kept, and once the source says that all before a
// moment has been reported (settled), the changes before it are folded into the duties in
// force and the waits that ended by then take their duties. Its memory then depends on the
// steps kept, not on how long the run goes on.
class StepBuilder {
public:
    StepBuilder() = default; // keeps every step
    explicit StepBuilder(std::size_t first_steps) : keep_(first_steps) {}

    void duty(double time_us, Colour colour, double duty);
    void wait(double start_us, double length_us);
    // Every change before `time_us` has been reported, and every wait that begins before it:
    // no wait still to come begins before it.
    void settled(double time_us);
    // The steps so far (the first `first_steps`), every wait closed with the duties known now.
    std::vector<Step> steps() const;
    // The steps whose duties are final, in the order their waits were reported, taken out of
    // the builder into `into` (emptied first, its storage kept: a reader that takes them as
    // they settle follows a run for ever in the memory of a few steps, and allocates none).
    // steps() has only those not yet taken.
    void take(std::vector<Step>& into);
    // What is held, for the tests of its bound: changes not yet folded, waits kept.
    std::size_t changes_held() const { return changes_.size(); }
    std::size_t waits_held() const { return waits_.size(); }

private:
    struct Change {
        double time_us;
        Colour colour;
        double duty;
    };
    static double end_of(const Step& s) { return s.start_us + s.wait_us; }
    // The changes held, by time (those at one time in the order reported).
    std::vector<const Change*> by_time() const;
    // Every step kept has been reported and has its duties.
    bool complete() const { return taken_ + waits_.size() >= keep_ && open_.empty(); }
    Step& wait_number(std::size_t n) { return waits_[n - taken_]; }
    const Step& wait_number(std::size_t n) const { return waits_[n - taken_]; }

    std::size_t keep_ = static_cast<std::size_t>(-1);
    Duties settled_{};              // the changes folded so far, applied
    std::vector<Change> changes_;   // the changes since
    std::vector<Step> waits_;       // in the order reported, from the first not taken
    std::size_t taken_ = 0;         // waits taken out before waits_[0]
    std::vector<std::size_t> open_; // the waits whose duties may still change, by number
};

// The steps of a trace: its waits, with duties taken from the events on the wired pins.
std::vector<Step> steps(const std::vector<trace::Event>& events);

// How far a duty may be from the cycle's: half a tick of the 480,000-tick period the board
// gives, plus the rounding of a printed duty.
inline constexpr double default_tolerance = 0.5 / pwm_period_ticks + 1e-9;
// How far a wait may be from the cycle's, in microseconds: the waits are whole microseconds.
inline constexpr double wait_tolerance_us = 0.5;

// Follows a run step by step against the cycle. A step is checked in two parts, as a live run
// learns them: its duties when it begins, its length when it ends. The first step that
// differs is the departure; from there on the run is shown as it is, not as the cycle.
//
// Every reader of a run follows it with this one class, so that the emulator's --check, the
// check of a trace and the check of a capture of the pins name the same step with the same
// words.
class Follower {
public:
    struct Options {
        double tolerance = default_tolerance; // how far a duty may be from the cycle's
        // The run begins at this step of the cycle (a capture of the pins that starts
        // mid-cycle): its steps are still counted from 0, their places from here on.
        std::int64_t first_step = 0;
        // Where the cycle holds a channel fully on or off (a duty of exactly 0 or 1), only that
        // level matches, however wide the tolerance: for a reader that measures a duty with
        // an error of its own (a capture) and knows a level that never changed exactly.
        bool exact_steady = false;
    };
    explicit Follower(double tolerance = default_tolerance) : options_{tolerance, 0, false} {}
    Follower(double tolerance, std::int64_t first_step) : options_{tolerance, first_step, false} {}
    explicit Follower(const Options& options) : options_(options) {}

    // The step that begins shows these duties. Called again for the step begun, it checks
    // these too (a step seen in two parts, either side of a hole in a capture).
    void begin(const Duties& duty);
    // The step that began ends after this wait.
    void end(double wait_us);
    // Both at once, for a step seen whole.
    void check(const Step& step);
    // The run moves on to step `step` without the steps before it being seen to their ends (a
    // hole in a capture): a step begun is left unchecked for its length, the others are not
    // seen at all.
    void skip_to(std::int64_t step);

    bool following() const { return !departure_; }
    // Steps that have ended (or were passed by skip_to()).
    std::int64_t steps() const { return steps_; }
    // Of them, those passed unseen.
    std::int64_t unseen() const { return unseen_; }
    // Where the step now beginning (or the next one) stands in the cycle.
    Place place() const { return cycle::place(options_.first_step + steps_); }
    // Whole cycles of the cycle's length; while following, cycles of the halcyra cycle.
    std::int64_t cycles() const { return steps_ / shape.steps(); }
    std::optional<std::int64_t> departed_at() const;

    struct Departure {
        std::int64_t step;
        bool wait;        // the wait differs; otherwise the duties
        std::string what; // "the LED shows ... where the cycle has ...", "a wait of ..."
    };
    const std::optional<Departure>& departure() const { return departure_; }

    // "follows the halcyra cycle: 72 steps checked" or "departs from the halcyra cycle at
    // step 71 (cycle 1, test-pattern step i = 8): ... where the cycle has ..."
    std::string verdict() const;

private:
    void depart(bool wait, std::string what);
    bool matches(double duty, double want) const;

    Options options_;
    std::int64_t steps_ = 0;
    std::int64_t unseen_ = 0;
    std::optional<Departure> departure_;
    bool begun_ = false;
};

// "red 1.00000, green 0.25000, blue 0.25000", with `decimals` places
std::string describe(const Duties& duty, int decimals = 5);

} // namespace halcyra::cycle
