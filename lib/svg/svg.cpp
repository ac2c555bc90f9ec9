/*
 * Turns a list of LED steps into the text of an SVG picture. The Picture constructor rejects input
 * it cannot scale and fixes the start and the span; write() then emits the parts one after
 * another, later ones painted over earlier ones. Times become horizontal places through x() and
 * duties become heights through y(), so the curves, strip, bands and ticks line up. followed()
 * divides the steps that keep to the cycle from those after a departure, and the bands, names,
 * notes and page height depend on it. The file writer builds on the string writer, which builds on
 * the stream writer.
 */
#include "halcyra/svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace halcyra::svg {

namespace {

// The picture's layout, in SVG user units.
constexpr double page_width = 1000;
// With room for one line of notes under the legend; a second one adds a line.
constexpr double base_page_height = 470;
// Serves both as the distance between the two notes and as the extra page height, so the second
// note always has its room.
constexpr double note_line = 18;
// About how wide a label of 12-unit sans-serif is, per character: to tell whether it fits.
constexpr double label_char_width = 6.7;
constexpr double plot_left = 70;
constexpr double plot_top = 70;
constexpr double plot_width = 880;
constexpr double plot_height = 260;
// SVG's y grows downwards, and each place below is derived from the one above it: plot bottom 330,
// strip 340 to 368, tick labels 384, axis title 404, legend 438. The first note then falls at 458
// on a page 470 high, and a second at 476 on one of 488. A change to the plot's height moves them
// all, but not base_page_height.
constexpr double plot_bottom = plot_top + plot_height;
constexpr double strip_top = plot_bottom + 10;
constexpr double strip_height = 28;
constexpr double strip_bottom = strip_top + strip_height;
constexpr double tick_label_y = strip_bottom + 16;
constexpr double axis_title_y = tick_label_y + 20;
constexpr double legend_y = axis_title_y + 34;

// The curves' colours, chosen to read on white.
constexpr std::array<const char*, 3> curve_colours = {"#d62020", "#1f9a2a", "#2050d8"};
constexpr double curve_width = 2;
// In the test pattern every duty is 0 or 1, and three lines at the same height would show as
// the last one drawn: there each channel's line is drawn this far from its true height (red
// above, blue below), a stroke and a gap apart. The sweep's lines are where their duties are.
constexpr std::array<double, 3> pattern_offsets = {-3, 0, 3};

// A step's outline in the strip: its own colour darkened, the more the lighter it is (white
// to #999999, black stays black), so that a light step shows on the white page and the
// sweep's steps are told apart without the strip turning into a grid.
cycle::Rgb outline_of(cycle::Rgb fill) {
    // The weights add up to 1, so white has luminance 1 and keeps 0.6 of each channel: 255 becomes
    // 153, which is 0x99. Pure green has 0.7152, keeps about 0.714 and goes from 255 to 182.
    const double luminance = (0.2126 * fill.r + 0.7152 * fill.g + 0.0722 * fill.b) / 255;
    const double keep = 1 - 0.4 * luminance;
    auto scaled = [&](int v) { return static_cast<int>(std::lround(v * keep)); };
    return {scaled(fill.r), scaled(fill.g), scaled(fill.b)};
}
// Written as the gradient's id in definitions() and referred to by url(#...) in legend(); the two
// must match or the swatch has no fill.
constexpr const char* legend_gradient_id = "halcyra-led-colours";

// A duty as drawn: limited to 0..1, and a duty the trace could not give (NaN) as 0.
double shown_duty(double duty) {
    // NaN compares false and so takes the 0.0 branch, as a negative duty does. std::min(NaN, 1.0)
    // alone would hand NaN back, and it would end up in the curve's points.
    return duty >= 0 ? std::min(duty, 1.0) : 0.0;
}

// Fixed notation with three decimals gives equal places equal text, which keeps the output
// comparable. A tiny negative such as -0.0001 would otherwise print with a sign.
std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    // "-0.000" and "0.000" are the same place.
    if (std::string_view(text) == "-0.000") {
        return "0.000";
    }
    return text;
}

