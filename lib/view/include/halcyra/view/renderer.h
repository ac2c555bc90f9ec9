// The text of the live view, frame by frame.
#pragma once

#include "halcyra/cycle.h"
#include "halcyra/view/escapes.h"
#include "halcyra/view/step.h"

#include <string>
#include <string_view>
#include <vector>

namespace halcyra::view {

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

} // namespace halcyra::view
