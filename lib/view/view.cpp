/*
 * Turns the steps of a run into terminal output. Show takes begin() and end() around each step,
 * waits on the Pacer, gets the step's place from the follower and hands a Frame to LiveView, which
 * writes the text made by the Renderer. The Renderer remembers the widths of the lines it drew
 * last, so that the next frame can be drawn over them. LiveView shares drawing_fd with the signal
 * handler, which uses it to restore the terminal before the process exits.
 */
#include "halcyra/view.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include "halcyra/text.h"
#include <sys/ioctl.h>
#include <unistd.h>

namespace halcyra::view {

namespace {

// The result stays within 0..1, so bar_line() cannot fill more cells than the bar has.
double clamped(double duty) {
    // NaN counts as off: a duty the trace could not give is not light.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

using text::format;

// The bars' colours: the channels' own hues, light enough to read on a dark background.
constexpr std::array<cycle::Rgb, 3> bar_colours = {cycle::Rgb{255, 64, 64}, cycle::Rgb{64, 224, 64},
                                                   cycle::Rgb{96, 144, 255}};

} // namespace

// Names follow the order of cycle::colours. phase_text() compares the result with "all off", so
// that wording has to change in both places.
std::string channels_on(const cycle::Duties& duty) {
    std::string names;
    for (const cycle::Colour c : cycle::colours) {
        if (duty[cycle::index(c)] >= on_threshold) {
            if (!names.empty()) {
                names += ", ";
            }
            names += cycle::name(c);
        }
    }
    return names.empty() ? "all off" : names;
}

namespace {

// A phase in two parts, so that a narrow heading can put them on two lines.
struct PhaseText {
    std::string main;   // "sweep step k = 5", "test-pattern step i = 3", "step 80 as seen"
    std::string detail; // "of 0..62", "(red, green on)", "0.100000 s" (or nothing)
    // Used only where both parts share a line; the three-line heading leaves it out.
    const char* joint = " ";
    std::string joined() const { return detail.empty() ? main : main + joint + detail; }
};

// Without a place, the step is named by its number, and its length is added once Show::end() has
// set it: step 80 lasting 100000 us reads "step 80 as seen, 0.100000 s". The same step drawn from
// Show::begin() has no detail yet.
PhaseText phase_text(const Frame& frame) {
    if (!frame.place) {
        PhaseText text{format("step %lld as seen", static_cast<long long>(frame.number)), "", ", "};
        if (frame.length_us) {
            text.detail = format("%.6f s", *frame.length_us / 1e6);
        }
        return text;
    }
    const cycle::Place& at = *frame.place;
    if (at.sweep) {
        return {format("sweep step k = %d", at.index),
                format("of 0..%d", cycle::shape.sweep_steps - 1)};
    }
    const std::string on = channels_on(frame.duty);
    return {format("test-pattern step i = %d", at.index),
            on == "all off" ? "(all off)" : "(" + on + " on)"};
}

} // namespace

std::string phase(const Frame& frame) {
    return phase_text(frame).joined();
}

std::string step_line(const Frame& frame) {
    // The phase is padded to the longest the cycle has, "test-pattern step i = 7 (red, green,
    // blue on)", so that the times and duties line up; a step shown as it is lines up with
    // those of cycles 1 to 9.
    const std::string head =
        frame.place ? format("cycle %d  %-46s", frame.place->cycle, phase(frame).c_str())
                    : format("%-55s", phase(frame).c_str());
    // This is the start of the step even when the line is made at its end; the heading of a
    // coloured frame shows now_us instead.
    return head + format("  t=%10.6f s  red %.5f  green %.5f  blue %.5f", frame.start_us / 1e6,
                         frame.duty[cycle::index(cycle::Colour::red)],
                         frame.duty[cycle::index(cycle::Colour::green)],
                         frame.duty[cycle::index(cycle::Colour::blue)]);
}

// Compares two candidates, the nearest point of the 6x6x6 colour cube (16 to 231) and the nearest
// of 24 greys (232 to 255), by squared distance. For {96, 144, 255} the cube levels are 95, 135
// and 255, at indexes 1, 2 and 5, with distance 1 + 81 + 0 = 82. The mean 165 gives step 16 and
// grey 168, at distance 13329. The cube wins, and the result is 16 + 36 + 12 + 5 = 69.
int palette_index(cycle::Rgb colour) {
    static constexpr std::array<int, 6> levels = {0, 95, 135, 175, 215, 255};
    auto square = [](int v) { return v * v; };
    auto nearest_level = [&](int v) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < levels.size(); ++i) {
            // On a tie the lower level stays: 115 is 20 away from both 95 and 135 and gets 95.
            if (std::abs(v - levels[i]) < std::abs(v - levels[best])) {
                best = i;
            }
        }
        return best;
    };
    const std::size_t r = nearest_level(colour.r);
    const std::size_t g = nearest_level(colour.g);
    const std::size_t b = nearest_level(colour.b);
    const int cube_distance =
        square(colour.r - levels[r]) + square(colour.g - levels[g]) + square(colour.b - levels[b]);
    // The grey nearest to a colour is the one nearest to the mean of its components.
    const double mean = (colour.r + colour.g + colour.b) / 3.0;
    // The greys run from 8 to 238. A mean of 0 rounds to step -1 and one of 255 to step 25, so
    // without the clamp the index could leave the grey range.
    const int step = std::clamp(static_cast<int>(std::lround((mean - 8) / 10)), 0, 23);
    const int grey = 8 + 10 * step;
    const int grey_distance =
        square(colour.r - grey) + square(colour.g - grey) + square(colour.b - grey);
    // A tie goes to the cube. Black stays in the cube as 16, with distance 0 against 3 * 64 = 192
    // for the darkest grey.
    if (grey_distance < cube_distance) {
        return 232 + step;
    }
    return 16 + static_cast<int>(36 * r + 6 * g + b);
}

