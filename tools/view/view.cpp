#include "halcyra/view.h"

#include <cstdio>

namespace halcyra::view {

std::string phase(int step_in_cycle, const trace::CycleShape& shape) {
    char text[80];
    if (step_in_cycle < shape.sweep_steps) {
        std::snprintf(text, sizeof text, "sweep step %d of %d", step_in_cycle + 1,
                      shape.sweep_steps);
        return text;
    }
    const int i = step_in_cycle - shape.sweep_steps;
    std::snprintf(text, sizeof text, "test pattern step %d of %d", i + 1, shape.pattern_steps);
    return text;
}

std::string step_line(const trace::Step& step, int cycle, int step_in_cycle,
                      const trace::CycleShape& shape) {
    char text[160];
    std::snprintf(text, sizeof text, "cycle %d  %-27s  t=%10.6f s  red %.5f  green %.5f  blue %.5f",
                  cycle, phase(step_in_cycle, shape).c_str(), step.start_us / 1e6,
                  step.duty[trace::red], step.duty[trace::green], step.duty[trace::blue]);
    return text;
}

} // namespace halcyra::view
