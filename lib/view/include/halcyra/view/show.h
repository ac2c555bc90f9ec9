// The steps of a run as both programs show them.
#pragma once

#include "halcyra/cycle.h"
#include "halcyra/view/live_view.h"
#include "halcyra/view/pacer.h"
#include "halcyra/view/progress.h"
#include "halcyra/view/step.h"
#include "halcyra/view/terminal.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace halcyra::view {

// What both programs do with the steps of a run: show them (the live view, or a plain line
// per step), pace them, show progress, follow them against the halcyra cycle, and tell when
// the run has done what it was asked. The host calls begin() as a step begins and end() as
// it ends; either returns false when the run is to stop there.
class Show {
public:
    struct Options {
        bool view = false; // the live view, or plain lines
        ColourMode colour = ColourMode::automatic;
        double speed = 0;                      // pace at this many times real time
        std::optional<std::int64_t> cycles;    // stop after this many cycles of 72 steps
        std::optional<std::int64_t> max_steps; // stop after this many steps
        std::optional<double> duration_us;     // the run's virtual time, when it has one
        bool progress = true;                  // a progress line when unpaced without a view
        std::string program = "halcyra";       // what the progress line names
    };
    // The view, the plain lines and the summary go to `out`.
    Show(std::FILE* out, const Options& options);

    bool begin(double start_us, const cycle::Duties& duty);
    bool end(double wait_us);
    // Leaves the last frame and the summary on screen.
    void finish(std::string_view summary);
    // The run begins again from the cycle's first step (the chip was reset under a debugger):
    // the follower starts anew; the bound on steps or cycles counts on over the whole run.
    void restart();

    const cycle::Follower& follower() const { return follower_; }
    // Where the view, the plain lines and the summary go.
    std::FILE* stream() const { return out_; }
    // The pace of the run, which a debugger stops and lets go on.
    Pacer& pacer() { return pacer_; }
    // Why the run stopped, when it was this that stopped it.
    bool done() const { return done_; }

private:
    Frame frame_for(double start_us, const cycle::Duties& duty) const;

    Options options_;
    std::FILE* out_;
    cycle::Follower follower_;
    std::optional<LiveView> live_;
    Pacer pacer_;
    std::optional<Progress> progress_;
    Frame current_;
    bool begun_ = false;
    bool done_ = false;
    std::int64_t steps_before_ = 0; // steps ended before the last restart
};

} // namespace halcyra::view
