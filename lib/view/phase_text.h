// The phase of a step in two parts, for the plain line (step.cpp) and the live view's heading
// (renderer.cpp), which can put them on two lines. Private to the library.
#pragma once

#include "halcyra/view/step.h"

#include <string>

namespace halcyra::view {

// A phase in two parts, so that a narrow heading can put them on two lines.
struct PhaseText {
    std::string main;   // "sweep step k = 5", "test-pattern step i = 3", "step 80 as seen"
    std::string detail; // "of 0..62", "(red, green on)", "0.100000 s" (or nothing)
    const char* joint = " ";
    std::string joined() const { return detail.empty() ? main : main + joint + detail; }
};

PhaseText phase_text(const Frame& frame);

} // namespace halcyra::view
