// A healthy board's captures, as many analysers would take them: the grid the sweep
// (tools/check/sweep-captures.sh) checks in full, of which the test suite keeps a few rows of
// each kind. Each row is an analyser (its rate, its crystal, where it starts, its probes'
// jitter and ringing); every one must pass, with the board clock it measures the analyser's
// own error the other way.
#pragma once

#include "analyser.h"

#include <string>
#include <vector>

namespace halcyra::test {

struct HealthyRow {
    std::string kind; // "start", "crystal", "rate"; with "+jitter" when the probes jitter and ring
    Analyser analyser;
    std::string describe() const; // "start 8.5 s, 4 MHz, -40 ppm"
};

// Every start each 0.1 s across the cycle at 4 MHz at 0 and ±50 ppm; every crystal error from
// -200 to +200 ppm in steps of 10 at ten starts over the test pattern; 1, 2, 4, 12 and 24 MHz at
// those starts at ±100 ppm; all of it again with a sample of jitter and ringing.
std::vector<HealthyRow> healthy_grid();
// The ten starts over the test pattern (6.5 s to 10.1 s of the first cycle).
std::vector<double> pattern_starts();

// What a healthy capture must get: "" when it does, else why not.
std::string judge(const HealthyRow& row, int status, const std::string& report);

} // namespace halcyra::test
