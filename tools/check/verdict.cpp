/*
 * Turns what was measured of a capture into ranked problems, the lines of a report and one
 * verdict. A pin's edges go through PinStats::edge() in time order, its starting state first, and
 * PinStats::end() closes the last stretch; pin_findings() then holds the longest stretch to what
 * the cycle allows. report() adds its findings to the caller's Problems, which sorts and caps
 * them, and returns early when there is no period or no whole step to judge by. Its verdict lambda
 * reads the ranked list, so it has to run after the findings it is to show have been added.
 */
#include "verdict.h"

#include "halcyra/text.h"

#include <algorithm>
#include <cmath>

namespace halcyra::capture {

// The phrases for the findings worded in this file stand verbatim in their problem texts, so a
// change to either has to be made in both. A phrase need not be unique: the never_toggles text
// also contains "stuck".
const std::vector<Headline>& headlines() {
    static const std::vector<Headline> list = {
        {"rate", true, "halcyra-check needs at least"},
        {"channels", true, "not p22, p23 and p24"},
        {"two_named", true, "two channels are named"},
        {"nothing", true, "nothing was captured"},
        {"never_toggles", false, "never toggles"},
        {"stuck", false, "stuck"},
        {"no_pwm", false, "no 20 ms PWM on"},
        {"clock", false, "the board's clock is"},
        {"swapped", false, "look swapped"},
        {"inverted", false, "look inverted"},
        {"not_inverted", false, "look not inverted"},
        {"departure", false, "departs from the halcyra cycle"},
        {"placeless", false, "which no step of the halcyra cycle has"},
        {"glitch", false, "a glitch at"},
        {"no_whole_step", false, "no whole step"},
    };
    return list;
}

namespace detail {

namespace {

using text::format;
using text::grouped;

const double nominal_s = cycle::pwm_period_s;

// Relies on describe() putting a part and ", " ahead of the step; what is returned is all that
// follows the first such comma.
std::string place_text(std::int64_t place) {
    const std::string p = cycle::place(place).describe();
    return p.substr(p.find(", ") + 2); // "sweep step k = 5"
}

// The longest the cycle holds a pin at one level, in microseconds: its longest run of steps
// with the same duty of 0 or 1 (the test pattern's steady windows), round the cycle's end.
double longest_steady_us(cycle::Colour c) {
    double longest = 0, run = 0;
    // No duty is -1, so the first step starts a run of its own.
    double last = -1;
    // Two rounds of the cycle, so that a run lying across its end is added up whole in the second.
    for (int n = 0; n < 2 * cycle::shape.steps(); ++n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        const double d = e.duty[cycle::index(c)];
        if ((d == 0 || d == 1) && d == last) {
            // Steady steps at the same level add up: waits of 100 and 200 us, both at duty 1, make
            // a run of 300. A following step at duty 0 starts again from its own wait, and one at
            // any duty between sets the run to 0.
            run += e.wait_us;
        } else {
            run = (d == 0 || d == 1) ? e.wait_us : 0;
        }
        last = d;
        longest = std::max(longest, run);
    }
    return longest;
}

// How long a pin may go without an edge before it counts as stuck: the cycle's longest steady
// window on any pin and its longest step besides (a pin wired to another's place holds that
// one's windows; an edited application may join a window to the next step), and a period at
// each end for the writes' drift.
double stuck_after_s() {
    double longest = 0, step = 0;
    for (const cycle::Colour c : cycle::colours) {
        longest = std::max(longest, longest_steady_us(c));
    }
    for (int n = 0; n < cycle::shape.steps(); ++n) {
        step = std::max<double>(step, cycle::expected(cycle::place(n)).wait_us);
    }
    // The waits are in microseconds and the result in seconds: a longest window of 500000 us and a
    // longest step of 200000 us, with two periods of 20 ms, would allow 0.74 s.
    return (longest + step) * 1e-6 + 2 * nominal_s;
}

std::string ppm_text(double period) {
    // A period shorter than nominal is a fast clock and comes out positive: 19.999 ms against 20
    // ms is +50 ppm.
    const double p = std::round((nominal_s / period - 1) * 1e6);
    // Comparing with 0 also catches the negative zero that rounding a tiny negative offset gives,
    // which would otherwise print as "-0 ppm".
    return p == 0 ? std::string("0 ppm") : format("%+.0f ppm", p);
}

std::string allowed_ppm(const Options& o) {
    return o.ppm_text.empty() ? format("%.15g", o.ppm) : o.ppm_text;
}

// "p22 toggles with a period of 6.9 ms": what a pin shows, for a capture with no 20 ms PWM.
std::string found_on(std::size_t pin, const PinStats& p) {
    const std::string name(cycle::wiring[pin].board_pin);
    if (p.edges == 0) {
        return name + " never toggles";
    }
    if (p.rises == 0) {
        return name + format(" changes %s and never rises", p.edges == 1 ? "once" : "but");
    }
    if (p.rises == 1) {
        return name + " rises once";
    }
    // best_run counts gaps, one fewer than the rises around them. The run must also be at least
    // half as long as the pin's count of rises: of 100 rises, a run of 50 gaps can name a period
    // and one of 49 cannot, and the spread of the gaps is given instead.
    if (p.best_run + 1 >= static_cast<std::uint64_t>(evidence_edges) && 2 * p.best_run >= p.rises) {
        return name + " toggles with a period of " + describe_time(p.best_gap);
    }
    // At least two rises are certain here, so both gaps have been set.
    return name + " rises " + grouped(p.rises) + " times, " + describe_time(p.min_gap) + " to " +
           describe_time(p.max_gap) + " apart";
}

} // namespace

// ---- Problems -----------------------------------------------------------------------------

int Problems::rank(Finding kind) {
    // The lower the rank, the nearer the front of the list, and so the likelier the headline. The
    // cap on kept problems is counted per rank too, so moving a kind to another rank changes what
    // it competes with for room.
    switch (kind) {
    case Finding::never_toggles:
    case Finding::stuck:
        return 0; // nothing captured (on a pin, or from a time on)
    case Finding::no_pwm:
        return 1;
    case Finding::clock:
        return 2;
    case Finding::swapped:
    case Finding::inverted:
    case Finding::not_inverted:
        return 3;
    case Finding::departure:
    case Finding::placeless:
    case Finding::glitch:
    case Finding::no_whole_step:
        return 4;
    case Finding::detail:
        break;
    }
    // Details sort behind everything else, and headline() passes over them.
    return 5;
}

// Time decides only between two problems of rank 4; elsewhere the order of the Finding values
// does. Two that tie on all of it are equal here, and the stable sort in add() leaves them in the
// order they were added.
bool Problems::before(const Problem& a, const Problem& b) const {
    const int ra = rank(a.kind), rb = rank(b.kind);
    if (ra != rb) {
        return ra < rb;
    }
    if (ra == 4 && a.at_s != b.at_s) { // departures: the earliest first
        return a.at_s < b.at_s;
    }
    return a.kind < b.kind;
}

void Problems::add(Finding kind, double at_s, std::string text) {
    // Counted before the cap is applied, so that listed() can tell how many were left out.
    ++count_;
    const int r = rank(kind);
    // The cap is per rank, so a flood of one sort, such as thousands of departures, takes no room
    // from a clock or wiring problem. Within a rank it is the first added that stay, whatever
    // their times.
    const auto same_rank = static_cast<std::size_t>(std::count_if(
        kept_.begin(), kept_.end(), [r](const Problem& p) { return rank(p.kind) == r; }));
    if (same_rank < kept_per_rank) {
        kept_.push_back({kind, at_s, std::move(text)});
        std::stable_sort(kept_.begin(), kept_.end(),
                         [this](const Problem& a, const Problem& b) { return before(a, b); });
    }
}

// The list is kept sorted, so the first that is no detail is the foremost. With nothing but
// details there is no headline, and report() falls back on the first problem listed.
std::optional<std::pair<Finding, std::string>> Problems::headline() const {
    for (const Problem& p : kept_) {
        if (p.kind != Finding::detail) {
            return std::pair{p.kind, p.text};
        }
    }
    return std::nullopt;
}

std::vector<std::string> Problems::listed() const {
    constexpr std::size_t limit = 20;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept_.size() && i < limit; ++i) {
        out.push_back(kept_[i].text);
    }
    // Covers both those past the limit and those add() did not keep: with 25 added and 18 kept, 18
    // are listed and the last line says 7 more.
    if (count_ > out.size()) {
        out.push_back(format("(%zu more problems not listed)", count_ - out.size()));
    }
    return out;
}

// ---- Each pin -----------------------------------------------------------------------------

void PinStats::edge(const Edge& e, double sample_s) {
    // Closes the stretch that began at `since`, at the level held until now, so it must run before
    // `since` and `level` are changed. Of equal stretches the earliest stays.
    const auto stretch = [this](double t) {
        if (t - since > longest) {
            longest = t - since;
            longest_from = since;
            longest_level = level;
        }
    };
    // The state at the start is no transition: it opens the first stretch and counts as no edge.
    if (e.start) {
        known = e.known;
        level = e.level;
        since = e.t;
        return;
    }
    if (!e.known) {
        // A hole ends the stretch where the level was last known; the time inside the hole counts
        // towards no stretch.
        if (known) {
            stretch(e.t);
        }
    } else if (!known) {
        // Coming out of a hole opens a new stretch but counts no edge, even at another level,
        // since the moment of the change was not seen.
        since = e.t;
    } else if (e.level != level) {
        stretch(e.t);
        ++edges;
        since = e.t;
        if (e.level) {
            // `rises` still holds the number of earlier rises here, so the first rise of all has
            // no gap to measure and merely sets last_rise.
            if (rises > 0) {
                const double gap = e.t - last_rise;
                // With one earlier rise this is the first gap, and it sets both bounds; the zeros
                // or old values in them must not take part in min and max.
                min_gap = rises == 1 ? gap : std::min(min_gap, gap);
                max_gap = rises == 1 ? gap : std::max(max_gap, gap);
                // A gap belongs to the run when it is within 1 % of the run's mean, plus two
                // samples for the sampling of its two ends. With a mean of 20 ms and samples of 1
                // us that is 0.202 ms either way, so a gap of 20.1 ms joins.
                if (run > 0 && std::fabs(gap - run_gap) <= 0.01 * run_gap + 2 * sample_s) {
                    ++run;
                    // A running mean, with `run` already counting the new gap: 20 ms followed by
                    // 20.1 ms gives 20 + 0.1 / 2 = 20.05 ms.
                    run_gap += (gap - run_gap) / static_cast<double>(run);
                } else {
                    // A gap that does not fit starts the next run itself, as its first member.
                    run = 1;
                    run_gap = gap;
                }
                // Updated as the run grows, so best_gap is the mean over the whole of the best
                // run; a later run has to be longer, not just as long, to replace it.
                if (run > best_run) {
                    best_run = run;
                    best_gap = run_gap;
                }
            }
            ++rises;
            last_rise = e.t;
        }
    }
    known = e.known;
    level = e.level;
}

void PinStats::end(double t) {
    // The last stretch has no edge to close it. If the level is unknown at the end, edge() closed
    // the stretch when the hole began and nothing is left to do.
    if (known && t - since > longest) {
        longest = t - since;
        longest_from = since;
        longest_level = level;
        longest_to_end = true;
    }
}

void pin_findings(const Facts& f, Problems& problems) {
    const double span = f.t_end - f.t_first;
    // One limit for the three pins, taken from the longest window of any of them, so that a pin
    // wired to another's place is not called stuck for showing that one's windows.
    const double allowed = stuck_after_s();
    for (std::size_t n = 0; n < pin_count; ++n) {
        const PinStats& p = f.pins[n];
        const char* level = p.longest_level ? "high" : "low";
        // A capture no longer than the limit proves nothing by having no edge: with 0.74 s
        // allowed, a silent pin in a capture of 0.5 s adds no problem.
        if (p.edges == 0 && span > allowed) {
            problems.add(Finding::never_toggles, f.t_first,
                         format("%s never toggles: %s for the whole %.3f s, where the cycle "
                                "changes it at least every %.3f s (a dead channel, a loose probe "
                                "or a pin stuck %s)",
                                pin_name(n).c_str(), level, span, allowed, level));
        } else if (p.edges > 0 && p.longest > allowed) {
            // Placed at the start of the stretch, not at the time it passed the limit. A pin gets
            // one such problem at most, for its longest stretch, however many were too long.
            problems.add(
                Finding::stuck, p.longest_from,
                p.longest_to_end
                    ? format("%s stuck %s from %.6f s to the capture's end, %.3f s, "
                             "where the cycle changes it at least every %.3f s (a probe "
                             "come loose, or the board stopped)",
                             pin_name(n).c_str(), level, p.longest_from, p.longest, allowed)
                    : format("%s stuck %s from %.6f s for %.3f s, where the cycle "
                             "changes it at least every %.3f s",
                             pin_name(n).c_str(), level, p.longest_from, p.longest, allowed));
        }
    }
}

// ---- The report ---------------------------------------------------------------------------

namespace {

// Needs both f.follow and f.other to be set; report() calls it when they are. `kind` is an output,
// settled by which difference in the wiring explains the capture.
std::string wiring_claim(const Facts& f, Finding& kind) {
    const Follow& other = *f.other;
    const Follow& as_wired = *f.follow;
    const Wiring& w = other.wiring();
    const cycle::Follower& o = other.follower();
    // The step at which this reading departed is also the number of steps it followed before that;
    // a reading that did not depart counts all its steps.
    const std::string evidence =
        "the capture follows the halcyra cycle through " +
        text::counted(static_cast<std::uint64_t>(o.departed_at().value_or(o.steps())), "step") +
        ", every step of the sweep and of the test pattern, where as wired it " +
        (as_wired.follower().departed_at()
             ? format("departs at step %lld",
                      static_cast<long long>(*as_wired.follower().departed_at()))
             : std::string("does not"));
    if (w.permuted()) {
        kind = Finding::swapped;
        std::vector<std::size_t> moved;
        for (std::size_t n = 0; n < pin_count; ++n) {
            // With shows of 1, 0, 2 pins 0 and 1 have moved, the mask below is 3 and the two "look
            // swapped"; with 1, 2, 0 all three have, and they look swapped "round".
            if (w.shows[n] != n) {
                moved.push_back(n);
            }
        }
        std::string follows;
        for (std::size_t i = 0; i < moved.size(); ++i) {
            follows += format("%s%s follows %s's values", i == 0 ? "" : ", ",
                              colour_of(moved[i]).c_str(), colour_of(w.shows[moved[i]]).c_str());
        }
        unsigned mask = 0;
        for (const std::size_t n : moved) {
            mask |= 1u << n;
        }
        return format("%s look swapped%s: %s: so read, ", pins_named(mask).c_str(),
                      moved.size() > 2 ? " round" : "", follows.c_str()) +
               evidence + (w.inverted ? ", with every level inverted too" : "");
    }
    // Without a permutation the other reading differs in its levels alone. Under --inverted the
    // reading as wired has already turned them over, so the one that fits better is the capture's
    // own levels, and the advice is to drop the option.
    kind = f.options.inverted ? Finding::not_inverted : Finding::inverted;
    return f.options.inverted
               ? format("%s look not inverted: with every level as captured, ",
                        pins_named(all_pins).c_str()) +
                     evidence + "; check the capture without --inverted"
               : format("%s look inverted: with every level the other way round, ",
                        pins_named(all_pins).c_str()) +
                     evidence +
                     " (an inverting driver or buffer between the pins and the probes?); check "
                     "such a capture with --inverted";
}

void begins_line(const Facts& f, Result& r) {
    const Follow& w = *f.follow;
    const double cycle_s = static_cast<double>(cycle::cycle_us()) * 1e-6;
    const double lead = w.first_whole_s() - f.t_first;
    const std::string first = place_text(w.first_place());
    const auto& leading = w.leading();
    // Being all off before the first step of a cycle fits both a reset and the last test-pattern
    // step, so both are named and no time into the cycle is worked out.
    if (w.first_place() % cycle::shape.steps() == 0 && leading && w.leading_matches()) {
        r.lines.push_back(format("begins: all off, as at reset or in test-pattern step i = 8, "
                                 "for %.6f s before its first whole step, %s (at %.6f s of the "
                                 "capture)",
                                 lead, first.c_str(), w.first_whole_s()));
        return;
    }
    // The capture's start, counted back from its first whole step at nominal lengths.
    double into = 0;
    for (std::int64_t n = 0; n < w.first_place(); ++n) {
        into += cycle::expected(cycle::place(n)).wait_us * 1e-6;
    }
    // The lead can reach back past the cycle's start, and fmod keeps the sign of its first
    // argument: 2 s into a 10 s cycle with a lead of 3 s gives -1, which is then made 9 s, near
    // the end of the cycle before.
    double at = std::fmod(into - lead, cycle_s);
    if (at < 0) {
        at += cycle_s;
    }
    std::int64_t in_step = 0;
    for (double t = 0; in_step < cycle::shape.steps(); ++in_step) {
        t += cycle::expected(cycle::place(in_step)).wait_us * 1e-6;
        // Strictly greater, so a time exactly on a step change belongs to the step that begins
        // there.
        if (t > at) {
            break;
        }
    }
    r.lines.push_back(format("begins: %.6f s before its first whole step, %s (at %.6f s of the "
                             "capture): about %.3f s into a cycle, in %s",
                             lead, first.c_str(), w.first_whole_s(), at,
                             place_text(in_step).c_str()));
}

} // namespace

Result report(const Facts& f, Problems& problems) {
    Result r;
    const double span = f.t_end - f.t_first;
    std::string channels;
    for (std::size_t n = 0; n < pin_count; ++n) {
        channels += format("%s%s on '%s'", n == 0 ? "" : ", ",
                           std::string(cycle::wiring[n].board_pin).c_str(), f.channels[n].c_str());
    }
    r.lines.push_back(format("capture: %s, a %s of %.6f s %s (a sample every %s); %s",
                             f.path.c_str(), f.header.format.c_str(), span,
                             f.header.rate_stated
                                 ? ("at " + describe_rate(f.header.rate_hz)).c_str()
                                 : "in steps of its timescale",
                             describe_time(f.sample_s).c_str(), channels.c_str()));
    if (!f.cut.empty()) {
        r.lines.push_back(format("cut: %s; read up to %.6f s", f.cut.c_str(), f.t_end));
    }
    pin_findings(f, problems);

    // Fills in `r` by reference and returns a copy, so the early exits can return the call itself.
    // With no problem at all it leaves the verdict empty for the "ok" at the end.
    const auto verdict = [&] {
        r.problems = problems.listed();
        const auto headline = problems.headline();
        if (headline) {
            r.verdict = "FAILED: " + headline->second;
            r.headline = static_cast<std::size_t>(headline->first);
        } else if (!r.problems.empty()) {
            // Reached when details are all there is: the capture still fails, with no headline
            // number set here.
            r.verdict = "FAILED: " + r.problems.front();
        }
        return r;
    };

    // search_range is a fraction of the nominal period: 0.05 of 20 ms would be 1 ms, shown as 19
    // to 21 ms.
    const double range_ms = nominal_s * f.search_range * 1e3;
    if (!f.lock) {
        std::string found;
        for (std::size_t n = 0; n < pin_count; ++n) {
            found += (n == 0 ? "" : ", ") + found_on(n, f.pins[n]);
        }
        r.lines.push_back(format("period: none: no %d rising edges in a row on a pin, each %.3f "
                                 "to %.3f ms after the last with no other between and another "
                                 "pin's with half of them",
                                 evidence_edges, nominal_s * 1e3 - range_ms,
                                 nominal_s * 1e3 + range_ms));
        std::string pins;
        for (std::size_t n = 0; n < pin_count; ++n) {
            pins += (n == 0 ? "" : ", ") + std::string(cycle::wiring[n].board_pin);
        }
        problems.add(Finding::no_pwm, f.t_first, "no 20 ms PWM on " + pins + ": " + found);
        return verdict();
    }

    // A lock on falling edges means the periods begin with a fall. The counts and times named for
    // rises in `f` are then reported as falling edges, which is why each text takes edge_kind.
    const bool flipped = !f.lock->rising;
    const char* edge_kind = flipped ? "falling" : "rising";
    const std::string ppm = ppm_text(f.period);
    const double fit_span = f.last_rise - f.first_rise;
    r.lines.push_back(
        format("period: %.6f ms: %d %s edges in a row on %s from %.6f s, each one period after the "
               "last with no other between and another pin's with %d of them, then a "
               "least-squares fit of %s %s edges at %s period boundaries over %.6f s; board "
               "clock %s (allowed: %s ppm either way)",
               f.period * 1e3, evidence_edges, edge_kind,
               std::string(cycle::wiring[f.lock->pin].board_pin).c_str(), f.lock->times.front(),
               f.lock->together, grouped(f.rises).c_str(), edge_kind,
               grouped(static_cast<std::uint64_t>(f.boundaries)).c_str(), fit_span, ppm.c_str(),
               allowed_ppm(f.options).c_str()));
    r.lines.push_back(format("grid: a boundary's edge looked for within %s of its place, the "
                             "window widening with the periods since the last on the grid: to "
                             "%s after the longest stretch without one, %lld periods",
                             describe_time(3 * f.sample_s + 100e-9).c_str(),
                             describe_time(f.widest_window).c_str(),
                             static_cast<long long>(f.longest_gap)));
    // Held to the limit as shown: in whole ppm.
    if (!(std::fabs(std::round((nominal_s / f.period - 1) * 1e6)) <= f.options.ppm)) {
        // Rounded before it is compared, so the verdict agrees with the printed figure: under a
        // limit of 50, an offset of 50.4 ppm passes as 50 and one of 50.6 fails as 51. The test is
        // written as a negated "within", so that an offset that is not a number fails too.
        problems.add(Finding::clock, f.t_first,
                     format("the board's clock is %s off: a period of %.6f ms, fitted to %s %s "
                            "edges over %.6f s, where the board's is %u ms, beyond the %s ppm "
                            "allowed (--ppm)",
                            ppm.c_str(), f.period * 1e3, grouped(f.rises).c_str(), edge_kind,
                            fit_span, cycle::pwm_period_us / 1000, allowed_ppm(f.options).c_str()));
    }

    const Follow* w = f.follow;
    if (w == nullptr || !w->started()) {
        // Everything below dereferences `w` and speaks of its first whole step, so the report has
        // to end here without one. The pin and clock problems found above still count, and outrank
        // this one.
        problems.add(Finding::no_whole_step, f.t_first,
                     format("no whole step: %.6f s hold no step from one step change to the "
                            "next",
                            span));
        return verdict();
    }
    begins_line(f, r);
    const double cycle_s = static_cast<double>(cycle::cycle_us()) * 1e-6;
    const std::int64_t in_part = w->in_part();
    r.lines.push_back(format("holds: %lld whole steps%s in %.6f s, %.0f %% of a cycle (%.1f s)%s",
                             static_cast<long long>(w->whole()),
                             in_part == 0 ? ""
                                          : format(" and %lld seen in part either side of a hole",
                                                   static_cast<long long>(in_part))
                                                .c_str(),
                             span, span / cycle_s * 100, cycle_s,
                             span < cycle_s ? ": less than a cycle, so only what it holds is "
                                              "checked"
                                            : ""));
    if (f.holes > 0) {
        r.lines.push_back(format("holes: %lld, levels unknown for %.6f s in all (a $dumpoff or "
                                 "x stretch): the steps each side are followed afresh",
                                 static_cast<long long>(f.holes), f.hole_s));
        // The step numbers count from the first whole step, so first_place() is added to get the
        // place in the cycle: with a first place of 12, step 3 is place 15. A last step before the
        // first, such as 7 to 6, is an empty range.
        for (const Crossed& c : w->crossed()) {
            r.lines.push_back(
                c.last < c.first
                    ? format("  from %.6f s to %.6f s: no step hidden", c.from_s, c.to_s)
                    : format("  from %.6f s to %.6f s: steps %lld (%s) to %lld (%s) not seen "
                             "whole",
                             c.from_s, c.to_s, static_cast<long long>(c.first),
                             place_text(w->first_place() + c.first).c_str(),
                             static_cast<long long>(c.last),
                             place_text(w->first_place() + c.last).c_str()));
        }
    }
    r.lines.push_back(format(
        "duties: %lld whole periods; a step's duty is held to the cycle's within %.7f (3 "
        "samples, %s: a sample of quantisation and one of jitter on each edge; and 1.5 PWM "
        "ticks of %s), and to fully on or off exactly where the cycle has a pin so; %s",
        static_cast<long long>(f.whole_periods), f.allowance, describe_time(3 * f.sample_s).c_str(),
        grouped(cycle::pwm_period_ticks).c_str(),
        f.glitches == 0 ? "no glitch"
                        : format("%lld glitches", static_cast<long long>(f.glitches)).c_str()));
    r.lines.push_back(format("edges: up to one sample (%s) of jitter on each, beyond the "
                             "sampling's own; ringing, transitions within 3 samples (%s) after "
                             "an edge that leave its level, counted as that edge: %s here",
                             describe_time(f.sample_s).c_str(),
                             describe_time(3 * f.sample_s).c_str(), grouped(f.merged).c_str()));
    r.lines.push_back(format("steps: lengths in whole periods of the measured period; %lld a "
                             "period longer and %lld with the pins a period apart, where a "
                             "period boundary fell among or before the step's writes",
                             static_cast<long long>(w->longer()),
                             static_cast<long long>(w->skewed())));
    r.lines.push_back(format("steady windows: %lld, each pin fully on or off for a step",
                             static_cast<long long>(w->steady_windows())));

    // The steps against the cycle.
    const cycle::Follower& follower = w->follower();
    if (f.placeless) {
        // No place shows its first step: a departure without a place to name.
        problems.add(
            Finding::placeless, w->first_whole_s(),
            format("its first whole step, at %.6f s, shows %s, which no step of the "
                   "halcyra cycle has",
                   w->first_whole_s(),
                   cycle::describe(w->duties(w->first_whole(), cycle::place(w->first_place())))
                       .c_str()));
    } else if (!follower.following()) {
        // Not reached for a placeless first step, so the same steps are not reported twice.
        // Without a time of departure the first whole step's stands in, as the order among rank 4
        // problems depends on it.
        problems.add(Finding::departure, w->departed_s().value_or(w->first_whole_s()),
                     follower.verdict());
    }
    if (w->wrong_length()) {
        // As a detail it cannot be the headline, yet it keeps the problems from being empty and so
        // rules out an "ok".
        problems.add(Finding::detail, w->wrong_length()->first, w->wrong_length()->second);
    }
    if (f.other != nullptr) {
        Finding kind = Finding::swapped;
        const std::string claim = wiring_claim(f, kind);
        // Ranked ahead of departures, so when both are present the wiring that explains the
        // departure is named before it.
        problems.add(kind, f.t_first, claim);
    }
    verdict();
    // Tests the caller's whole list, including whatever it held on entry: glitches, for one, are
    // counted in the lines above but not added as problems here.
    if (problems.empty()) {
        r.verdict = "ok: " + follower.verdict() + ", board clock " + ppm;
    }
    return r;
}

} // namespace detail
} // namespace halcyra::capture
