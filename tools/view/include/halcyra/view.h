// How a step of the LED is shown to a person: shared by the simulated board and the emulator
// so the two can be compared by eye.
//
// Two forms: a plain line per step (step_line), and a live terminal view (LiveView) that
// redraws a colour swatch, the three duties as bars, the phase, the cycle and the virtual
// time in place at each step. The live view falls back to the plain lines when its output is
// not a terminal, when NO_COLOR is set to a non-empty value, or when the host asks for it.
#pragma once

#include "halcyra/cycle.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halcyra::view {

// A channel counts as on when its duty is at least one half. The test pattern drives the
// channels fully on or fully off, so anything in between shows up in the bars, not here.
inline constexpr double on_threshold = 0.5;

// "red, green" for the channels of the step that are on, "all off" when none is.
std::string channels_on(const cycle::Duties& duty);

// What a frame shows of a step.
struct Frame {
    cycle::Duties duty{};
    double start_us = 0;     // when the step began
    double now_us = 0;       // the virtual time the colour frame shows
    std::int64_t number = 0; // the step's number over the run, from 0
    // Where the step stands in the halcyra cycle, while the run follows it; without, the step
    // is shown as it is.
    std::optional<cycle::Place> place;
    std::optional<double> length_us; // how long the step lasted, once it has ended
};

// "sweep step k of 63" (k from 1) or "test pattern step i of 9 (red, green on)", naming the
// channels the step's duties have on; for a step shown as it is, "step 71 as seen, 0.100 s".
std::string phase(const Frame& frame);

// One plain line for a step: cycle, phase, the time it began and the three duties.
std::string step_line(const Frame& frame);

// Escape sequences used by the live view.
namespace esc {
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view clear_line = "\x1b[2K";
// What finish() and the interrupt path write: attributes reset, cursor shown.
inline constexpr std::string_view restore = "\x1b[0m\x1b[?25h";
std::string background(cycle::Rgb colour); // "\x1b[48;2;R;G;Bm"
std::string foreground(cycle::Rgb colour); // "\x1b[38;2;R;G;Bm"
std::string cursor_up(int lines);          // "\x1b[<n>A"
} // namespace esc

enum class ColourMode {
    automatic, // colour when the output is a terminal and NO_COLOR is unset or empty
    always,
    never,
};

// Decides the automatic mode for a stream: isatty(fileno(out)) and NO_COLOR unset or empty.
bool colour_wanted(std::FILE* out);

// Builds the text of the live view. Pure: no terminal, no environment; the colour decision
// is made by the caller. Each call of frame() returns the text that replaces the previous
// frame on screen (in colour) or one plain line (without).
class Renderer {
public:
    struct Options {
        bool colour = true;
        int bar_width = 40; // cells of a full bar
    };

    explicit Renderer(const Options& options);

    std::string frame(const Frame& frame);
    // The summary under the last frame, and in colour the restore sequence.
    std::string finish(std::string_view summary);

    static constexpr int frame_lines = 4;
    const Options& options() const { return options_; }

private:
    std::string bar(int channel, double duty) const;

    Options options_;
    bool drawn_ = false; // a colour frame is on screen (cursor hidden)
};

// The live view on a stdio stream. While a colour frame is on screen the stream's descriptor
// is registered for restore_terminal(), so an interrupt can show the cursor again.
class LiveView {
public:
    struct Options {
        ColourMode colour = ColourMode::automatic;
        int bar_width = 40;
    };

    explicit LiveView(std::FILE* out, const Options& options);
    explicit LiveView(std::FILE* out = stdout) : LiveView(out, Options{}) {}
    ~LiveView(); // restores the terminal if finish() was not called
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Call as each step begins, with what the LED shows during it.
    void step(const Frame& frame);
    // Leaves the last frame and the summary (if not empty) on screen, resets the attributes,
    // shows the cursor and flushes. Later calls do nothing.
    void finish(std::string_view summary = {});

