// The progress line of long work: a run without its view, the bench's phases, a long capture.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halcyra::view {

// A single line redrawn in place on a stream (standard error for the programs), saying what
// is being done and, where the share done is known, about how long is left:
// "halcyra-emu: cycle 12, 129.600 s virtual, 15 % of the run, about 40 s left". Drawn only
// when enabled (by default when the stream is a terminal, whose width it keeps to), once
// `delay` has passed since the work began (short work shows none), and at most every
// `interval`; done() clears it.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    explicit Progress(std::FILE* out = stderr);
    Progress(std::FILE* out, bool enabled, std::chrono::milliseconds interval,
             std::function<Clock::time_point()> now,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }
    // The line: `what`, and the time left from the share `done` (0 to 1) of the work, when
    // known.
    void show(std::string_view what, std::optional<double> done = std::nullopt);
    // A run's line: "PROGRAM: cycle N, T s virtual" and the share done, when known.
    void update(std::string_view program, int cycle, double now_us,
                std::optional<double> done = std::nullopt);
    // The work begins again now (the time left is reckoned from here).
    void restart();
    void done();

    // "about 40 s left", "about 3 min left" from the share done after `elapsed`; empty while
    // too little is done to tell.
    static std::string time_left(double done, std::chrono::duration<double> elapsed);

private:
    // Whether a line would be drawn at `t`: enabled, past the delay, and the interval since
    // the last line gone.
    bool due(Clock::time_point t) const;

    std::FILE* out_;
    bool enabled_;
    std::chrono::milliseconds interval_;
    std::function<Clock::time_point()> now_;
    std::chrono::milliseconds delay_;
    Clock::time_point began_;
    bool shown_ = false;
    Clock::time_point last_{};
};

} // namespace halcyra::view
