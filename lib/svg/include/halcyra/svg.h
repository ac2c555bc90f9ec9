// A picture of one cycle of the LED as a standalone SVG file: the three duties against time
// as step functions (a duty holds for the whole of its wait), a strip of the LED's mixed
// colour under them, the test pattern's steps shaded and numbered i = 0 to 8, a title and a
// legend. In the test pattern, where every duty is 0 or 1, the three lines are drawn 3 units
// apart (red above, blue below) so that all show; everywhere else a line is at its duty.
// Every step of the strip is outlined in a darker shade of its colour, so that the white one
// shows on the white page; its tooltip names it as the application does ("cycle 1,
// test-pattern step i = 7", or "step 71 as seen" after a departure). The legend's swatch of
// the LED's colour is the strip's own colours in a small gradient.
// The output depends only on the steps and the options, so it can be compared and tested.
#pragma once

#include "halcyra/cycle.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace halcyra::svg {

struct Options {
    std::string title = "halcyra: one cycle of the LED";
    // The first step (counted from the first drawn) at which the run departs from the halcyra
    // cycle: from there on the steps are drawn as they are, not as sweep or test pattern.
    std::optional<std::size_t> departed_at;
};

// Writes the picture of `cycle` (normally the first 72 steps of a run; time runs from the
// first step's start). Throws std::invalid_argument when there are
// no steps or they span no time.
void write_cycle(std::ostream& out, const std::vector<cycle::Step>& cycle,
                 const Options& options = {});
std::string cycle_svg(const std::vector<cycle::Step>& cycle, const Options& options = {});

// Writes the picture to a file. Returns an empty string, or what went wrong.
std::string write_cycle_file(const std::string& path, const std::vector<cycle::Step>& cycle,
                             const Options& options = {});

} // namespace halcyra::svg
