/*
 * Rewrites one status line in place, adding no newline, so the cursor stays at its end. update()
 * words a run's position and passes it to show(), which appends the share and the estimate, cuts
 * the line to fit and draws it. Both first ask due(), which weighs the start time, the last
 * drawing and whether a line is up. Call done() before writing other text to the same terminal, or
 * that text lands on the line.
 */
#include "halcyra/view/progress.h"

#include <cmath>
#include <utility>

#include <unistd.h>

#include "halcyra/text.h"

namespace halcyra::view {

Progress::Progress(std::FILE* out)
    : Progress(
          out, out != nullptr && isatty(fileno(out)) == 1, std::chrono::milliseconds(200),
          [] { return Clock::now(); }, std::chrono::milliseconds(1000)) {}

// began_ is initialised from enabled_ and now_, so both must stay declared before it.
Progress::Progress(std::FILE* out, bool enabled, std::chrono::milliseconds interval,
                   std::function<Clock::time_point()> now, std::chrono::milliseconds delay)
    : out_(out), enabled_(enabled && out != nullptr), interval_(interval), now_(std::move(now)),
      delay_(delay), began_(enabled_ ? now_() : Clock::time_point{}) {}

Progress::~Progress() {
    done();
}

void Progress::restart() {
    if (enabled_) {
        began_ = now_();
    }
}

std::string Progress::time_left(double done, std::chrono::duration<double> elapsed) {
    // Written as a negation so that a NaN share is refused too; a share of 0 never reaches the
    // division.
    if (!(done > 0.001 && done < 1) || elapsed.count() < 0.5) {
        return {};
    }
    // 10 s spent on a share of 0.2 gives 10 * 0.8 / 0.2 = 40 s.
    const double left = elapsed.count() * (1 - done) / done;
    if (left < 90) {
        return text::format("about %.0f s left", std::max(1.0, std::ceil(left)));
    }
    if (left < 90 * 60) {
        return text::format("about %.0f min left", std::round(left / 60));
    }
    return text::format("about %.0f h left", std::round(left / 3600));
}

bool Progress::due(Clock::time_point t) const {
    // last_ counts only while a line is up, so after done() the next line need not wait out the
    // interval.
    return enabled_ && t - began_ >= delay_ && (!shown_ || t - last_ >= interval_);
}

void Progress::show(std::string_view what, std::optional<double> done) {
    if (!enabled_) {
        return;
    }
    const auto t = now_();
    if (!due(t)) {
        return;
    }
    shown_ = true;
    last_ = t;
    std::string line(what);
    if (done) {
        const std::string left = time_left(*done, t - began_);
        // Rounded down: 0.999 shows as 99 %, not 100.
        line += text::format(", %.0f %%", std::floor(*done * 100));
        if (!left.empty()) {
            line += ", " + left;
        }
    }
    // Kept inside the terminal's width, one column free: a line the terminal wrapped could
    // not be drawn again in place.
    const std::size_t width = text::report_width(out_);
    if (width > 1 && text::columns(line) > width - 1) {
        std::string cut;
        std::size_t n = 0;
        // Only bytes that begin a UTF-8 character are counted, so the cut never splits one: at
        // width 80, the 80th character's first byte ends the loop.
        for (const char c : line) {
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > width - 1) {
                break;
            }
            cut += c;
        }
        line = cut;
    }
    std::fprintf(out_, "\r\x1b[2K%s", line.c_str());
    std::fflush(out_);
}

void Progress::update(std::string_view program, int cycle, double now_us,
                      std::optional<double> done) {
    if (!enabled_ || !due(now_())) {
        return; // nothing to draw: no line made (a run of many short steps allocates nothing)
    }
    show(text::format("%.*s: cycle %s, %.3f s virtual", static_cast<int>(program.size()),
                      program.data(), text::grouped(static_cast<std::uint64_t>(cycle)).c_str(),
                      now_us / 1e6),
         done);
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