namespace esc {
std::string background(cycle::Rgb colour, Palette palette) {
    return palette == Palette::truecolour
               ? format("\x1b[48;2;%d;%d;%dm", colour.r, colour.g, colour.b)
               : format("\x1b[48;5;%dm", palette_index(colour));
}
std::string foreground(cycle::Rgb colour, Palette palette) {
    return palette == Palette::truecolour
               ? format("\x1b[38;2;%d;%d;%dm", colour.r, colour.g, colour.b)
               : format("\x1b[38;5;%dm", palette_index(colour));
}
// Pass at least 1, since terminals commonly take a count of 0 as 1. frame() calls this only when
// shown_ has entries, and each of them adds at least one row.
std::string cursor_up(int lines) {
    return format("\x1b[%dA", lines);
}
} // namespace esc

// ---- Terminal ------------------------------------------------------------------------------

Terminal probe_terminal(std::FILE* out) {
    // A null stream is accepted: the descriptor checks are skipped and the environment is still
    // read.
    Terminal terminal;
    const int fd = out != nullptr ? fileno(out) : -1;
    if (fd >= 0) {
        terminal.is_terminal = isatty(fd) == 1;
        winsize size{};
        if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
            terminal.columns = size.ws_col;
        }
    }
    if (terminal.columns <= 0) {
        const char* columns = std::getenv("COLUMNS");
        if (columns != nullptr) {
            char* end = nullptr;
            const long n = std::strtol(columns, &end, 10);
            // The whole value has to be a number from 1 to 99999. "120" gives 120, while an empty
            // string, "120x" and "-5" give 0, which frame() treats as an unknown width. Checking
            // the range before the cast also keeps a value too large for int out of it.
            terminal.columns =
                end != columns && *end == '\0' && n > 0 && n < 100'000 ? static_cast<int>(n) : 0;
        }
    }
    // Unset and empty variables both come back as "", so an empty NO_COLOR does not turn colour
    // off.
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    terminal.term = variable("TERM");
    terminal.colorterm = variable("COLORTERM");
    terminal.no_color = !variable("NO_COLOR").empty();
    return terminal;
}

// The mode decides whether colour is used, and COLORTERM decides the palette. Only automatic looks
// at the terminal, TERM and NO_COLOR; always gives colour even when the output is a file or
// NO_COLOR is set.
Style style_for(const Terminal& terminal, ColourMode mode) {
    Style style;
    style.palette = terminal.colorterm == "truecolor" || terminal.colorterm == "24bit"
                        ? Palette::truecolour
                        : Palette::indexed256;
    switch (mode) {
    case ColourMode::always:
        style.colour = true;
        break;
    case ColourMode::never:
        style.colour = false;
        break;
    case ColourMode::automatic:
        style.colour = terminal.is_terminal && !terminal.no_color && !terminal.term.empty() &&
                       terminal.term != "dumb";
        break;
    }
    return style;
}

