/*
 * Judges a list of steps either against the ideal cycle or against a reference list, and collects
 * the outcome in a Report. check_cycles() first runs all the steps through a Follower for the
 * verdict, then compares each step by its index with the cycle's expected values and with the
 * first cycle. compare() sets two lists side by side and uses no Follower. Both add problems in
 * the order they are found, which matters because headline() may show the first.
 */
#include "halcyra/check.h"

#include "halcyra/text.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halcyra::check {

namespace {

using text::format;

std::string step_name(std::size_t n) {
    return format("step %zu (%s)", n,
                  cycle::place(static_cast<std::int64_t>(n)).describe().c_str());
}

// The list stops at 21 entries: 20 problems and the note. At that size neither branch applies, so
// later ones are dropped.
void add(Report& report, const std::string& problem) {
    if (report.problems.size() < 20) {
        report.problems.push_back(problem);
    } else if (report.problems.size() == 20) {
        report.problems.emplace_back("(more problems not listed)");
    }
}

// A difference beyond the tolerance; NaN is always one.
bool beyond(double a, double b, double tolerance) {
    // Written as a negated <= because a comparison with NaN is false; a plain > would let NaN
    // through as a match.
    return !(std::fabs(a - b) <= tolerance);
}

} // namespace

std::string Report::headline() const {
    if (departs) {
        return verdict;
    }
    return problems.empty() ? verdict : problems.front();
}

Report check_cycles(const std::vector<cycle::Step>& steps, double tolerance) {
    Report report;
    cycle::Follower follower(tolerance);
    for (const cycle::Step& s : steps) {
        follower.check(s);
    }
    report.verdict = follower.verdict();
    report.departs = !follower.following();
    const auto per_cycle = static_cast<std::size_t>(cycle::shape.steps());
    // The division drops an unfinished cycle: were a cycle 100 steps, 250 steps would count as 2.
    report.cycles = static_cast<int>(steps.size() / per_cycle);
    if (report.cycles == 0) {
        add(report, "no whole cycle: " + text::counted(steps.size(), "step") +
                        format(", where a cycle has %zu", per_cycle));
    }
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const cycle::Step& s = steps[n];
        // The place comes from the index alone, so the list has to begin at the cycle's first
        // step; one lost step sets all later ones against the wrong place.
        const cycle::Expected want = cycle::expected(cycle::place(static_cast<std::int64_t>(n)));
        if (beyond(s.wait_us, want.wait_us, cycle::wait_tolerance_us)) {
            add(report, format("%s: wait of %.3f us where the cycle has %u.000 us",
                               step_name(n).c_str(), s.wait_us, want.wait_us));
        }
        for (const cycle::Colour c : cycle::colours) {
            const double got = s.duty[cycle::index(c)];
            const double diff = std::fabs(got - want.duty[cycle::index(c)]);
            // An infinite difference would stay the maximum for good, so it is left out here; the
            // check below still reports it.
            if (std::isfinite(diff)) {
                report.worst_difference = std::max(report.worst_difference, diff);
            }
            if (beyond(got, want.duty[cycle::index(c)], tolerance)) {
                add(report,
                    format("%s: %s %.9f where the cycle has %.9f", step_name(n).c_str(),
                           std::string(cycle::name(c)).c_str(), got, want.duty[cycle::index(c)]));
            }
        }
        // The first cycle is the pattern for the later whole ones, and the steps of an unfinished
        // last cycle are left out. Equality is exact, so two steps that both pass the tolerance
        // can still be reported as differing.
        if (n >= per_cycle && n < static_cast<std::size_t>(report.cycles) * per_cycle) {
            const cycle::Step& first = steps[n % per_cycle];
            if (first.duty != s.duty || first.wait_us != s.wait_us) {
                add(report, step_name(n) + " differs from the same step of the first cycle");
            }
        }
    }
    return report;
}

Report compare(const std::vector<cycle::Step>& steps, const std::vector<cycle::Step>& reference,
               double tolerance, double wait_tolerance_us) {
    Report report;
    const auto per_cycle = static_cast<std::size_t>(cycle::shape.steps());
    // Only the common length is compared step by step; a longer list's tail shows up just as the
    // difference in counts.
    const std::size_t n = std::min(steps.size(), reference.size());
    report.cycles = static_cast<int>(n / per_cycle);
    if (steps.size() != reference.size()) {
        add(report, text::counted(steps.size(), "step") + " against " +
                        text::grouped(reference.size()) + " in the reference");
    }
    // Two empty lists agree in length and would otherwise yield no problem at all.
    if (n == 0) {
        add(report, "no step to compare");
    }
    for (std::size_t k = 0; k < n; ++k) {
        const cycle::Step& s = steps[k];
        const cycle::Step& r = reference[k];
        if (beyond(s.wait_us, r.wait_us, wait_tolerance_us)) {
            add(report, format("step %zu: wait %.3f us against %.3f us", k, s.wait_us, r.wait_us));
        }
        for (const cycle::Colour c : cycle::colours) {
            const std::size_t i = cycle::index(c);
            const double diff = std::fabs(s.duty[i] - r.duty[i]);
            if (std::isfinite(diff)) {
                report.worst_difference = std::max(report.worst_difference, diff);
            }
            if (beyond(s.duty[i], r.duty[i], tolerance)) {
                add(report, format("step %zu: %s %.9f against %.9f", k,
                                   std::string(cycle::name(c)).c_str(), s.duty[i], r.duty[i]));
            }
        }
    }
    return report;
}

} // namespace halcyra::check
