/*
 * Matches the steps measured on the pins against the cycle, trying each place to start from and,
 * if need be, the other wirings. A Tracker keeps steps and holes as they come until it has enough
 * or end() is called; search() then replays them through trial Follows and picks the best place
 * for the given wiring. A final Follow takes the kept items again and everything after them.
 * Inside a Follow, step() and hole() set partial steps aside, realign() finds the place again
 * after a hole, and feed() hands duties and length to the cycle's follower.
 */
#include "wiring.h"

#include "halcyra/text.h"

#include <algorithm>
#include <cmath>

namespace halcyra::capture::detail {

namespace {

using text::format;

constexpr std::int64_t per_cycle = cycle::shape.steps();
// The steps kept for the search: four cycles, enough to hold a whole one however the capture
// starts, and a bounded number however long it runs.
constexpr std::int64_t search_steps = 4 * per_cycle;
// And however many holes cut them into pieces, no more than this many pieces.
constexpr std::size_t kept_limit = 16 * search_steps;

// A pin goes through two tables: shows gives a row of cycle::wiring, and the row its colour. With
// shows {1, 0, 2}, pin 0 takes the colour of row 1.
std::size_t colour_index(const Wiring& w, std::size_t pin) {
    return cycle::index(cycle::wiring[w.shows[pin]].colour);
}

} // namespace

// ---- One wiring, one place ----------------------------------------------------------------

Follow::Follow(const Wiring& wiring, std::int64_t first_place, double tolerance, unsigned live)
    : wiring_(wiring), first_place_(first_place), tolerance_(tolerance), live_(live),
      follower_(cycle::Follower::Options{tolerance, first_place, true}) {}

cycle::Duties Follow::duties(const Step& s, const cycle::Place& at) const {
    const cycle::Expected want = cycle::expected(at);
    cycle::Duties d = want.duty; // a pin that never moved, or a step it has no period of: as
                                 // the cycle has it, no evidence either way
    for (std::size_t n = 0; n < pin_count; ++n) {
        // A pin counts only if it is live and had a period measured in this step. Inversion is
        // undone here, so a measured 0.3 becomes 0.7 before it is compared.
        if (((live_ >> n) & 1u) && s.counted[n] > 0) {
            const double v = s.value[n];
            d[colour_index(wiring_, n)] = wiring_.inverted ? 1 - v : v;
        }
    }
    return d;
}

bool Follow::shows(const Step& s, const cycle::Place& at) const {
    const cycle::Duties d = duties(s, at);
    const cycle::Duties want = cycle::expected(at).duty;
    for (const cycle::Colour c : cycle::colours) {
        const double x = d[cycle::index(c)], e = want[cycle::index(c)];
        // A steady colour must be exactly 0 or 1, whatever the tolerance; an unmeasured pin passes
        // because duties() copied the wanted value.
        const bool ok = (e == 0 || e == 1) ? x == e : std::fabs(x - e) <= tolerance_;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A departure at step 5 scores 5, or 6 when the leading piece matches too, which can decide
// between places that departed equally late.
std::int64_t Follow::score() const {
    const auto followed = follower_.departed_at().value_or(follower_.steps());
    return followed + (leading_matches_ ? 1 : 0);
}

void Follow::step(const Step& s) {
    if (!started_) {
        if (!s.begins_seen) {
            leading_ = s; // the capture's start, or a hole's end before any whole step
            return;
        }
        started_ = true;
        first_whole_s_ = s.start_s;
        first_whole_ = s;
        hole_pending_ = false;
        // Adding a whole cycle keeps the number from going negative: from place 0, the step before
        // is the cycle's last.
        leading_matches_ = leading_ && shows(*leading_, cycle::place(first_place_ - 1 + per_cycle));
        feed(s);
        return;
    }
    if (!s.begins_seen) {
        // A piece whose start was hidden can't be placed yet; realign() checks it once a step with
        // a visible start gives the place.
        after_hole_ = s;
        return;
    }
    if (hole_pending_) {
        realign(s);
    }
    feed(s);
}

void Follow::hole(double from_s, double to_s) {
    ++holes_;
    if (!started_) {
        leading_.reset(); // what came before the hole says nothing of the place after it
        return;
    }
    // Holes with no step beginning between them are merged: the first start and the latest end
    // stay, and a piece caught between them is dropped.
    if (!hole_pending_) {
        hole_from_ = from_s;
    }
    hole_to_ = to_s;
    hole_pending_ = true;
    after_hole_.reset();
}

void Follow::realign(const Step& s) {
    // The step after the hole by its time: from the last step seen whole, the cycle's lengths
    // in periods, to the period this one begins at; then the one of it and its neighbours
    // whose duties it shows.
    cycle::Follower& f = follower_;
    const std::int64_t earliest = f.steps() + 1; // after the step begun before the hole
    std::int64_t number = last_number_;
    std::int64_t k = last_k_;
    const auto length = [this](std::int64_t n) {
        return cycle::periods(cycle::place(first_place_ + n));
    };
    // Past every step whose middle lies before this one's start.
    while (number < earliest || k + length(number) / 2 < s.first_k) {
        k += length(number);
        ++number;
    }
    std::int64_t best = number;
    // The guess from time is tried first, then its neighbours. If none shows the duties, the guess
    // stands and feed() checks the step there.
    for (const std::int64_t q : {number, number - 1, number + 1}) {
        if (q >= earliest && shows(s, cycle::place(first_place_ + q))) {
            best = q;
            break;
        }
    }
    // The count must be read before skip_to() moves it. With 7 steps counted and best at 10, steps
    // 7 to 9 are noted as not seen whole.
    Crossed c{hole_from_, hole_to_, f.steps(), best - 1};
    f.skip_to(best - 1);
    // The piece after the hole is the tail of the step before best, so it is checked at best - 1,
    // provided some pin had a period measured in it.
    if (after_hole_ && std::any_of(after_hole_->counted.begin(), after_hole_->counted.end(),
                                   [](std::int64_t n) { return n > 0; })) {
        const bool was = f.following();
        f.begin(duties(*after_hole_, f.place()));
        if (was && !f.following()) {
            departed_s_ = after_hole_->start_s;
        }
    }
    f.skip_to(best);
    after_hole_.reset();
    hole_pending_ = false;
    if (crossed_.size() < 8) {
        crossed_.push_back(c);
    }
}

void Follow::feed(const Step& s) {
    cycle::Follower& f = follower_;
    const cycle::Place at = f.place();
    // Taken before begin() and end(), so that a departure is timed at the step that causes it and
    // not at a later one.
    const bool following = f.following();
    const std::int64_t number = f.steps();
    f.begin(duties(s, at));
    if (f.following()) {
        const cycle::Duties want = cycle::expected(at).duty;
        for (std::size_t n = 0; n < pin_count; ++n) {
            const double e = want[colour_index(wiring_, n)];
            steady_ += (e == 0 || e == 1) ? 1 : 0;
        }
    }
    if (!s.ends_seen) {
        if (following && !f.following()) {
            departed_s_ = s.start_s;
        }
        return; // cut short: its duties are checked, not its length
    }
    const std::int64_t want = cycle::periods(at);
    double wait_us = static_cast<double>(s.periods) * cycle::pwm_period_us;
    // Where the cycle has 5 periods, 5 or 6 are accepted and the follower gets the cycle's own
    // wait; 4 or 7 give it the measured time.
    if (s.periods == want || s.periods == want + 1) {
        longer_ += s.periods == want ? 0 : 1;
        wait_us = cycle::expected(at).wait_us;
    } else if (following && f.following() && !wrong_length_) {
        wrong_length_.emplace(
            s.start_s,
            format("step %lld (%s) lasts %lld ms (%lld periods) where the cycle has %u ms (%lld "
                   "periods, or one more where a period boundary falls among its writes)",
                   static_cast<long long>(number), at.describe().c_str(),
                   static_cast<long long>(s.periods * cycle::pwm_period_us / 1000),
                   static_cast<long long>(s.periods), cycle::expected(at).wait_us / 1000,
                   static_cast<long long>(want)));
    }
    skewed_ += s.skew != 0 ? 1 : 0;
    f.end(wait_us);
    ++whole_;
    if (following && !f.following()) {
        departed_s_ = s.start_s;
    }
    if (f.following()) {
        // Numbers wrap into places of the cycle. As seen_ has 72 bits, covers_cycle() needs a
        // cycle of exactly that many steps: fewer would never fill it, and more would make set()
        // throw.
        seen_.set(static_cast<std::size_t>((first_place_ + number) % per_cycle));
    }
    last_number_ = number;
    last_k_ = s.first_k;
}

// ---- The search ---------------------------------------------------------------------------

Tracker::Tracker(const Wiring& given, double tolerance, std::function<unsigned()> live)
    : given_(given), tolerance_(tolerance), live_(std::move(live)) {}

void Tracker::replay(Follow& f, const std::vector<Item>& items, bool until_departure) {
    for (const Item& i : items) {
        if (until_departure && !f.follower().following()) {
            return;
        }
        if (i.hole) {
            f.hole(i.from_s, i.to_s);
        } else {
            f.step(i.step);
        }
    }
}

void Tracker::step(const Step& s) {
    if (main_) {
        main_->step(s);
        return;
    }
    kept_.push_back({false, s, 0, 0});
    kept_whole_ += s.begins_seen && s.ends_seen ? 1 : 0;
    // Only steps with both ends seen count towards the first limit; the second bounds memory when
    // holes and pieces leave few whole ones.
    if (kept_whole_ >= search_steps || kept_.size() >= kept_limit) {
        search();
    }
}

void Tracker::hole(double from_s, double to_s) {
    if (main_) {
        main_->hole(from_s, to_s);
        return;
    }
    kept_.push_back({true, {}, from_s, to_s});
    if (kept_.size() >= kept_limit) {
        search();
    }
}

void Tracker::end() {
    // A capture too short to reach either limit is searched here with what it has.
    if (!main_) {
        search();
    }
}

void Tracker::search() {
    // Read once, so a pin that first moves after the search stays out of main_'s comparisons.
    const unsigned live = live_();
    const auto best_of = [&](const Wiring& w) {
        std::optional<Follow> best;
        for (std::int64_t p = 0; p < per_cycle; ++p) {
            Follow f(w, p, tolerance_, live);
            replay(f, kept_, true);
            // On equal scores a place that covered the cycle wins; otherwise the lowest place
            // stays.
            if (!best || f.score() > best->score() ||
                (f.score() == best->score() && f.covers_cycle() && !best->covers_cycle())) {
                best.emplace(std::move(f));
            }
        }
        return *best;
    };
    const Follow as_wired = best_of(given_);
    placeless_ = as_wired.started() && as_wired.score() == 0;
    if (!as_wired.covers_cycle()) {
        // next_permutation() visits every order only from a sorted start. Three pins give 6
        // orders, and two polarities make 12 wirings, of which the given one is skipped.
        std::array<std::size_t, pin_count> shows{0, 1, 2};
        do {
            for (const bool inverted : {false, true}) {
                const Wiring w{shows, inverted != given_.inverted};
                if (w == given_) {
                    continue;
                }
                const Follow f = best_of(w);
                if (f.covers_cycle() && (!other_ || f.score() > other_->score())) {
                    other_.emplace(f);
                }
            }
        } while (std::next_permutation(shows.begin(), shows.end()));
    }
    // Built afresh because a trial stops at its first departure, while main_ must take in the
    // items after it as well.
    main_.emplace(given_, as_wired.first_place(), tolerance_, live);
    replay(*main_, kept_, false);
    kept_.clear();
    kept_.shrink_to_fit();
}

} // namespace halcyra::capture::detail
