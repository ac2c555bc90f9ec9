// Checks of a trace against what the application must show, and of one trace against
// another (the emulated image against the simulated board).
#pragma once

#include "halcyra/trace.h"

#include <string>
#include <vector>

namespace halcyra::check {

struct Report {
    std::vector<std::string> problems; // empty when everything holds
    int cycles = 0;
    double worst_difference = 0; // largest duty difference against the reference
    bool ok() const { return problems.empty(); }
};

// The trace's own shape: whole cycles of 63 sweep steps then 9 pattern steps with their
// waits, sweep duties adding up to 1.5 and inside 0 to 1, pattern steps fully on or off by
// the bits of the step, and every cycle equal to the first. `tolerance` is what a duty may
// be off (the PWM resolution).
Report check_cycles(const std::vector<trace::Step>& steps, double tolerance);

// Step by step against a reference: the same number of whole cycles, waits within
// `wait_tolerance_us`, duties within `tolerance`.
Report compare(const std::vector<trace::Step>& steps, const std::vector<trace::Step>& reference,
               double tolerance, double wait_tolerance_us = 1.0);

} // namespace halcyra::check
