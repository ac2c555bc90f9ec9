// The period grid. PWM1 sets every pin at the start of a period and clears it at the pin's
// match value, so the rising edges of all three pins fall on one grid of the board's period:
// that grid measures the board's clock, and cuts each pin's levels into its periods.
//
// The evidence first: a 20 ms PWM is claimed only from `evidence_edges` rising edges in a row
// on one pin, each one period after the last with no other rising edge of that pin between
// them, and another pin rising with at least half of them (PWM1 starts every pin's pulse at
// once). Ten is more than a foreign signal lines up by chance (each further edge must fall
// within a few samples of its place, a chance of about 1 in 10,000 at 4 MHz), and fewer than
// any 0.2 s of the sweep gives (it pulses every pin but red at k = 0). A 1 kHz square wave
// rises every 20 ms too, but with other rising edges between; a chip select that falls every
// 20 ms falls alone.
//
// Then the fit: every rising edge that falls on the grid (within its window of a boundary)
// joins a least-squares fit of the boundaries' times against their numbers, over the whole
// capture, and the fit predicts the next boundary. The window is a few samples (the
// quantisation, ±1 sample of jitter, the grid's own error) and widens with the periods since
// the last rising edge on the grid by what the fit's slope may be off, so that the test
// pattern's 0.5 s without a rising edge never loses the grid.
//
// Knows the PWM's shape (a pulse starts each period) and its period; leaves steps and the
// cycle to the stages after it.
#pragma once

#include "common.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace halcyra::capture::detail {

inline constexpr int evidence_edges = 10;

// The evidence of a 20 ms PWM: the edges found in a row, one period apart.
struct Lock {
    std::size_t pin = 0;
    bool rising = true; // false: falling edges start the periods (the levels are inverted)
    std::array<double, evidence_edges> times{};
    int together = 0; // of them, those another pin's edge came with
};

class LockSearch {
public:
    // `range`: how far from 20 ms a period may be, as a fraction (0.02: 19.6 to 20.4 ms).
    LockSearch(double sample_s, double range);
    // An edge (in time order): the evidence, once found.
    std::optional<Lock> edge(const Edge& e);
    // The capture's end: the evidence, if the last edges make it.
    std::optional<Lock> end();

private:
    struct Run {
        int count = 0;
        std::array<double, evidence_edges> t{};
        double min_d = 0, max_d = 0;
    };
    std::optional<Lock> judge(); // the run found, once the other pins' edges with it are in
    double lo_, hi_, spread_, together_;
    std::array<std::array<Run, 2>, pin_count> runs_{};                  // [pin][rising]
    std::array<std::array<std::deque<double>, 2>, pin_count> recent_{}; // the latest edges
    std::optional<Lock> found_;
};

// The boundaries' times against their numbers, fitted by least squares as rising edges come.
class Fit {
public:
    explicit Fit(double prior_period) : prior_(prior_period) {}
    void add(std::int64_t n, double t);
    double period() const { return cnn_ > 0 ? cnt_ / cnn_ : prior_; }
    double at(std::int64_t k) const {
        return mean_t_ + period() * (static_cast<double>(k) - mean_n_);
    }
    std::int64_t span() const { return count_ == 0 ? 0 : max_n_ - min_n_; }
    std::uint64_t count() const { return count_; }

private:
    double prior_;
    std::uint64_t count_ = 0;
    double mean_n_ = 0, mean_t_ = 0, cnn_ = 0, cnt_ = 0;
    std::int64_t min_n_ = 0, max_n_ = 0;
};

// One pin through one period of the board.
struct Cell {
    double duty = 0;      // high time over the period; exactly 0 or 1 for a level that held
    bool whole = false;   // its level known all through, from a boundary to the next
    bool unknown = false; // some of it has no known level: a hole
    bool starts_high = false;
    int interior = 0;           // edges inside the period (not at its boundaries)
    int rising = 0;             // of them rising: a pulse rises only at the period's start
    std::array<double, 3> at{}; // the first three
};

struct Row {
    std::int64_t k = 0; // the period's number on the grid
    double start = 0;   // its boundary, as the grid has it
    std::array<Cell, pin_count> cell{};
    bool whole() const;
    bool hole() const; // a pin's level unknown in it
};

class Slicer {
public:
    using Out = std::function<void(const Row&)>;
    Slicer(const Lock& lock, double sample_s, double t_first, Out out);
    // Edges in time order, the pins' levels at the capture's start first.
    void edge(const Edge& e);
    void end(double t);

    // The fit's figures.
    double period() const { return fit_.period(); }
    std::uint64_t rises() const { return rises_; }          // rising edges on the grid
    std::int64_t boundaries() const { return boundaries_; } // boundaries with one or more
    double first_rise() const { return first_rise_; }
    double last_rise() const { return last_rise_; }
    // The widest window a boundary had, and the most periods without a rising edge on the grid.
    double widest_window() const { return widest_; }
    std::int64_t longest_gap() const { return longest_gap_; }

private:
    struct Pin {
        bool level = false, known = false;
        double start = 0, seg = 0, high = 0;
        bool starts_high = false, whole = false, unknown = false;
        int interior = 0, rising = 0;
        std::array<double, 3> at{};
        std::vector<Edge> window; // edges in the next boundary's window
    };
    double boundary(std::int64_t k) const { return fit_.at(k); }
    double window(std::int64_t k) const;
    void apply(Pin& p, const Edge& e);
    void close();
    Cell finish(Pin& p, double end_t, bool cut);

    Fit fit_;
    Lock lock_;
    double base_;
    Out out_;
    std::int64_t k_ = 0; // the period being filled
    std::optional<std::int64_t> last_matched_;
    std::array<Pin, pin_count> pin_{};
    bool first_ = true; // the period being filled began with the capture
    std::uint64_t rises_ = 0;
    std::int64_t boundaries_ = 0;
    double first_rise_ = 0, last_rise_ = 0;
    double widest_ = 0;
    std::int64_t longest_gap_ = 0;
};

} // namespace halcyra::capture::detail
