// From the grid's periods to the steps of the run. A pin takes a new duty only at a period
// boundary (the firmware latches its writes), so every whole period shows either its step's
// duty or, at a step change, the previous step's. Each pin's run of one duty ends where two
// periods in a row differ from it; a single period off its run and back, or one that shows
// neither the old duty nor the new at a change, is a glitch and is left out of its step's
// duty. Changes on different pins one period apart are one step change: a period boundary fell
// among the step's three writes, and the pins that took it a period later are its skew.
//
// Knows periods and duties, and that steps last several periods; leaves where a step stands
// in the cycle to the alignment after it.
#pragma once

#include "grid.h"

#include <cmath>
#include <deque>
#include <functional>
#include <optional>

namespace halcyra::capture::detail {

struct Step {
    std::int64_t first_k = 0; // its first period
    std::int64_t periods = 0; // from its change to the next; 0 when its end was not seen
    bool begins_seen = false; // it begins with a step change seen (not the capture's start, nor
                              // a hole's end)
    bool ends_seen = false;
    double start_s = 0;                            // its first period's start
    std::array<double, pin_count> value{};         // each pin's duty over the periods that count
    std::array<std::int64_t, pin_count> counted{}; // the periods averaged
    std::array<bool, pin_count> steady{};          // one level all through: exactly 0 or 1
    unsigned skew = 0; // pins that took the step's duty a period after the others
};

// A period whose duty does not belong to its run.
struct DutyGlitch {
    std::size_t pin = 0;
    std::int64_t k = 0;
    double start_s = 0;
    double duty = 0, run = 0;
};

class Segmenter {
public:
    struct Out {
        std::function<void(const Step&)> step;
        std::function<void(const DutyGlitch&)> glitch;
    };
    // `threshold`: how far two periods of one duty may differ as measured.
    Segmenter(double threshold, Out out);
    // The rows in order; `glitched` has the pins whose period the grid's edges already call a
    // glitch (edges that are not a pulse's), left out of their steps.
    void row(const Row& r, unsigned glitched);
    void end();

private:
    struct Entry {
        Row row;
        unsigned glitched = 0; // left out of its step
        unsigned edge_glitched = 0;
        unsigned change = 0; // pins whose run changes here
        bool decided = false;
    };
    struct Run {
        double value = 0;
        std::int64_t count = 0;
    };
    struct Open {
        Step step;
        std::array<double, pin_count> sum{};
    };
    bool same(double a, double b) const { return std::fabs(a - b) <= threshold_; }
    void decide(std::size_t i);
    void assemble(std::size_t i);
    void stretch_ends();
    void emit(bool ends_seen, std::int64_t end_k);

    double threshold_;
    Out out_;
    std::deque<Entry> rows_;
    std::size_t decided_ = 0, assembled_ = 0; // of rows_, from the front
    std::array<std::optional<Run>, pin_count> run_{};
    std::optional<Open> open_;
};

} // namespace halcyra::capture::detail
