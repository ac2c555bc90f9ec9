// How a step of the LED is shown to a person: shared by the simulated board and the emulator
// so the two can be compared by eye.
#pragma once

#include "halcyra/trace.h"

#include <string>

namespace halcyra::view {

// "sweep step k of 63" or "test pattern step i of 9 (red, green on)".
std::string phase(int step_in_cycle, const trace::CycleShape& shape = {});

// One plain line for a step: cycle, phase, virtual time and the three duties.
std::string step_line(const trace::Step& step, int cycle, int step_in_cycle,
                      const trace::CycleShape& shape = {});

} // namespace halcyra::view
