// A step as the views name it: what a frame shows of it, its phase, its plain line.
#pragma once

#include "halcyra/cycle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halcyra::view {

// A channel counts as on when its duty is at least one half. The test pattern drives the
// channels fully on or fully off, so anything in between shows up in the bars, not here.
inline constexpr double on_threshold = 0.5;

// "red, green" for the channels of the step that are on, "all off" when none is.
std::string channels_on(const cycle::Duties& duty);

// What a frame shows of a step.
struct Frame {
    cycle::Duties duty{};
    double start_us = 0;     // when the step began
    double now_us = 0;       // the virtual time the colour frame shows
    std::int64_t number = 0; // the step's number over the run, from 0
    // Where the step stands in the halcyra cycle, while the run follows it; without, the step
    // is shown as it is.
    std::optional<cycle::Place> place;
    std::optional<double> length_us; // how long the step lasted, once it has ended
};

// "sweep step k = 5 of 0..62" or "test-pattern step i = 3 (red, green on)", naming the
// channels the step's duties have on; for a step shown as it is, "step 71 as seen" and, once
// it has ended, "step 71 as seen, 0.100000 s".
std::string phase(const Frame& frame);

// One plain line for a step: cycle, phase, the time it began and the three duties.
std::string step_line(const Frame& frame);

} // namespace halcyra::view