bool colour_wanted(std::FILE* out) {
    return style_for(probe_terminal(out), ColourMode::automatic).colour;
}

// ---- Renderer ------------------------------------------------------------------------------

namespace {

// swatch() draws its outline with exactly this many characters, a corner, six edges and a corner,
// so the two have to change together.
constexpr int swatch_width = 8;
constexpr int gap = 2; // between the swatch and the text

// Terminal columns of UTF-8 text without escapes: one per character.
int columns_of(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters:
    // the three-byte ellipsis gives 1. Escape sequences would be counted as text, which is why a
    // Line carries its width beside its text.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The text cut to `width` columns, ending in an ellipsis where it was cut; 0 is no limit.
std::string fitted(const std::string& text, int width) {
    if (width <= 0 || columns_of(text) <= width) {
        return text;
    }
    std::string cut;
    int columns = 0;
    for (const char c : text) {
        const bool starts = (static_cast<unsigned char>(c) & 0xc0) != 0x80;
        // Only the first byte of a character is counted and can end the loop, so a character is
        // not split. One column is kept for the ellipsis: "abcdef" at width 4 becomes "abc" and
        // the ellipsis, and at width 1 the ellipsis alone.
        if (starts && ++columns > width - 1) {
            break;
        }
        cut += c;
    }
    return cut + "\u2026";
}

} // namespace

Renderer::Renderer(const Options& options) : options_(options) {
    // bar_line() uses this as the upper bound of a std::clamp whose lower bound is 1; a smaller
    // value would make that call undefined.
    options_.bar_width = std::max(1, options_.bar_width);
}

// Tries the layouts of one, two and three lines in turn and takes the first in which both this
// phase and the widest one fit. The third is the last resort and may still be too wide, so each
// line is cut by fitted() at the end. A width of 0 is no limit and gives one line.
std::vector<Renderer::Line> Renderer::heading(const Frame& frame, int width) const {
    const std::string lead = frame.place ? format("cycle %d  ", frame.place->cycle) : "";
    const std::string time = format("t = %.6f s", frame.now_us / 1e6);
    // On one line, or the time beside the cycle and the phase under them, or the phase on two
    // lines (a phase that fits on one keeps it, and the third line is blank).
    auto layout = [&](const PhaseText& phase, std::size_t n) -> std::vector<std::string> {
        switch (n) {
        case 0:
            return {lead + phase.joined() + "  " + time};
        case 1:
            return {lead + time, phase.joined()};
        default:
            if (width <= 0 || columns_of(phase.joined()) <= width) {
                return {lead + time, phase.joined(), ""};
            }
            return {lead + time, phase.main, phase.detail};
        }
    };
    const PhaseText own = phase_text(frame);
    // While the run follows the cycle, the layout is the one its longest phase needs, so that
    // the frame keeps its height from the sweep to the test pattern.
    PhaseText widest = own;
    if (frame.place) {
        Frame all_on = frame;
        // With the three duties at 1, phase_text() gives "test-pattern step i = 7 (red, green,
        // blue on)". The frame's own phase replaces it below if that is longer.
        all_on.place = cycle::Place{frame.place->cycle, false, 7};
        all_on.duty = {1, 1, 1};
        widest = phase_text(all_on);
        if (columns_of(own.joined()) > columns_of(widest.joined())) {
            widest = own;
        }
    }
    auto fits = [&](const std::vector<std::string>& lines) {
        return width <= 0 || std::all_of(lines.begin(), lines.end(), [&](const std::string& l) {
                   return columns_of(l) <= width;
               });
    };
    std::size_t n = 0;
    // At 80 columns the width is 80 - 1 - 8 - 2 = 69. In cycle 1 at 1.234567 s the widest phase
    // needs 9 + 45 + 2 + 14 = 70 on one line, so even a short sweep phase goes to two lines there.
    while (n < 2 && !(fits(layout(own, n)) && fits(layout(widest, n)))) {
        ++n;
    }
    std::vector<Line> lines;
    for (const std::string& text : layout(own, n)) {
        const std::string cut = fitted(text, width);
        lines.push_back({cut, columns_of(cut)});
    }
    return lines;
}

// The label and the value take their columns first, and the bar gets the rest, up to bar_width. At
// width 69 a duty of 0.5 has a label of 6 and a value of 8 columns, leaving 55; a bar_width of 40
// caps that, and 20 blocks and 20 dots are drawn. The number printed is the duty as given, while
// the bar shows it clamped to 0..1.
Renderer::Line Renderer::bar_line(cycle::Colour colour, double duty, int width) const {
    const std::string label = format("%-5s ", std::string(cycle::name(colour)).c_str());
    // A duty far out of range has a long value: cut, so that the line still fits.
    const std::string value =
        fitted(format(" %.5f", duty), width > 0 ? std::max(1, width - columns_of(label) - 1) : 0);
    // The value was cut to leave a column for the bar, so the whole line fits any width from 8 up.
    const int fixed = columns_of(label) + columns_of(value);
    const int cells =
        width > 0 ? std::clamp(width - fixed, 1, options_.bar_width) : options_.bar_width;
    const int filled = static_cast<int>(std::lround(clamped(duty) * cells));
    std::string text = label;
    text += esc::foreground(bar_colours[cycle::index(colour)], options_.palette);
    for (int i = 0; i < filled; ++i) {
        text += "\u2588"; // full block
    }
    text += esc::reset;
    text.append(static_cast<std::size_t>(cells - filled), '.');
    text += value;
    // The width is counted from the visible parts, because the text also holds colour sequences
    // that take no columns.
    return {text, fixed + cells};
}

// Gives one row of the patch, so frame() can set it beside a text line. White has a dimmest
// component above 200 and gets a dark outline; black has a brightest below 64 and gets a light
// one. The top and bottom edges need two different rows, which the heading and the bars together
// provide.
std::string Renderer::swatch(const cycle::Duties& duty, int row, int rows) const {
    const cycle::Rgb colour = cycle::mixed_colour(duty);
    std::string text = esc::background(colour, options_.palette);
    const int brightest = std::max({colour.r, colour.g, colour.b});
    const int dimmest = std::min({colour.r, colour.g, colour.b});
    if (brightest >= 64 && dimmest <= 200) {
        text.append(swatch_width, ' ');
        text += esc::reset;
        return text;
    }
    // Too dark for a dark terminal, or too light for a light one: outlined.
    const cycle::Rgb ink = brightest < 64 ? cycle::Rgb{200, 200, 200} : cycle::Rgb{80, 80, 80};
    text += esc::foreground(ink, options_.palette);
    if (row == 0) {
        text += "\u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2510"; // top corners and edge
    } else if (row == rows - 1) {
        text += "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518";
    } else {
        // Written as !(d > 0) so that NaN counts as off, as it does in clamped(). The word goes on
        // the upper middle row: row 1 of 4, or row 2 of 6. Both strings are six columns wide, to
        // keep the right edge in place.
        const bool off = std::all_of(duty.begin(), duty.end(), [](double d) { return !(d > 0); });
        text += "\u2502";
        text += off && row == (rows - 1) / 2 ? " off  " : "      ";
        text += "\u2502";
    }
    text += esc::reset;
    return text;
}

// Returns the text of one frame and records what the next call needs to draw over it. The caller
// has to write each result in order and put nothing else on the terminal in between, or the cursor
// would move up by the wrong number of rows.
std::string Renderer::frame(const Frame& frame, int columns) {
    if (!colour_at(columns)) {
        // The plain line goes below whatever is on screen, so the cursor is no longer just under
        // the last coloured frame and that frame must not be drawn over.
        shown_.clear();
        return step_line(frame) + "\n";
    }
    // A line as wide as the terminal would leave the cursor in its last column, where some
    // terminals have already wrapped: one column is kept free.
    const int width = columns > 0 ? columns - 1 - swatch_width - gap : 0;
    std::vector<Line> body = heading(frame, width);
    for (const cycle::Colour c : cycle::colours) {
        body.push_back(bar_line(c, frame.duty[cycle::index(c)], width));
    }

    std::string text;
    // Hidden once, at the first coloured frame. The flag also tells finish() and LiveView that
    // there is something to restore.
    if (!cursor_hidden_) {
        text += esc::hide_cursor;
        cursor_hidden_ = true;
    }
    if (!shown_.empty()) {
        // The rows the last frame takes now: a line wider than the terminal has become has
        // been wrapped onto more.
        int rows = 0;
        for (const int w : shown_) {
            // Rounds up: a line of 70 columns on a terminal narrowed to 40 takes (70 + 39) / 40 =
            // 2 rows. With an unknown width each line counts as one row.
            rows += columns > 0 && w > columns ? (w + columns - 1) / columns : 1;
        }
        text += "\r";
        text += esc::cursor_up(rows);
    }
    shown_.clear();
    const int rows = static_cast<int>(body.size());
    for (int row = 0; row < rows; ++row) {
        text += swatch(frame.duty, row, rows);
        text.append(gap, ' ');
        text += body[static_cast<std::size_t>(row)].text;
        // Colours are reset before the rest of the line is cleared, since many terminals fill
        // cleared cells with the current background.
        text += esc::reset;
        text += esc::clear_right;
        text += "\n";
        shown_.push_back(swatch_width + gap + body[static_cast<std::size_t>(row)].width);
    }
    // Removes rows left over when the last frame took more of them than this one.
    text += esc::clear_below;
    return text;
}

// Ends the picture and forgets it, so a second call gives no more than its summary. If no coloured
// frame was drawn, no escape sequence is added, and an empty summary then gives an empty string.
std::string Renderer::finish(std::string_view summary) {
    std::string text;
    if (!summary.empty()) {
        if (cursor_hidden_) {
            text += esc::clear_line;
        }
        text += summary;
        text += "\n";
    }
    if (cursor_hidden_) {
        text += esc::restore;
    }
    cursor_hidden_ = false;
    shown_.clear();
    return text;
}

// ---- Interrupts ----------------------------------------------------------------------------

namespace {

// The descriptor of the live view with a colour frame on screen, or -1.
volatile std::sig_atomic_t drawing_fd = -1;
// Stays set once a signal has been noted, so that the next one ends the process.
volatile std::sig_atomic_t interrupt_seen = 0;
volatile std::sig_atomic_t interrupt_exits = 1;

// Runs in signal context, so it keeps to write() and _exit(), which are allowed there; _exit()
// runs no destructors and flushes no stdio buffers. When the action is not exit, the first signal
// only sets the flag that interrupted() reads, and a second one ends the process even if the host
// has not reacted.
extern "C" void on_interrupt(int /*signal*/) {
    if (interrupt_exits != 0 || interrupt_seen != 0) {
        restore_terminal();
        _exit(interrupted_status);
    }
    // The host ends at the end of the step; its finish() restores the terminal.
    interrupt_seen = 1;
}

} // namespace

// Uses write() rather than stdio, because the signal may have come in the middle of an fwrite to
// the same stream. It resets the colours, shows the cursor and moves to a new line. After a
// complete write drawing_fd is -1, so a further call does nothing.
void restore_terminal() noexcept {
    const int fd = drawing_fd;
    if (fd < 0) {
        return;
    }
    static constexpr char sequence[] = "\x1b[0m\x1b[?25h\n";
    const char* p = sequence;
    // Leaves out the terminating null byte of the array.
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
    // Set before the handler is installed, so that a signal arriving right afterwards already
    // finds the chosen action.
    interrupt_exits = action == InterruptAction::exit ? 1 : 0;
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    // Lets a restartable call such as a write() continue after the handler returns, instead of
    // failing with EINTR.
    act.sa_flags = SA_RESTART;
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGTERM, &act, nullptr);
}