    bool colour() const { return renderer_.options().colour; }
    // Where a plain line would go: at the step's end, for a step shown as it is (only then is
    // its length known); a colour frame is drawn as the step begins and again as it ends.
    bool draws_at_end(const Frame& frame) const { return !colour() && !frame.place; }

private:
    std::FILE* out_;
    Renderer renderer_;
    bool finished_ = false;
};

// Writes the restore sequence (attributes reset, cursor shown, newline) to the descriptor of
// the live view that has a colour frame on screen, if any. Async-signal-safe (write(2) only):
// hosts with a SIGINT handler of their own call it from there.
void restore_terminal() noexcept;

// Installs a SIGINT handler (and SIGTERM) that calls restore_terminal(), then:
//  - InterruptAction::exit: ends the process at once with _exit(130);
//  - InterruptAction::flag: sets the flag interrupted() returns, so the host can stop at the
//    end of the step, flush its trace and exit with status 130 itself; a second interrupt
//    exits at once with _exit(130).
enum class InterruptAction { exit, flag };
void install_interrupt_handler(InterruptAction action);
bool interrupted() noexcept;
inline constexpr int interrupted_status = 130;

// Paces a run: sleeps so that virtual time advances at `speed` times the wall clock. A speed
// of 0 (or less) means unpaced: wait_until() returns at once. The first call sets the origin.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    explicit Pacer(double speed);
    // With a clock and a sleep of the caller's, for tests.
    Pacer(double speed, Now now, SleepUntil sleep_until);

    bool paced() const { return speed_ > 0; }
    // Blocks until the wall-clock moment at which virtual time `virtual_us` is due.
    void wait_until(double virtual_us);

private:
    double speed_;
    Now now_;
    SleepUntil sleep_until_;
    bool started_ = false;
    Clock::time_point origin_wall_{};
    double origin_virtual_us_ = 0;
};

// A single updating line on a stream (stderr for the hosts) for long unpaced runs:
// "halcyra: cycle 12, 129.600 s virtual". Drawn only when enabled (by default when the
// stream is a terminal), at most every `interval` of wall time; done() clears it.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    explicit Progress(std::FILE* out = stderr);
    Progress(std::FILE* out, bool enabled, std::chrono::milliseconds interval,
             std::function<Clock::time_point()> now);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }
    void update(int cycle, double now_us);
    void done();

private:
    std::FILE* out_;
    bool enabled_;
    std::chrono::milliseconds interval_;
    std::function<Clock::time_point()> now_;
    bool shown_ = false;
    Clock::time_point last_{};
};

// What both programs do with the steps of a run: show them (the live view, or a plain line
// per step), pace them, show progress, follow them against the halcyra cycle, and tell when
// the run has done what it was asked. The host calls begin() as a step begins and end() as
// it ends; either returns false when the run is to stop there.
class Show {
public:
    struct Options {
        bool view = false; // the live view, or plain lines
        ColourMode colour = ColourMode::automatic;
        double speed = 0;                      // pace at this many times real time
        std::optional<std::int64_t> cycles;    // stop after this many cycles of 72 steps
        std::optional<std::int64_t> max_steps; // stop after this many steps
        bool progress = true;                  // a progress line when unpaced without a view
    };
    Show(std::FILE* out, const Options& options);

    bool begin(double start_us, const cycle::Duties& duty);
    bool end(double wait_us);
    // Leaves the last frame and the summary on screen.
    void finish(std::string_view summary);

    const cycle::Follower& follower() const { return follower_; }
    // Why the run stopped, when it was this that stopped it.
    bool done() const { return done_; }

private:
    Frame frame_for(double start_us, const cycle::Duties& duty) const;

    Options options_;
    cycle::Follower follower_;
    std::optional<LiveView> live_;
    Pacer pacer_;
    std::optional<Progress> progress_;
    Frame current_;
    bool begun_ = false;
    bool done_ = false;
};

} // namespace halcyra::view
