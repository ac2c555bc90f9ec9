// Where the capture stands in the cycle, and how its pins may be wired. The steps are followed
// with cycle::Follower, as halcyra-emu --check and the check of a trace follow theirs: from the
// place whose steps the capture shows longest, through holes (the follower realigns after each
// by the time the hole took, and the steps it hid are not seen), to the capture's end.
//
// Another wiring (two probes swapped, or every level inverted) is claimed only on evidence:
// when it follows the cycle through every step of the sweep and of the test pattern and the
// wiring as given does not. The first cycles' steps are kept for that search (a bounded
// number); the capture is then followed as wired, for ever.
//
// Knows the cycle (lib/cycle) and what a step looks like on the pins; leaves how steps are
// found to the segmenter and what is said to the verdict.
#pragma once

#include "segment.h"

#include <bitset>
#include <optional>
#include <string>
#include <vector>

namespace halcyra::capture::detail {

// How the pins may be wired other than as the cycle has them: which colour each shows, and
// whether every level is the opposite.
struct Wiring {
    std::array<std::size_t, pin_count> shows{0, 1, 2}; // pin n shows wiring[shows[n]]'s colour
    bool inverted = false;
    bool permuted() const { return shows != std::array<std::size_t, pin_count>{0, 1, 2}; }
    bool operator==(const Wiring&) const = default;
};

// A hole the follower crossed: the steps it did not see whole.
struct Crossed {
    double from_s = 0, to_s = 0;       // the whole periods before it end, those after it begin
    std::int64_t first = 0, last = -1; // steps not seen whole (last < first: none)
};

// The capture's steps against the cycle, under one wiring from one place.
class Follow {
public:
    Follow(const Wiring& wiring, std::int64_t first_place, double tolerance, unsigned live);
    void step(const Step& s);
    void hole(double from_s, double to_s);

    const cycle::Follower& follower() const { return follower_; }
    const Wiring& wiring() const { return wiring_; }
    std::int64_t first_place() const { return first_place_; }
    bool started() const { return started_; }
    // The capture's first steps, before its first step change, and whether they show the
    // step before the first whole one.
    const std::optional<Step>& leading() const { return leading_; }
    bool leading_matches() const { return leading_matches_; }
    double first_whole_s() const { return first_whole_s_; }
    const Step& first_whole() const { return first_whole_; }
    // How many steps it followed (or all it saw), the partial ones first included.
    std::int64_t score() const;
    // Every step of the cycle seen whole while following: a whole sweep and a whole pattern.
    bool covers_cycle() const { return seen_.all(); }
    // The duties a step shows under this wiring.
    cycle::Duties duties(const Step& s, const cycle::Place& at) const;
    bool shows(const Step& s, const cycle::Place& at) const;

    // For the report.
    std::int64_t whole() const { return whole_; }
    // Steps seen only in part on either side of a hole, and counted as checked.
    std::int64_t in_part() const { return follower_.steps() - follower_.unseen() - whole_; }
    std::int64_t longer() const { return longer_; }
    std::int64_t skewed() const { return skewed_; }
    std::int64_t steady_windows() const { return steady_; }
    std::optional<double> departed_s() const { return departed_s_; }
    // The first step whose length is not the cycle's, while following: its start and text.
    const std::optional<std::pair<double, std::string>>& wrong_length() const {
        return wrong_length_;
    }
    const std::vector<Crossed>& crossed() const { return crossed_; }
    std::int64_t holes() const { return holes_; }

private:
    void feed(const Step& s);
    void realign(const Step& s);

    Wiring wiring_;
    std::int64_t first_place_;
    double tolerance_;
    unsigned live_;
    cycle::Follower follower_;
    bool started_ = false;
    std::optional<Step> leading_, after_hole_;
    bool leading_matches_ = false;
    double first_whole_s_ = 0;
    Step first_whole_;
    bool hole_pending_ = false;
    double hole_from_ = 0, hole_to_ = 0;
    // The last step seen whole: its number and first period.
    std::int64_t last_number_ = 0, last_k_ = 0;
    std::bitset<72> seen_;
    std::int64_t whole_ = 0, longer_ = 0, skewed_ = 0, steady_ = 0;
    std::optional<double> departed_s_;
    std::optional<std::pair<double, std::string>> wrong_length_;
    std::vector<Crossed> crossed_; // the first few
    std::int64_t holes_ = 0;
};

// The steps as they come: kept for the search until enough are seen, then followed as wired.
class Tracker {
public:
    // `live()`: the pins with an edge so far (a pin that never moved is left out of every
    // comparison: it has a finding of its own).
    Tracker(const Wiring& given, double tolerance, std::function<unsigned()> live);
    void step(const Step& s);
    void hole(double from_s, double to_s);
    void end();

    // After end(): the capture as wired, and another wiring that follows the cycle where it
    // does not, if any.
    const Follow* follow() const { return main_ ? &*main_ : nullptr; }
    const std::optional<Follow>& other() const { return other_; }
    // No place of the cycle shows the capture's first whole step.
    bool placeless() const { return placeless_; }

private:
    struct Item {
        bool hole = false;
        Step step;
        double from_s = 0, to_s = 0;
    };
    void search();
    static void replay(Follow& f, const std::vector<Item>& items, bool until_departure);

    Wiring given_;
    double tolerance_;
    std::function<unsigned()> live_;
    std::vector<Item> kept_;
    std::int64_t kept_whole_ = 0;
    std::optional<Follow> main_, other_;
    bool placeless_ = false;
};

} // namespace halcyra::capture::detail
