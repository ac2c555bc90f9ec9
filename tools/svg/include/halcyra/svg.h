// A picture of one cycle of the LED as a standalone SVG file: the three duties against time
// as step functions (a duty holds for the whole of its wait), a strip of the LED's mixed
// colour under them, the test pattern's steps shaded and numbered, a title and a legend.
// The output depends only on the steps and the options, so it can be compared and tested.
#pragma once

#include "halcyra/trace.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace halcyra::svg {

struct Options {
    std::string title = "halcyra: one cycle of the LED";
    trace::CycleShape shape{}; // which steps are the test pattern
};

// Writes the picture of `cycle` (normally the 72 steps of one cycle, as split_cycles gives
// them; time runs from the first step's start). Throws std::invalid_argument when there are
// no steps or they span no time.
void write_cycle(std::ostream& out, const std::vector<trace::Step>& cycle,
                 const Options& options = {});
std::string cycle_svg(const std::vector<trace::Step>& cycle, const Options& options = {});

// Writes the picture to a file. Returns an empty string, or what went wrong.
std::string write_cycle_file(const std::string& path, const std::vector<trace::Step>& cycle,
                             const Options& options = {});

} // namespace halcyra::svg
