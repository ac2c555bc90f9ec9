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

double clamped(double duty) {
    // NaN counts as off: a duty the trace could not give is not light.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

int channel_level(double duty) {
    return static_cast<int>(std::lround(clamped(duty) * 255.0));
}

std::string format(const char* pattern, auto... args) {
    char text[256];
    const int n = std::snprintf(text, sizeof text, pattern, args...);
    return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof text} - 1)));
}

// The bars' colours: the channels' own hues, light enough to read on a dark background.
constexpr std::array<Rgb, 3> bar_colours = {Rgb{255, 64, 64}, Rgb{64, 224, 64}, Rgb{96, 144, 255}};

constexpr int swatch_width = 8;

} // namespace

std::string channels_on(const std::array<double, 3>& duty) {
    std::string names;
    for (int c = 0; c < 3; ++c) {
        if (duty[c] >= on_threshold) {
            if (!names.empty()) {
                names += ", ";
            }
            names += trace::channel_names[c];
        }
    }
    return names.empty() ? "all off" : names;
}

std::array<double, 3> pattern_duties(int i) {
    std::array<double, 3> duty{};
    duty[trace::red] = (i & 1) != 0 ? 1.0 : 0.0;
    duty[trace::green] = (i & 2) != 0 ? 1.0 : 0.0;
    duty[trace::blue] = (i & 4) != 0 ? 1.0 : 0.0;
    return duty;
}

namespace {

std::string phase_text(int step_in_cycle, const trace::CycleShape& shape,
                       const std::array<double, 3>& pattern_duty) {
    if (step_in_cycle < shape.sweep_steps) {
        return format("sweep step %d of %d", step_in_cycle + 1, shape.sweep_steps);
    }
    const int i = step_in_cycle - shape.sweep_steps;
    const std::string on = channels_on(pattern_duty);
    return format("test pattern step %d of %d (%s%s)", i + 1, shape.pattern_steps, on.c_str(),
                  on == "all off" ? "" : " on");
}

} // namespace

std::string phase(int step_in_cycle, const trace::CycleShape& shape) {
    return phase_text(step_in_cycle, shape,
                      pattern_duties(std::max(0, step_in_cycle - shape.sweep_steps)));
}

std::string phase(const trace::Step& step, int step_in_cycle, const trace::CycleShape& shape) {
    return phase_text(step_in_cycle, shape, step.duty);
}

std::string step_line(const trace::Step& step, int cycle, int step_in_cycle,
                      const trace::CycleShape& shape) {
    return format("cycle %d  %-46s  t=%10.6f s  red %.5f  green %.5f  blue %.5f", cycle,
                  phase(step, step_in_cycle, shape).c_str(), step.start_us / 1e6,
                  step.duty[trace::red], step.duty[trace::green], step.duty[trace::blue]);
}

Rgb mixed_colour(const std::array<double, 3>& duty) {
    return {channel_level(duty[trace::red]), channel_level(duty[trace::green]),
            channel_level(duty[trace::blue])};
}

std::string hex(Rgb colour) {
    return format("#%02x%02x%02x", colour.r, colour.g, colour.b);
}

namespace esc {
std::string background(Rgb colour) {
    return format("\x1b[48;2;%d;%d;%dm", colour.r, colour.g, colour.b);
}
std::string foreground(Rgb colour) {
    return format("\x1b[38;2;%d;%d;%dm", colour.r, colour.g, colour.b);
}
std::string cursor_up(int lines) {
    return format("\x1b[%dA", lines);
}
} // namespace esc

bool colour_wanted(std::FILE* out) {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && no_colour[0] != '\0') {
        return false;
    }
    return out != nullptr && isatty(fileno(out)) == 1;
}

// ---- Renderer ------------------------------------------------------------------------------

Renderer::Renderer(const Options& options) : options_(options) {
    options_.bar_width = std::max(1, options_.bar_width);
}

std::string Renderer::bar(int channel, double duty) const {
    const int width = options_.bar_width;
    const int filled = static_cast<int>(std::lround(clamped(duty) * width));
    std::string text = esc::foreground(bar_colours[channel]);
    for (int i = 0; i < filled; ++i) {
        text += "\u2588"; // full block
    }
    text += esc::reset;
    text.append(static_cast<std::size_t>(width - filled), '.');
    return text;
}

std::string Renderer::frame(const trace::Step& step, int cycle, int step_in_cycle, double now_us) {
    if (!options_.colour) {
        return step_line(step, cycle, step_in_cycle, options_.shape) + "\n";
    }
    std::string text;
    if (drawn_) {
        text += "\r";
        text += esc::cursor_up(frame_lines);
    } else {
        text += esc::hide_cursor;
        drawn_ = true;
    }
    const std::string swatch = esc::background(mixed_colour(step.duty)) +
                               std::string(swatch_width, ' ') + std::string(esc::reset);
    auto line = [&](const std::string& body) {
        text += esc::clear_line;
        text += swatch;
        text += "  ";
        text += body;
        text += "\n";
    };
    line(format("cycle %d  %s  t = %.6f s", cycle,
                phase(step, step_in_cycle, options_.shape).c_str(), now_us / 1e6));
    for (int c = 0; c < 3; ++c) {
        line(format("%-5s ", std::string(trace::channel_names[c]).c_str()) + bar(c, step.duty[c]) +
             format(" %.5f", step.duty[c]));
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
        text += esc::restore;
    }
    drawn_ = false;
    return text;
}

// ---- Interrupts ----------------------------------------------------------------------------

namespace {

// The descriptor of the live view with a colour frame on screen, or -1.
volatile std::sig_atomic_t drawing_fd = -1;
volatile std::sig_atomic_t interrupt_seen = 0;
volatile std::sig_atomic_t interrupt_exits = 1;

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
    static constexpr char sequence[] = "\x1b[0m\x1b[?25h\n";
    const char* p = sequence;
    std::size_t left = sizeof sequence - 1;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            return; // nothing more can be done from here
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    drawing_fd = -1;
}

void install_interrupt_handler(InterruptAction action) {
    interrupt_exits = action == InterruptAction::exit ? 1 : 0;
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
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
    : out_(out), renderer_({decide_colour(out, options.colour), options.bar_width, options.shape}) {
}

LiveView::~LiveView() {
    finish();
}

void LiveView::step(const trace::Step& step, int cycle, int step_in_cycle, double now_us) {
    if (finished_) {
        return;
    }
    const std::string text = renderer_.frame(step, cycle, step_in_cycle, now_us);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    if (colour()) {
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
    if (colour() && drawing_fd == fileno(out_)) {
        drawing_fd = -1;
    }
}

// ---- Pacer ---------------------------------------------------------------------------------

Pacer::Pacer(double speed)
    : Pacer(
          speed, [] { return Clock::now(); },
          [](Clock::time_point t) { std::this_thread::sleep_until(t); }) {}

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
    const std::chrono::duration<double, std::micro> ahead((virtual_us - origin_virtual_us_) /
                                                          speed_);
    const auto due = origin_wall_ + std::chrono::duration_cast<Clock::duration>(ahead);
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
    if (shown_ && t - last_ < interval_) {
        return;
    }
    shown_ = true;
    last_ = t;
    std::fprintf(out_, "\r\x1b[2Khalcyra: cycle %d, %.3f s virtual", cycle, now_us / 1e6);
    std::fflush(out_);
}

void Progress::done() {
    if (!shown_) {
        return;
    }
    shown_ = false;
    std::fputs("\r\x1b[2K", out_);
    std::fflush(out_);
}

} // namespace halcyra::view
