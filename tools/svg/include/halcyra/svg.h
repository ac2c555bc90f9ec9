// A picture of one cycle of the LED as a standalone SVG file: the three duties against time
// as step functions (a duty holds for the whole of its wait), a strip of the LED's mixed
// colour under them, the test pattern's steps shaded and numbered, a title and a legend.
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
