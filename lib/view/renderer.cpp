#include "halcyra/view/renderer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "halcyra/text.h"
#include "phase_text.h"

namespace halcyra::view {

namespace {

double clamped(double duty) {
    // NaN counts as off: a duty the trace could not give is not light.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

using text::format;

// The bars' colours: the channels' own hues, light enough to read on a dark background.
constexpr std::array<cycle::Rgb, 3> bar_colours = {cycle::Rgb{255, 64, 64}, cycle::Rgb{64, 224, 64},
                                                   cycle::Rgb{96, 144, 255}};

constexpr int swatch_width = 8;
constexpr int gap = 2; // between the swatch and the text

// Terminal columns of UTF-8 text without escapes: one per character.
int columns_of(std::string_view text) {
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
        if (starts && ++columns > width - 1) {
            break;
        }
        cut += c;
    }
    return cut + "\u2026";
}

} // namespace

Renderer::Renderer(const Options& options) : options_(options) {
    options_.bar_width = std::max(1, options_.bar_width);
}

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

Renderer::Line Renderer::bar_line(cycle::Colour colour, double duty, int width) const {
    const std::string label = format("%-5s ", std::string(cycle::name(colour)).c_str());
    // A duty far out of range has a long value: cut, so that the line still fits.
    const std::string value =
        fitted(format(" %.5f", duty), width > 0 ? std::max(1, width - columns_of(label) - 1) : 0);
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
    return {text, fixed + cells};
}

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
        const bool off = std::all_of(duty.begin(), duty.end(), [](double d) { return !(d > 0); });
        text += "\u2502";
        text += off && row == (rows - 1) / 2 ? " off  " : "      ";
        text += "\u2502";
    }
    text += esc::reset;
    return text;
}

std::string Renderer::frame(const Frame& frame, int columns) {
    if (!colour_at(columns)) {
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
    if (!cursor_hidden_) {
        text += esc::hide_cursor;
        cursor_hidden_ = true;
    }
    if (!shown_.empty()) {
        // The rows the last frame takes now: a line wider than the terminal has become has
        // been wrapped onto more.
        int rows = 0;
        for (const int w : shown_) {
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
        text += esc::reset;
        text += esc::clear_right;
        text += "\n";
        shown_.push_back(swatch_width + gap + body[static_cast<std::size_t>(row)].width);
    }
    text += esc::clear_below;
    return text;
}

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

} // namespace halcyra::view
