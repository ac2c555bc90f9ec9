// How a step of the LED is shown to a person: shared by the simulated board and the emulator
// so the two can be compared by eye.
//
// Two forms: a plain line per step (step_line), and a live terminal view (LiveView) that
// redraws a colour swatch, the three duties as bars, the phase, the cycle and the virtual
// time in place at each step, fitted to the terminal's width at every frame. The live view
// falls back to the plain lines when its output is not a terminal, when TERM is unset or
// "dumb", when NO_COLOR is set to a non-empty value, when the terminal is narrower than
// Renderer::min_columns, or when the host asks for it.
//
// Steps are named as the application numbers them: "sweep step k = 5 of 0..62",
// "test-pattern step i = 3 (red, green on)", cycles from 1; a step after the run has departed
// from the cycle is "step 80 as seen", counted from 0 over the run.
#pragma once

#include "halcyra/cycle.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// "sweep step k = 5 of 0..62" or "test-pattern step i = 3 (red, green on)", naming the
// channels the step's duties have on; for a step shown as it is, "step 71 as seen" and, once
// it has ended, "step 71 as seen, 0.100000 s".
std::string phase(const Frame& frame);

// One plain line for a step: cycle, phase, the time it began and the three duties.
std::string step_line(const Frame& frame);

// The colours a terminal is told to show: 24-bit, or the 256-colour palette.
enum class Palette { truecolour, indexed256 };

// The nearest colour of the 256-colour palette: of its 6x6x6 cube (16 to 231, levels 0, 95,
// 135, 175, 215, 255) or its grey ramp (232 to 255, 8 to 238 by 10), by distance in RGB. The
// first sixteen are left out: every terminal gives them colours of its own.
int palette_index(cycle::Rgb colour);

// Escape sequences used by the live view.
namespace esc {
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view clear_line = "\x1b[2K";
inline constexpr std::string_view clear_right = "\x1b[K"; // the rest of the line
inline constexpr std::string_view clear_below = "\x1b[J"; // the rest of the screen
// What finish() and the interrupt path write: attributes reset, cursor shown.
inline constexpr std::string_view restore = "\x1b[0m\x1b[?25h";
// "\x1b[48;2;R;G;Bm", or with the 256-colour palette "\x1b[48;5;Nm"
std::string background(cycle::Rgb colour, Palette palette = Palette::truecolour);
// "\x1b[38;2;R;G;Bm", or "\x1b[38;5;Nm"
std::string foreground(cycle::Rgb colour, Palette palette = Palette::truecolour);
std::string cursor_up(int lines); // "\x1b[<n>A"
} // namespace esc

enum class ColourMode {
    automatic, // colour on a terminal that can show it (see style_for)
    always,
    never,
};

// What the live view knows of the stream it writes to. LiveView reads it with
// probe_terminal() as it starts and again at every frame, so a resize (SIGWINCH) takes effect
// at the next frame; tests give their own.
struct Terminal {
    bool is_terminal = false; // isatty
    int columns = 0;          // the width; 0 when unknown
    std::string term;         // TERM; empty when unset
    std::string colorterm;    // COLORTERM
    bool no_color = false;    // NO_COLOR set to a non-empty value
};
// isatty and TIOCGWINSZ on the stream's descriptor (COLUMNS when that gives no width), and the
// environment.
Terminal probe_terminal(std::FILE* out);

// How the live view draws on a terminal.
struct Style {
    bool colour = false;
    Palette palette = Palette::truecolour;
};
// Automatic: colour on a terminal whose TERM is set and not "dumb", with NO_COLOR unset or
// empty; always and never as they say. 24-bit colour when COLORTERM is "truecolor" or
// "24bit", the 256-colour palette otherwise.
Style style_for(const Terminal& terminal, ColourMode mode);

// Decides the automatic mode for a stream: style_for(probe_terminal(out), automatic).
bool colour_wanted(std::FILE* out);

// Builds the text of the live view. Pure: no terminal, no environment; the caller tells it
// the style and, at each frame, the terminal's width. Each call of frame() returns the text
// that replaces the previous frame on screen (in colour) or one plain line (without).
//
// A colour frame is a swatch of the LED's colour beside the phase, the cycle, the time and a
// bar per channel. Its lines stay shorter than the width: the bars shorten, and the heading
// takes two or three lines where one does not fit. A redraw goes back over the rows the last
// frame takes now, counting those a narrower terminal has wrapped them into (as tmux and most
// terminals do on a resize), and clears whatever is left below the new frame. A swatch too
// dark to see on a dark terminal is outlined in a light grey (with "off" in it when the LED is
// off), and a near-white one in a dark grey.
class Renderer {
public:
    struct Options {
        bool colour = true;
        int bar_width = 40; // cells of a full bar, at most
        Palette palette = Palette::truecolour;
    };
    // The narrowest terminal a colour frame is drawn on; on a narrower one, plain lines.
    static constexpr int min_columns = 40;

    explicit Renderer(const Options& options);

    // `columns` is the terminal's width; 0 when unknown, and then nothing is shortened.
    std::string frame(const Frame& frame, int columns = 0);
    // The summary under the last frame, and after a colour frame the restore sequence.
    std::string finish(std::string_view summary);

    // Whether frame() draws a colour frame at this width.
    bool colour_at(int columns) const {
        return options_.colour && (columns <= 0 || columns >= min_columns);
    }
    // A colour frame has hidden the cursor and finish() has not shown it again.
    bool cursor_hidden() const { return cursor_hidden_; }
    const Options& options() const { return options_; }

private:
    struct Line {
        std::string text;
        int width = 0; // in terminal columns
    };
    std::vector<Line> heading(const Frame& frame, int width) const;
    Line bar_line(cycle::Colour colour, double duty, int width) const;
    std::string swatch(const cycle::Duties& duty, int row, int rows) const;

    Options options_;
    bool cursor_hidden_ = false;
    // The widths of the lines of the colour frame right above the cursor; empty when there is
    // none (before the first frame, or after a plain line).
    std::vector<int> shown_;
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
    // With what the view learns of its terminal at the start and at every frame given by the
    // caller (a test) instead of probe_terminal(out).
    LiveView(std::FILE* out, const Options& options, std::function<Terminal()> terminal);
    explicit LiveView(std::FILE* out = stdout) : LiveView(out, Options{}) {}
    ~LiveView(); // restores the terminal if finish() was not called
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Call as each step begins, with what the LED shows during it.
    void step(const Frame& frame);
    // Leaves the last frame and the summary (if not empty) on screen, resets the attributes,
    // shows the cursor and flushes. Later calls do nothing.
    void finish(std::string_view summary = {});

    // The next frame is drawn in colour: the style allows it, and the terminal is wide enough
    // now.
    bool colour() const { return renderer_.colour_at(terminal_().columns); }
    const Style& style() const { return style_; }
    // Where a plain line would go: at the step's end, for a step shown as it is (only then is
    // its length known); a colour frame is drawn as the step begins and again as it ends.
    bool draws_at_end(const Frame& frame) const { return !colour() && !frame.place; }

private:
    std::FILE* out_;
    std::function<Terminal()> terminal_;
    Style style_;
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
