#include "halcyra/view/live_view.h"

#include <algorithm>
#include <utility>

#include "drawing.h"
#include "halcyra/text.h"

namespace halcyra::view {

LiveView::LiveView(std::FILE* out, const Options& options)
    : LiveView(out, options, [out] { return probe_terminal(out); }) {}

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
    const Terminal terminal = terminal_();
    std::string text = renderer_.frame(frame, terminal.columns);
    if (!renderer_.colour_at(terminal.columns) && terminal.is_terminal) {
        // A plain line on a terminal too narrow for the colour frame is folded to its width, at
        // a word, as a report is; in a pipe it stays whole.
        text = text::wrap(text, static_cast<std::size_t>(std::max(terminal.columns, 0)));
    }
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    if (renderer_.cursor_hidden()) {
        drawing_on(fileno(out_));
    }
}

void LiveView::finish(std::string_view summary) {
    if (finished_) {
        return;
    }
    finished_ = true;
    // Read first, because renderer_.finish() clears the flag.
    const bool drawn = renderer_.cursor_hidden();
    const std::string text = renderer_.finish(summary);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    if (drawn) {
        drawing_off(fileno(out_));
    }
}

} // namespace halcyra::view
