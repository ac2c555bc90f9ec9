/*
 * Writes frames to a stream. step() has the renderer make text for the terminal's width at that
 * moment, then writes and flushes it. A frame that hides the cursor registers the stream's
 * descriptor with drawing_on(), and finish(), which acts once and is also run by the destructor,
 * withdraws it.
 */
#include "halcyra/view/live_view.h"

#include <utility>

#include "drawing.h"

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
    const std::string text = renderer_.frame(frame, terminal_().columns);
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