bool interrupted() noexcept {
    return interrupt_seen != 0;
}

// ---- LiveView ------------------------------------------------------------------------------

LiveView::LiveView(std::FILE* out, const Options& options)
    : LiveView(out, options, [out] { return probe_terminal(out); }) {}

// The terminal is asked once here for the style and again by step() for the width. Colour and
// palette are therefore fixed for the life of the view, while a resize takes effect at the next
// frame. style_ is computed by calling terminal_, because the parameter has been moved from by
// then.
LiveView::LiveView(std::FILE* out, const Options& options, std::function<Terminal()> terminal)
    : out_(out), terminal_(std::move(terminal)), style_(style_for(terminal_(), options.colour)),
      renderer_({style_.colour, options.bar_width, style_.palette}) {}

LiveView::~LiveView() {
    finish();
}

void LiveView::step(const Frame& frame) {
    if (finished_) {
        return;
    }
    const std::string text = renderer_.frame(frame, terminal_().columns);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // The cursor is hidden only by a coloured frame, so plain output leaves the handler nothing to
    // restore.
    if (renderer_.cursor_hidden()) {
        drawing_fd = fileno(out_);
    }
}

// Acts once; the destructor calls it too, so the cursor comes back even if the host did not finish
// the view itself.
void LiveView::finish(std::string_view summary) {
    if (finished_) {
        return;
    }
    finished_ = true;
    const bool drawn = renderer_.cursor_hidden();
    const std::string text = renderer_.finish(summary);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    // Cleared only after the restoring text has been flushed, so a signal before that still finds
    // the descriptor. The comparison leaves it alone if it belongs to another view by now.
    if (drawn && drawing_fd == fileno(out_)) {
        drawing_fd = -1;
    }
}

