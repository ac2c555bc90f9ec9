// From the levels a reader reports to each pin's edges, as a probe and an analyser make them:
// an edge may ring, and the transitions within 3 samples after it that leave the level where
// the edge put it are counted as that one edge. Transitions that leave the level where it was
// before the edge are no ringing: the edge was a short pulse (a notch a few samples long before
// a period's start, or a glitch), and the first of them is an edge of its own, which may ring
// in turn. Knows samples and levels; nothing of periods or of the cycle.
#pragma once

#include "common.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace halcyra::capture::detail {

class Edges {
public:
    using Out = std::function<void(const Edge&)>;
    // `sample_s`: the capture's sample period. Edges go to `out` in time order.
    Edges(double sample_s, Out out);

    // Pin `pin` changes at `t`: to `level` where `known`, or to no level known.
    void change(double t, std::size_t pin, bool level, bool known);
    // Time has reached `t` (every change before it has come): what is settled goes out.
    void advance(double t);
    // The capture ends: everything goes out.
    void end();

    // Transitions counted as ringing, on all pins.
    std::uint64_t merged() const { return merged_; }

private:
    struct Transition {
        double t;
        bool level; // after it
    };
    struct Pin {
        bool level = false, known = false, seen = false;
        // An edge whose ringing window is still open, and the transitions after it.
        std::vector<Transition> pending;
    };
    // Settles the pin's edges whose window closed before `now` (all of them: infinity).
    void settle(std::size_t pin, double now);
    void release(double before);

    double ring_s_;
    Out out_;
    std::array<Pin, pin_count> pin_{};
    std::vector<Edge> ready_; // resolved, in time order, waiting until no open group precedes
    std::uint64_t merged_ = 0;
};

} // namespace halcyra::capture::detail
