/*
 * Keeps a status line on a stream, redrawn in place and erased by done(), which the destructor
 * also calls.
 */
#include "halcyra/view/progress.h"

#include <utility>

#include <unistd.h>

namespace halcyra::view {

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
    // The first update after construction or done() is drawn at once; later ones inside the
    // interval are dropped, not queued.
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
    // No newline was written, so erasing the line leaves no trace.
    std::fputs("\r\x1b[2K", out_);
    std::fflush(out_);
}

} // namespace halcyra::view
