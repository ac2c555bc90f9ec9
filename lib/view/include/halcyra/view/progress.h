// The progress line of a long unpaced run.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

namespace halcyra::view {

// A single updating line on a stream (stderr for the hosts) for long unpaced runs:
// "halcyra: cycle 12, 129.600 s virtual". Drawn only when enabled (by default when the
// stream is a terminal), at most every `interval` of wall time; done() clears it.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    explicit Progress(std::FILE* out = stderr);
    Progress(std::FILE* out, bool enabled, std::chrono::milliseconds interval,
             std::function<Clock::time_point()> now);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }
    void update(int cycle, double now_us);
    void done();

private:
    std::FILE* out_;
    bool enabled_;
    std::chrono::milliseconds interval_;
    std::function<Clock::time_point()> now_;
    bool shown_ = false;
    Clock::time_point last_{};
};

} // namespace halcyra::view
