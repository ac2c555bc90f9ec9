// Checks of a run's steps against the halcyra cycle, and of one run against another (the
// emulated image against the simulated board).
#pragma once

#include "halcyra/cycle.h"

#include <string>
#include <vector>

namespace halcyra::check {

struct Report {
    std::vector<std::string> problems; // empty when everything holds
    int cycles = 0;                    // whole cycles of 72 steps
    double worst_difference = 0;       // largest duty difference found
    // The run followed by cycle::Follower, as halcyra-emu --check and the check of a capture
    // follow theirs: its verdict ("follows the halcyra cycle: ..." or "departs from the
    // halcyra cycle at step ...: ..."), and whether it departs.
    std::string verdict;
    bool departs = false;
    bool ok() const { return problems.empty(); }
    // What a failed check says in its last line: the departure, or else the first problem.
    std::string headline() const;
};

// The run against the halcyra cycle: every step's duties and wait against the cycle's values
// (duties within `tolerance`, waits within half a microsecond), at least one whole cycle, and
// every whole cycle equal to the first. The problems name every step that differs (a bounded
// number of them); the verdict names the first, as the follower does.
Report check_cycles(const std::vector<cycle::Step>& steps, double tolerance);

// Step by step against a reference run, whatever the two do: the same number of steps, waits
// within `wait_tolerance_us`, duties within `tolerance`.
Report compare(const std::vector<cycle::Step>& steps, const std::vector<cycle::Step>& reference,
               double tolerance, double wait_tolerance_us = 1.0);

} // namespace halcyra::check
