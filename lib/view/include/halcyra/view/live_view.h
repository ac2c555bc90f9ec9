// The live view on a stdio stream.
#pragma once

#include "halcyra/view/renderer.h"
#include "halcyra/view/step.h"
#include "halcyra/view/terminal.h"

#include <cstdio>
#include <functional>
#include <string_view>

namespace halcyra::view {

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

} // namespace halcyra::view
