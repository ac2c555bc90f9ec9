#include "halcyra/view/step.h"

#include "halcyra/text.h"
#include "phase_text.h"

namespace halcyra::view {

using text::format;

std::string channels_on(const cycle::Duties& duty) {
    std::string names;
    for (const cycle::Colour c : cycle::colours) {
        if (duty[cycle::index(c)] >= on_threshold) {
            if (!names.empty()) {
                names += ", ";
            }
            names += cycle::name(c);
        }
    }
    return names.empty() ? "all off" : names;
}

PhaseText phase_text(const Frame& frame) {
    if (!frame.place) {
        PhaseText text{format("step %lld as seen", static_cast<long long>(frame.number)), "", ", "};
        if (frame.length_us) {
            text.detail = format("%.6f s", *frame.length_us / 1e6);
        }
        return text;
    }
    const cycle::Place& at = *frame.place;
    if (at.sweep) {
        return {format("sweep step k = %d", at.index),
                format("of 0..%d", cycle::shape.sweep_steps - 1)};
    }
    const std::string on = channels_on(frame.duty);
    return {format("test-pattern step i = %d", at.index),
            on == "all off" ? "(all off)" : "(" + on + " on)"};
}

std::string phase(const Frame& frame) {
    return phase_text(frame).joined();
}

std::string step_line(const Frame& frame) {
    // The phase is padded to the longest the cycle has, "test-pattern step i = 7 (red, green,
    // blue on)", so that the times and duties line up; a step shown as it is lines up with
    // those of cycles 1 to 9.
    const std::string head =
        frame.place ? format("cycle %d  %-46s", frame.place->cycle, phase(frame).c_str())
                    : format("%-55s", phase(frame).c_str());
    return head + format("  t=%10.6f s  red %.5f  green %.5f  blue %.5f", frame.start_us / 1e6,
                         frame.duty[cycle::index(cycle::Colour::red)],
                         frame.duty[cycle::index(cycle::Colour::green)],
                         frame.duty[cycle::index(cycle::Colour::blue)]);
}

} // namespace halcyra::view
