/*
 * Turns the steps of a run into terminal output and decides when the run stops. Show drives the
 * rest: for each step the host calls begin() and then end(), and finish() comes last; in between,
 * Pacer holds the run to the wall clock and either LiveView or Progress may draw. Renderer only
 * builds text, while LiveView writes and flushes it. The signal handler shares three flags with
 * this code: `drawing_fd` tells it which terminal to restore, and the other two whether to exit at
 * once or let the step end.
 */
#include "halcyra/view.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include <unistd.h>

namespace halcyra::view {

namespace {

// Keeps the filled part of a bar within its width: -0.1 gives 0 and 1.3 gives 1.
double clamped(double duty) {
    // NaN counts as off: a duty the trace could not give is not light.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

std::string format(const char* pattern, auto... args) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    // snprintf returns the length the full text would have, which may exceed the buffer, or a
    // negative number on failure. The clamp turns these into a text cut at 255 bytes and an empty
    // one.
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

// The bars' colours: the channels' own hues, light enough to read on a dark background.
constexpr std::array<cycle::Rgb, 3> bar_colours = {cycle::Rgb{255, 64, 64}, cycle::Rgb{64, 224, 64},
                                                   cycle::Rgb{96, 144, 255}};

constexpr int swatch_width = 8;

} // namespace

std::string channels_on(const cycle::Duties& duty) {
    std::string names;
    for (const cycle::Colour c : cycle::colours) {
        // Exactly one half is on; NaN fails the comparison and is off.
        if (duty[cycle::index(c)] >= on_threshold) {
            if (!names.empty()) {
                names += ", ";
            }
            names += cycle::name(c);
        }
    }
    return names.empty() ? "all off" : names;
}

std::string phase(const Frame& frame) {
    if (!frame.place) {
        // The length is there only once end() has set it, so the same step can be shown first
        // without and then with its duration.
        return frame.length_us
                   ? format("step %lld as seen, %.6f s", static_cast<long long>(frame.number),
                            *frame.length_us / 1e6)
                   : format("step %lld as seen", static_cast<long long>(frame.number));
    }
    const cycle::Place& at = *frame.place;
    if (at.sweep) {
        // The index counts from 0 and the text from 1, here and for the test pattern.
        return format("sweep step %d of %d", at.index + 1, cycle::shape.sweep_steps);
    }
    const std::string on = channels_on(frame.duty);
    // The comparison relies on the exact text channels_on() returns when nothing is lit: the
    // result reads "(red, green on)" or "(all off)".
    return format("test pattern step %d of %d (%s%s)", at.index + 1, cycle::shape.pattern_steps,
                  on.c_str(), on == "all off" ? "" : " on");
}

std::string step_line(const Frame& frame) {
    const std::string head =
        frame.place ? format("cycle %d  %-46s", frame.place->cycle, phase(frame).c_str())
                    : format("%-53s", phase(frame).c_str());
    return head + format("  t=%10.6f s  red %.5f  green %.5f  blue %.5f", frame.start_us / 1e6,
                         frame.duty[cycle::index(cycle::Colour::red)],
                         frame.duty[cycle::index(cycle::Colour::green)],
                         frame.duty[cycle::index(cycle::Colour::blue)]);
}

namespace esc {
std::string background(cycle::Rgb colour) {
    return format("\x1b[48;2;%d;%d;%dm", colour.r, colour.g, colour.b);
}
std::string foreground(cycle::Rgb colour) {
    return format("\x1b[38;2;%d;%d;%dm", colour.r, colour.g, colour.b);
}
std::string cursor_up(int lines) {
    return format("\x1b[%dA", lines);
}
} // namespace esc

bool colour_wanted(std::FILE* out) {
    const char* no_colour = std::getenv("NO_COLOR");
    // Any non-empty value turns colour off, even "0".
    if (no_colour != nullptr && no_colour[0] != '\0') {
        return false;
    }
    return out != nullptr && isatty(fileno(out)) == 1;
}

// ---- Renderer ------------------------------------------------------------------------------

Renderer::Renderer(const Options& options) : options_(options) {
    // With a negative width, bar() could turn a negative count of dots into a huge unsigned one.
    options_.bar_width = std::max(1, options_.bar_width);
}

std::string Renderer::bar(int channel, double duty) const {
    const int width = options_.bar_width;
    // Rounded to the nearest cell: of 40 cells, a duty of 0.49 gives 19.6 and fills 20, while 0.01
    // gives 0.4 and fills none.
    const int filled = static_cast<int>(std::lround(clamped(duty) * width));
    std::string text = esc::foreground(bar_colours[channel]);
    // Appended piece by piece because format() cuts at 255 bytes, and a full block takes three
    // bytes in UTF-8.
    for (int i = 0; i < filled; ++i) {
        text += "\u2588"; // full block
    }
    text += esc::reset;
    text.append(static_cast<std::size_t>(width - filled), '.');
    return text;
}

std::string Renderer::frame(const Frame& frame) {
    if (!options_.colour) {
        return step_line(frame) + "\n";
    }
    std::string text;
    // Each frame ends with a newline, so the cursor rests just below it and must go up by the
    // frame's height to overwrite it. `frame_lines` therefore has to equal the number of line()
    // calls below: one heading and three channels.
    if (drawn_) {
        text += "\r";
        text += esc::cursor_up(frame_lines);
    } else {
        text += esc::hide_cursor;
        drawn_ = true;
    }
    const std::string swatch = esc::background(cycle::mixed_colour(frame.duty)) +
                               std::string(swatch_width, ' ') + std::string(esc::reset);
    auto line = [&](const std::string& body) {
        // Cleared first, or the tail of a longer line from the previous frame would remain.
        text += esc::clear_line;
        text += swatch;
        text += "  ";
        text += body;
        text += "\n";
    };
    const std::string head = frame.place ? format("cycle %d  ", frame.place->cycle) : "";
    line(head + format("%s  t = %.6f s", phase(frame).c_str(), frame.now_us / 1e6));
    for (const cycle::Colour c : cycle::colours) {
        const double duty = frame.duty[cycle::index(c)];
        // The bar is clamped but the number is not: a duty of 1.2 shows a full bar beside 1.20000.
        line(format("%-5s ", std::string(cycle::name(c)).c_str()) +
             bar(static_cast<int>(cycle::index(c)), duty) + format(" %.5f", duty));
    }
    return text;
}

std::string Renderer::finish(std::string_view summary) {
    std::string text;
    if (!summary.empty()) {
        if (options_.colour) {
            text += esc::clear_line;
        }
        text += summary;
        text += "\n";
    }
    if (options_.colour) {
        // Written in colour even if no frame was drawn.
        text += esc::restore;
    }
    // A later frame would start a new block instead of moving up over the summary.
    drawn_ = false;
    return text;
}

// ---- Interrupts ----------------------------------------------------------------------------

namespace {

// The descriptor of the live view with a colour frame on screen, or -1.
volatile std::sig_atomic_t drawing_fd = -1;
// Set by the handler and never put back, so interrupted() stays true from the first flagged signal
// on.
volatile std::sig_atomic_t interrupt_seen = 0;
volatile std::sig_atomic_t interrupt_exits = 1;

// In flag mode the first signal only leaves its mark and the second exits; in exit mode the first
// one exits. _exit() runs no destructors and flushes no stdio buffers, so the terminal has to be
// restored before it. The status is 130 for SIGTERM as well.
extern "C" void on_interrupt(int /*signal*/) {
    if (interrupt_exits != 0 || interrupt_seen != 0) {
        restore_terminal();
        _exit(interrupted_status);
    }
    // The host ends at the end of the step; its finish() restores the terminal.
    interrupt_seen = 1;
}

} // namespace

void restore_terminal() noexcept {
    const int fd = drawing_fd;
    if (fd < 0) {
        return;
    }
    // Must stay equal to esc::restore plus a newline, which puts the shell's prompt on a line of
    // its own.
    static constexpr char sequence[] = "\x1b[0m\x1b[?25h\n";
    const char* p = sequence;
    std::size_t left = sizeof sequence - 1;
    // write() may take only part of the bytes, so the rest is sent again from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            return; // nothing more can be done from here
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Forgetting the descriptor makes a second call do nothing.
    drawing_fd = -1;
}

void install_interrupt_handler(InterruptAction action) {
    // Set before the handler is installed, so that the first signal already finds the chosen
    // action.
    interrupt_exits = action == InterruptAction::exit ? 1 : 0;
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    // System calls that can be restarted carry on after the handler instead of failing with EINTR,
    // which matters in flag mode, where the host runs on.
    act.sa_flags = SA_RESTART;
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGTERM, &act, nullptr);
}

bool interrupted() noexcept {
    return interrupt_seen != 0;
}

// ---- LiveView ------------------------------------------------------------------------------

namespace {

bool decide_colour(std::FILE* out, ColourMode mode) {
    switch (mode) {
    case ColourMode::always:
        // Overrides both NO_COLOR and the terminal test, so colour also goes to a file or a pipe.
        return true;
    case ColourMode::never:
        return false;
    case ColourMode::automatic:
        break;
    }
    return colour_wanted(out);
}

} // namespace

LiveView::LiveView(std::FILE* out, const Options& options)
    : out_(out), renderer_({decide_colour(out, options.colour), options.bar_width}) {}

LiveView::~LiveView() {
    // Writes nothing if finish() was called before, thanks to `finished_`.
    finish();
}

void LiveView::step(const Frame& frame) {
    if (finished_) {
        return;
    }
    const std::string text = renderer_.frame(frame);
    std::fwrite(text.data(), 1, text.size(), out_);
    // The frame has to reach the screen now: after it the host runs the step, and the pacer may
    // sleep until its end.
    std::fflush(out_);
    if (colour()) {
        // The handler can't use the stdio stream, only write() on a descriptor, so that is what is
        // kept.
        drawing_fd = fileno(out_);
    }
}

void LiveView::finish(std::string_view summary) {
    if (finished_) {
        return;
    }
    finished_ = true;
    const std::string text = renderer_.finish(summary);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // Only this view's own registration is withdrawn: another view may have drawn since, or
    // restore_terminal() may have cleared it already.
    if (colour() && drawing_fd == fileno(out_)) {
        drawing_fd = -1;
    }
}

// ---- Pacer ---------------------------------------------------------------------------------

Pacer::Pacer(double speed)
    : Pacer(
          speed, [] { return Clock::now(); },
          [](Clock::time_point t) { std::this_thread::sleep_until(t); }) {}

// A negative or NaN speed becomes 0, which paced() reports as unpaced, so the division in
// wait_until() never meets it.
Pacer::Pacer(double speed, Now now, SleepUntil sleep_until)
    : speed_(speed > 0 ? speed : 0), now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

void Pacer::wait_until(double virtual_us) {
    if (!paced()) {
        return;
    }
    if (!started_) {
        started_ = true;
        origin_wall_ = now_();
        origin_virtual_us_ = virtual_us;
        return;
    }
    // Counted from the origin and not from the previous call, so small delays don't add up. At
    // speed 2 with the origin at 1000000 us, virtual time 3000000 is due 1000000 us of wall time
    // after the first call.
    const std::chrono::duration<double, std::micro> ahead((virtual_us - origin_virtual_us_) /
                                                          speed_);
    const auto due = origin_wall_ + std::chrono::duration_cast<Clock::duration>(ahead);
    // A run that is behind doesn't sleep, and so catches up.
    if (due > now_()) {
        sleep_until_(due);
    }
}

// ---- Progress ------------------------------------------------------------------------------

Progress::Progress(std::FILE* out)
    : Progress(out, out != nullptr && isatty(fileno(out)) == 1, std::chrono::milliseconds(200),
               [] { return Clock::now(); }) {}

Progress::Progress(std::FILE* out, bool enabled, std::chrono::milliseconds interval,
                   std::function<Clock::time_point()> now)
    : out_(out), enabled_(enabled && out != nullptr), interval_(interval), now_(std::move(now)) {}

Progress::~Progress() {
    done();
}

void Progress::update(int cycle, double now_us) {
    if (!enabled_) {
        return;
    }
    const auto t = now_();
    // The first update is drawn at once. Later ones that come too soon are dropped, not put off,
    // so the line may lag behind the run by some steps.
    if (shown_ && t - last_ < interval_) {
        return;
    }
    shown_ = true;
    last_ = t;
    std::fprintf(out_, "\r\x1b[2Khalcyra: cycle %d, %.3f s virtual", cycle, now_us / 1e6);
    std::fflush(out_);
}

void Progress::done() {
    // Makes the destructor silent after an explicit done(), and leaves the stream untouched if
    // nothing was drawn.
    if (!shown_) {
        return;
    }
    shown_ = false;
    std::fputs("\r\x1b[2K", out_);
    std::fflush(out_);
}

// ---- Show ----------------------------------------------------------------------------------

Show::Show(std::FILE* out, const Options& options) : options_(options), pacer_(options.speed) {
    if (options_.view) {
        LiveView::Options view_options;
        view_options.colour = options_.colour;
        live_.emplace(out, view_options);
    }
    // Progress is only for runs that would otherwise be silent: without the view no step is
    // printed, and a paced run gets no progress line.
    if (options_.progress && !options_.view && !pacer_.paced()) {
        progress_.emplace(stderr); // drawn only when standard error is a terminal
    }
}

Frame Show::frame_for(double start_us, const cycle::Duties& duty) const {
    Frame frame;
    frame.duty = duty;
    frame.start_us = start_us;
    frame.now_us = start_us;
    frame.number = follower_.steps();
    // Leaving the place empty is what makes phase() and draws_at_end() treat the step as one shown
    // as it is.
    if (follower_.following()) {
        frame.place = follower_.place();
    }
    return frame;
}

bool Show::begin(double start_us, const cycle::Duties& duty) {
    // Waiting comes first, so that a step appears when it is due and not when it was computed.
    pacer_.wait_until(start_us);
    follower_.begin(duty);
    current_ = frame_for(start_us, duty);
    begun_ = true;
    // A plain line for a step without a place is left to end(), which knows its length.
    if (live_ && !live_->draws_at_end(current_)) {
        live_->step(current_);
    }
    return !interrupted();
}

bool Show::end(double wait_us) {
    // Without a begin() there is nothing to pace or draw, but the step is still passed to the
    // follower and checked against the limits.
    if (begun_) {
        current_.length_us = wait_us;
        current_.now_us = current_.start_us + wait_us;
        pacer_.wait_until(current_.start_us + wait_us);
        // A step without a place is drawn here: in plain text for the first time, in colour again
        // with its length added. A step with a place was drawn in begin() and is not repeated.
        if (live_ && (live_->draws_at_end(current_) || (!current_.place && live_->colour()))) {
            live_->step(current_);
        }
    }
    begun_ = false;
    follower_.end(wait_us);
    if (progress_) {
        progress_->update(static_cast<int>(follower_.cycles()) + 1, current_.now_us);
    }
    const std::int64_t steps = follower_.steps();
    // Whichever limit is reached first ends the run. Cycles are turned into steps: at 72 steps
    // each, a limit of 2 stops at step 144.
    if ((options_.max_steps && steps >= *options_.max_steps) ||
        (options_.cycles && steps >= *options_.cycles * cycle::shape.steps())) {
        done_ = true;
        return false;
    }
    // An interrupt stops the run with `done_` still false, so the host can tell it from a run that
    // reached its limit.
    return !interrupted();
}

void Show::finish(std::string_view summary) {
    if (progress_) {
        // Clears the progress line first, or the summary could land on the same row of the
        // terminal.
        progress_->done();
    }
    // One newline is taken off because both branches below add their own.
    if (summary.ends_with('\n')) {
        summary.remove_suffix(1);
    }
    if (live_) {
        live_->finish(summary);
    } else if (!summary.empty()) {
        std::fwrite(summary.data(), 1, summary.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

} // namespace halcyra::view
