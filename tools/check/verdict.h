// The verdict and its report: what each pin did (the findings that need no grid), the
// problems found and their order, and the lines that say what was measured. A FAILED line gives
// the most basic problem first: nothing captured on a pin, then no 20 ms PWM, then the clock,
// then the wiring, then the first departure from the cycle (a step's duties or length, a
// glitch), earliest first. Every claim names its evidence; where the evidence is thin, the
// report says what it found.
//
// Knows the words; the measuring is the stages' (grid, segment, wiring).
#pragma once

#include "edges.h"
#include "halcyra/capture.h"
#include "wiring.h"

#include <optional>
#include <string>
#include <vector>

namespace halcyra::capture::detail {

// The kinds of problem, as headlines() lists them (the refusals come first there).
enum class Finding : std::size_t {
    never_toggles = 4,
    stuck,
    no_pwm,
    clock,
    swapped,
    inverted,
    not_inverted,
    departure,
    placeless,
    glitch,
    no_whole_step,
    detail, // listed, never the headline
};

class Problems {
public:
    void add(Finding kind, double at_s, std::string text);
    // The FAILED line's problem.
    std::optional<std::pair<Finding, std::string>> headline() const;
    // In the order of the FAILED line, a bounded number, and how many more.
    std::vector<std::string> listed() const;
    bool empty() const { return count_ == 0; }

private:
    struct Problem {
        Finding kind;
        double at_s;
        std::string text;
    };
    static int rank(Finding kind);
    bool before(const Problem& a, const Problem& b) const;
    static constexpr std::size_t kept_per_rank = 20;
    std::vector<Problem> kept_;
    std::size_t count_ = 0;
};

// One pin as it went, whatever the grid: its edges, its rising edges' spacing, its longest
// stretch at one level. Bounded however long the capture.
struct PinStats {
    std::uint64_t edges = 0, rises = 0;
    bool known = false, level = false;
    double since = 0; // the last edge, or the level's first being known
    double longest = 0, longest_from = 0;
    bool longest_level = false, longest_to_end = false;
    // Rising edges: the last, the spacing's extremes, and the longest run of equal spacings.
    double last_rise = 0, min_gap = 0, max_gap = 0;
    std::uint64_t run = 0, best_run = 0;
    double run_gap = 0, best_gap = 0;
    void edge(const Edge& e, double sample_s);
    void end(double t);
};

// What the stages found, for the report.
struct Facts {
    std::string path;
    Header header;
    Options options;
    double sample_s = 0;
    std::array<std::string, pin_count> channels; // as the file names them
    double t_first = 0, t_end = 0;
    std::string cut;
    std::array<PinStats, pin_count> pins{};
    std::uint64_t merged = 0;
    double allowance = 0; // a step's duty from the cycle's
    // The grid, once found.
    double search_range = 0;
    std::optional<Lock> lock;
    double period = 0;
    std::uint64_t rises = 0;
    std::int64_t boundaries = 0;
    double first_rise = 0, last_rise = 0;
    std::int64_t whole_periods = 0, glitches = 0;
    std::int64_t longest_gap = 0;
    double widest_window = 0;
    // Holes: how many, how long in all.
    std::int64_t holes = 0;
    double hole_s = 0;
    // The steps against the cycle.
    const Follow* follow = nullptr;
    const Follow* other = nullptr;
    bool placeless = false;
};

// The pins' own findings (a pin that never toggles, or stops), into `problems`.
void pin_findings(const Facts& facts, Problems& problems);
// The report: its lines, the grid's and the steps' findings into `problems`, the verdict.
Result report(const Facts& facts, Problems& problems);

} // namespace halcyra::capture::detail