// Replaces the characters XML reserves, so the result fits element text and quoted attributes
// alike. Apply it once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters other than tab and newline are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                // Bytes from 0x80 up arrive here as well, thanks to the unsigned cast; as negative
                // chars they would fail the comparison, and UTF-8 text would lose its non-ASCII
                // letters.
                out += c;
            }
        }
    }
    return out;
}

// A tick spacing from 1, 2 and 5 times a power of ten that gives at most 12 intervals.
double tick_step(double span_s) {
    // Starts one decade below the span's own, where the span holds 10 to 100 steps, so no finer
    // spacing could pass the limit of 12. For 6.5 s it starts at 0.1, which gives 65 intervals,
    // then 0.2 and 0.5 give 32.5 and 13, and 1 is taken. The span must be above 0 for the
    // logarithm; the constructor sees to that.
    double step = std::pow(10.0, std::floor(std::log10(span_s)) - 1);
    for (;;) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (span_s / (step * m) <= 12) {
                return step * m;
            }
        }
        step *= 10;
    }
}

std::string tick_label(double value, double step) {
    // Just enough decimals to show the step: 0.5 needs 1, 0.05 needs 2. The 1e-9 stops rounding
    // noise in the logarithm of 0.01 from asking for a third.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Works on the caller's steps and options without copying them, so both must outlive it. Once
// constructed, it has at least one step and a positive span, which the drawing methods rely on
// without checking again.
class Picture {
public:
    Picture(const std::vector<cycle::Step>& cycle, const Options& options)
        : cycle_(cycle), options_(options) {
        if (cycle.empty()) {
            throw std::invalid_argument("no steps to draw");
        }
        t0_us_ = cycle.front().start_us;
        const cycle::Step& last = cycle.back();
        // Runs from the first step's start to the end of the last one's wait, so the steps must be
        // in time order.
        span_us_ = last.start_us + last.wait_us - t0_us_;
        // Written as a negation so that a NaN span is refused along with zero and negative ones;
        // x() divides by it.
        if (!(span_us_ > 0)) {
            throw std::invalid_argument("the steps span no time");
        }
    }

    // The order is the painting order: white page, translucent bands and grid, then strip and
    // curves on top. The viewBox equals the page size, so one user unit is one pixel at natural
    // size.
    void write(std::ostream& out) const {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(page_width)
            << "\" height=\"" << num(page_height()) << "\" viewBox=\"0 0 " << num(page_width) << ' '
            << num(page_height()) << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
        // An SVG has no background of its own and would show whatever lies behind it.
        out << "<rect x=\"0\" y=\"0\" width=\"" << num(page_width) << "\" height=\""
            << num(page_height()) << "\" fill=\"#ffffff\"/>\n";
        definitions(out);
        heading(out);
        pattern_band(out);
        y_axis(out);
        x_axis(out);
        strip(out);
        curves(out);
        legend(out);
        out << "</svg>\n";
    }

private:
    // The first step's start lands at 70 and the last step's end at 950; the middle of the span is
    // at 510.
    double x(double time_us) const {
        return plot_left + (time_us - t0_us_) / span_us_ * plot_width;
    }
    // Duty 1 is at the plot's top, 70, duty 0 at its bottom, 330, and 0.25 at 265.
    static double y(double duty) { return plot_bottom - duty * plot_height; }
    double end_us(const cycle::Step& step) const { return step.start_us + step.wait_us; }
    // Steps drawn as the cycle has them: up to the departure, if the run departs.
    int followed() const {
        const auto n = static_cast<int>(cycle_.size());
        // A departure at or past the number of steps counts as none: with 72 steps, departed_at =
        // 80 gives 72, and departs() is false.
        return options_.departed_at ? std::min(n, static_cast<int>(*options_.departed_at)) : n;
    }
    int pattern_first() const { return cycle::shape.sweep_steps; }
    // One past the last pattern step drawn. It lies at or below pattern_first() when the steps end
    // or depart during the sweep, so compare the two, as has_pattern() does, before indexing.
    int pattern_end() const { return std::min(followed(), cycle::shape.steps()); }
    bool departs() const { return followed() < static_cast<int>(cycle_.size()); }
    bool has_pattern() const { return pattern_end() > pattern_first(); }
    double page_height() const {
        // The base height already holds one note; only both notes together need the extra line.
        // Keep this condition in step with the notes in legend().
        return base_page_height + (departs() && has_pattern() ? note_line : 0);
    }
    // A label centred above a band, if it fits over it; else the shorter one, if that fits.
    static void band_label(std::ostream& out, double left, double right, const std::string& text,
                           const std::string& shorter = {}) {
        // Takes the first text whose estimated width fits and writes nothing if neither does.
        // "test pattern" needs about 80 units and "pattern" about 47, so a band 60 wide gets the
        // shorter. Labels go out unescaped and must hold no markup characters.
        for (const std::string& label : {text, shorter}) {
            if (!label.empty() &&
                static_cast<double>(label.size()) * label_char_width <= right - left) {
                out << "<text class=\"band-label\" x=\"" << num((left + right) / 2) << "\" y=\""
                    << num(plot_top - 6) << "\" text-anchor=\"middle\" fill=\"#444444\">" << label
                    << "</text>\n";
                return;
            }
        }
    }
    bool in_pattern(std::size_t s) const {
        return static_cast<int>(s) >= pattern_first() && static_cast<int>(s) < pattern_end();
    }
    // "cycle 1, test-pattern step i = 7", or after a departure "step 71 as seen".
    std::string named(std::size_t s) const {
        // place() is given the index within the drawn steps, so the names count from the first of
        // them.
        if (static_cast<int>(s) < followed()) {
            return cycle::place(static_cast<std::int64_t>(s)).describe();
        }
        return "step " + std::to_string(s) + " as seen";
    }

    // The legend's swatch of the LED's colour: the strip's own colours, step by step, as a
    // gradient with a hard edge at every step's start and end.
    void definitions(std::ostream& out) const {
        out << "<defs>\n<linearGradient id=\"" << legend_gradient_id
            << "\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">\n";
        for (const cycle::Step& step : cycle_) {
            const std::string colour = cycle::hex(cycle::mixed_colour(step.duty));
            // Each step gets two stops of one colour. Where the next step begins at the same
            // offset, the colour changes at once instead of blending: waits of 1 s and 3 s give
            // stops at 0 and 0.250, then 0.250 and 1.
            for (const double at : {step.start_us, end_us(step)}) {
                out << "<stop offset=\"" << num((at - t0_us_) / span_us_) << "\" stop-color=\""
                    << colour << "\"/>\n";
            }
        }
        out << "</linearGradient>\n</defs>\n";
    }

    void heading(std::ostream& out) const {
        char subtitle[160];
        // The subtitle is made of numbers alone and goes out as it is, while the title comes from
        // the caller and is escaped.
        std::snprintf(subtitle, sizeof subtitle, "%zu steps, %.3f s, from t = %.6f s",
                      cycle_.size(), span_us_ / 1e6, t0_us_ / 1e6);
        out << "<text class=\"title\" x=\"" << num(page_width / 2)
            << "\" y=\"26\" text-anchor=\"middle\" font-size=\"18\" font-weight=\"bold\">"
            << escaped(options_.title) << "</text>\n";
        out << "<text class=\"subtitle\" x=\"" << num(page_width / 2)
            << "\" y=\"46\" text-anchor=\"middle\" fill=\"#555555\">" << subtitle << "</text>\n";
    }

    void pattern_band(std::ostream& out) const {
        // Comes before the return below because a run that departs during the sweep has no pattern
        // to draw but still needs its shaded band.
        as_seen_band(out);
        if (pattern_end() <= pattern_first()) {
            return;
        }
        const double left = x(cycle_[pattern_first()].start_us);
        const double right = x(end_us(cycle_[pattern_end() - 1]));
        out << "<g class=\"pattern\">\n";
        out << "<rect class=\"pattern-band\" x=\"" << num(left) << "\" y=\"" << num(plot_top)
            << "\" width=\"" << num(right - left) << "\" height=\"" << num(strip_bottom - plot_top)
            << "\" fill=\"#000000\" fill-opacity=\"0.07\"/>\n";
        band_label(out, left, right, "test pattern", "pattern");
        // s indexes the drawn steps, while the printed number counts from the start of the
        // pattern, so the first one reads 0.
        for (int s = pattern_first(); s < pattern_end(); ++s) {
            const cycle::Step& step = cycle_[s];
            const double middle = (x(step.start_us) + x(end_us(step))) / 2;
            out << "<text class=\"pattern-label\" x=\"" << num(middle) << "\" y=\""
                << num(plot_top + 14) << "\" text-anchor=\"middle\" fill=\"#444444\">"
                << s - pattern_first() << "</text>\n";
        }
        out << "</g>\n";
        if (pattern_first() > 0 && pattern_first() < followed()) {
            const double sweep_right = x(cycle_[pattern_first()].start_us);
            band_label(out, plot_left, sweep_right, "hue sweep", "sweep");
        }
    }

    // The steps from the departure on, drawn as they are: a shaded band, named above it where
    // that fits, and in a note under the legend.
    void as_seen_band(std::ostream& out) const {
        if (!departs()) {
            return;
        }
        // departs() has just shown that followed() is below the number of steps, so the index is
        // valid. A departure at step 0 shades the whole plot.
        const double left = x(cycle_[static_cast<std::size_t>(followed())].start_us);
        const double right = x(end_us(cycle_.back()));
        out << "<g class=\"as-seen\">\n";
        out << "<rect class=\"as-seen-band\" x=\"" << num(left) << "\" y=\"" << num(plot_top)
            << "\" width=\"" << num(right - left) << "\" height=\"" << num(strip_bottom - plot_top)
            << "\" fill=\"#ffcc00\" fill-opacity=\"0.12\"/>\n";
        // With a two-digit step number the long label takes about 288 units; the short one, about
        // 47.
        band_label(out, left, right,
                   "as seen from step " + std::to_string(followed()) + ": not the halcyra cycle",
                   "as seen");
        out << "</g>\n";
    }

    static void y_axis(std::ostream& out) {
        out << "<g class=\"y-axis\" stroke-width=\"1\">\n";
        // Grid lines at 0, 0.25, 0.5, 0.75 and 1, which %g prints without trailing zeros. They
        // start 5 units left of the axis, and the label's baseline is 4 units lower to centre the
        // digits on the line.
        for (int k = 0; k <= 4; ++k) {
            const double duty = k / 4.0;
            char label[16];
            std::snprintf(label, sizeof label, "%g", duty);
            out << "<g class=\"y-tick\"><line x1=\"" << num(plot_left - 5) << "\" y1=\""
                << num(y(duty)) << "\" x2=\"" << num(plot_left + plot_width) << "\" y2=\""
                << num(y(duty)) << "\" stroke=\"#dddddd\"/><text x=\"" << num(plot_left - 8)
                << "\" y=\"" << num(y(duty) + 4) << "\" text-anchor=\"end\">" << label
                << "</text></g>\n";
        }
        // Drawn after the grid so that the black axis covers the grey lines where they cross it.
        out << "<line x1=\"" << num(plot_left) << "\" y1=\"" << num(plot_top) << "\" x2=\""
            << num(plot_left) << "\" y2=\"" << num(plot_bottom) << "\" stroke=\"#000000\"/>\n";
        // Turned about its own anchor, (20, 200), so it stays there; the rotation centre must
        // follow the text if that moves.
        out << "<text x=\"20\" y=\"" << num(plot_top + plot_height / 2)
            << "\" text-anchor=\"middle\" transform=\"rotate(-90 20 "
            << num(plot_top + plot_height / 2) << ")\">duty</text>\n";
        out << "</g>\n";
    }

    void x_axis(std::ostream& out) const {
        const double span_s = span_us_ / 1e6;
        const double step = tick_step(span_s);
        out << "<g class=\"x-axis\" stroke-width=\"1\">\n";
        out << "<line x1=\"" << num(plot_left) << "\" y1=\"" << num(plot_bottom) << "\" x2=\""
            << num(plot_left + plot_width) << "\" y2=\"" << num(plot_bottom)
            << "\" stroke=\"#000000\"/>\n";
        // The 1e-9 keeps the last tick when the quotient comes out a hair under a whole number. A
        // span of 6.5 s with a step of 1 gives 6, so ticks 0 to 6.
        const int ticks = static_cast<int>(std::floor(span_s / step + 1e-9));
        for (int k = 0; k <= ticks; ++k) {
            // Multiplied afresh for each tick, so that rounding errors do not add up along the
            // axis.
            const double t_s = k * step;
            const double at = x(t0_us_ + t_s * 1e6);
            // The line runs from the plot's bottom to 4 units below the strip. The strip is
            // painted later, so the tick shows only in the gap above it and just beneath.
            out << "<g class=\"x-tick\"><line x1=\"" << num(at) << "\" y1=\"" << num(plot_bottom)
                << "\" x2=\"" << num(at) << "\" y2=\"" << num(strip_bottom + 4)
                << "\" stroke=\"#000000\"/><text x=\"" << num(at) << "\" y=\"" << num(tick_label_y)
                << "\" text-anchor=\"middle\">" << tick_label(t_s, step) << "</text></g>\n";
        }
        out << "<text x=\"" << num(plot_left + plot_width / 2) << "\" y=\"" << num(axis_title_y)
            << "\" text-anchor=\"middle\">time in the cycle (s)</text>\n";
        out << "</g>\n";
    }

    void strip(std::ostream& out) const {
        out << "<g class=\"led\">\n";
        for (std::size_t s = 0; s < cycle_.size(); ++s) {
            const cycle::Step& step = cycle_[s];
            const double left = x(step.start_us);
            char tip[200];
            // The time is counted from the first drawn step, as on the axis, not from the start of
            // the run. snprintf cuts a text that would exceed the buffer.
            std::snprintf(tip, sizeof tip, "%s, at %.3f s for %.3f s: %s", named(s).c_str(),
                          (step.start_us - t0_us_) / 1e6, step.wait_us / 1e6,
                          cycle::describe(step.duty).c_str());
            const cycle::Rgb fill = cycle::mixed_colour(step.duty);
            // The width is the difference of two x() results, so a step ends exactly where one
            // starting at that moment begins. The title element is what viewers show as the
            // tooltip.
            out << "<rect class=\"led-step\" x=\"" << num(left) << "\" y=\"" << num(strip_top)
                << "\" width=\"" << num(x(end_us(step)) - left) << "\" height=\""
                << num(strip_height) << "\" fill=\"" << cycle::hex(fill) << "\" stroke=\""
                << cycle::hex(outline_of(fill)) << "\" stroke-width=\"0.75\"><title>" << tip
                << "</title></rect>\n";
        }
        // An outline, so that a white or black step still shows where the strip is.
        out << "<rect x=\"" << num(plot_left) << "\" y=\"" << num(strip_top) << "\" width=\""
            << num(plot_width) << "\" height=\"" << num(strip_height)
            << "\" fill=\"none\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n";
        out << "</g>\n";
    }

    void curves(std::ostream& out) const {
        // One index picks the channel's line colour, its duty and its pattern offset, so those
        // arrays must keep the order of cycle::index().
        for (const cycle::Colour colour : cycle::colours) {
            const std::size_t c = cycle::index(colour);
            out << "<polyline class=\"duty\" data-channel=\"" << cycle::name(colour)
                << "\" fill=\"none\" stroke=\"" << curve_colours[c] << "\" stroke-width=\""
                << num(curve_width)
                << "\" stroke-opacity=\"0.85\" stroke-linejoin=\"round\" "
                   "points=\"";
            bool first = true;
            for (std::size_t s = 0; s < cycle_.size(); ++s) {
                const cycle::Step& step = cycle_[s];
                // Each step adds two points at this one height, and the line to the next step's
                // first point makes the vertical jump. In the pattern, at duty 1, an offset of -3
                // gives 67 and one of 3 gives 73; elsewhere duty 1 is at 70.
                const double level =
                    y(shown_duty(step.duty[c])) + (in_pattern(s) ? pattern_offsets[c] : 0);
                out << (first ? "" : " ") << num(x(step.start_us)) << ',' << num(level) << ' '
                    << num(x(end_us(step))) << ',' << num(level);
                first = false;
            }
            out << "\"/>\n";
        }
    }

    void legend(std::ostream& out) const {
        out << "<g class=\"legend\">\n";
        // Moves right as entries are added: three channels at 70, 190 and 310, the LED swatch at
        // 430 and the pattern swatch at 744.
        double at = plot_left;
        for (const cycle::Colour colour : cycle::colours) {
            out << "<line x1=\"" << num(at) << "\" y1=\"" << num(legend_y - 4) << "\" x2=\""
                << num(at + 24) << "\" y2=\"" << num(legend_y - 4) << "\" stroke=\""
                << curve_colours[cycle::index(colour)] << "\" stroke-width=\"2\"/>\n";
            out << "<text x=\"" << num(at + 30) << "\" y=\"" << num(legend_y) << "\">"
                << cycle::name(colour) << " (" << cycle::wire(colour).board_pin << ")</text>\n";
            at += 120;
        }
        out << "<rect class=\"legend-led\" x=\"" << num(at) << "\" y=\"" << num(legend_y - 10)
            << "\" width=\"48\" height=\"12\" fill=\"url(#" << legend_gradient_id
            << ")\" stroke=\"#999999\" stroke-width=\"0.5\"/>\n";
        out << "<text x=\"" << num(at + 54) << "\" y=\"" << num(legend_y)
            << "\">LED colour (R, G, B = the duties, linear)</text>\n";
        at += 314;
        if (has_pattern()) {
            // the pattern steps drawn, which are fewer than the cycle's when the run departs
            out << "<rect x=\"" << num(at) << "\" y=\"" << num(legend_y - 10)
                << "\" width=\"24\" height=\"12\" fill=\"#000000\" fill-opacity=\"0.07\" "
                   "stroke=\"#999999\"/>\n";
            // A run that departs after four pattern steps reads "i = 0 to 3".
            out << "<text x=\"" << num(at + 30) << "\" y=\"" << num(legend_y)
                << "\">test pattern steps, i = 0 to " << pattern_end() - pattern_first() - 1
                << "</text>\n";
        }
        // Moves down only if the pattern note is written, so a lone departure note takes the first
        // line, as page_height() assumes.
        double note_y = legend_y + 20;
        if (has_pattern()) {
            // The distance is read from pattern_offsets, but "red above, blue below" is fixed text
            // and must be changed by hand if the signs there change.
            out << "<text class=\"pattern-note\" x=\"" << num(plot_left) << "\" y=\"" << num(note_y)
                << "\" fill=\"#555555\">In the test pattern every duty is 0 "
                << "or 1: its lines are drawn " << std::lround(pattern_offsets[2])
                << " units apart, red above, blue below, so that all three show.</text>\n";
            note_y += note_line;
        }
        if (departs()) {
            out << "<text class=\"as-seen-note\" x=\"" << num(plot_left) << "\" y=\"" << num(note_y)
                << "\" fill=\"#555555\">From step " << followed()
                << " on (shaded yellow) the run departs from the halcyra cycle: its steps are "
                   "drawn as they are.</text>\n";
        }
        out << "</g>\n";
    }

    const std::vector<cycle::Step>& cycle_;
    const Options& options_;
    double t0_us_ = 0;
    double span_us_ = 0;
};

} // namespace

// The constructor throws before write() begins, so steps it refuses leave the stream untouched.
void write_cycle(std::ostream& out, const std::vector<cycle::Step>& cycle, const Options& options) {
    Picture(cycle, options).write(out);
}

std::string cycle_svg(const std::vector<cycle::Step>& cycle, const Options& options) {
    std::ostringstream out;
    write_cycle(out, cycle, options);
    return out.str();
}

std::string write_cycle_file(const std::string& path, const std::vector<cycle::Step>& cycle,
                             const Options& options) {
    std::string text;
    try {
        // The whole picture is made before the file is opened, because opening empties an existing
        // file: steps that cannot be drawn leave the old one as it was.
        text = cycle_svg(cycle, options);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // Binary mode keeps line ends as they are, so the file holds the same bytes as cycle_svg() on
    // each platform.
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        return "cannot write " + path;
    }
    out << text;
    // Closing flushes the buffer, and a failure there, such as a full disk, sets the stream's
    // error state; testing before the close would miss it.
    out.close();
    if (!out) {
        return "error writing " + path;
    }
    return {};
}

} // namespace halcyra::svg