// ---- Pacer ---------------------------------------------------------------------------------

Pacer::Pacer(double speed)
    : Pacer(
          speed, [] { return Clock::now(); },
          [](Clock::time_point t) { std::this_thread::sleep_until(t); }) {}

// The comparison is false for NaN as well, so NaN, zero and negative speeds are all stored as 0.
Pacer::Pacer(double speed, Now now, SleepUntil sleep_until)
    : speed_(speed > 0 ? speed : 0), now_(std::move(now)), sleep_until_(std::move(sleep_until)) {}

// The first call does not wait; it ties the given virtual time to the current wall time. Later due
// times are measured from that origin and not from the previous call, so time spent drawing does
// not add up as drift. At speed 2 with an origin of 1000000 us, virtual time 3000000 us is due one
// second after the first call. A due time already past returns at once.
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

// A null stream turns the line off whatever enabled says. done() is covered as well, since only
// update() sets shown_.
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
    // Updates inside the interval are dropped, so the line can lag behind by up to that long; the
    // first one is drawn at once.
    if (shown_ && t - last_ < interval_) {
        return;
    }
    shown_ = true;
    last_ = t;
    // The old text is erased first because the new one may be shorter, and no newline follows, so
    // the cursor stays on the line.
    std::fprintf(out_, "\r\x1b[2Khalcyra: cycle %d, %.3f s virtual", cycle, now_us / 1e6);
    std::fflush(out_);
}

// Needed before other output to the same terminal, which would otherwise continue on the status
// line. Repeated calls write nothing.
void Progress::done() {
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
    if (options_.progress && !options_.view && !pacer_.paced()) {
        progress_.emplace(stderr); // drawn only when standard error is a terminal
    }
}

// Without a place the frame gets the "as seen" wording. The length is left out, as it is not known
// before end().
Frame Show::frame_for(double start_us, const cycle::Duties& duty) const {
    Frame frame;
    frame.duty = duty;
    frame.start_us = start_us;
    frame.now_us = start_us;
    frame.number = follower_.steps();
    if (follower_.following()) {
        frame.place = follower_.place();
    }
    return frame;
}

// The wait comes first, so that the step appears when it is due. The follower has to be given the
// duties before frame_for() asks it for the place.
bool Show::begin(double start_us, const cycle::Duties& duty) {
    pacer_.wait_until(start_us);
    follower_.begin(duty);
    current_ = frame_for(start_us, duty);
    begun_ = true;
    if (live_ && !live_->draws_at_end(current_)) {
        live_->step(current_);
    }
    return !interrupted();
}

bool Show::end(double wait_us) {
    // An end() without a begin() has no frame to draw or wait for, but the follower and the limits
    // below still take it into account.
    if (begun_) {
        current_.length_us = wait_us;
        current_.now_us = current_.start_us + wait_us;
        pacer_.wait_until(current_.start_us + wait_us);
        // A step without a place was shown without its length. In colour it is drawn again over
        // itself with the length added; as plain text that would print a second line.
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
    if ((options_.max_steps && steps >= *options_.max_steps) ||
        (options_.cycles && steps >= *options_.cycles * cycle::shape.steps())) {
        // Tells a reached limit from an interrupt, as end() returns false for both.
        done_ = true;
        return false;
    }
    return !interrupted();
}

// The progress line is erased before the summary is written, so that the two do not share a line.
// One trailing newline is dropped because the code that prints the summary adds its own.
void Show::finish(std::string_view summary) {
    if (progress_) {
        progress_->done();
    }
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
