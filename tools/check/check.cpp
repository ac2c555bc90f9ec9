#include "halcyra/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halcyra::check {

namespace {

std::string step_name(std::size_t cycle, std::size_t k, const trace::CycleShape& shape) {
    char text[64];
    if (static_cast<int>(k) < shape.sweep_steps) {
        std::snprintf(text, sizeof text, "cycle %zu sweep step %zu", cycle + 1, k);
    } else {
        std::snprintf(text, sizeof text, "cycle %zu pattern step %zu", cycle + 1,
                      k - static_cast<std::size_t>(shape.sweep_steps));
    }
    return text;
}

void add(Report& report, const std::string& problem) {
    if (report.problems.size() < 20) {
        report.problems.push_back(problem);
    } else if (report.problems.size() == 20) {
        report.problems.emplace_back("(more problems not listed)");
    }
}

} // namespace

Report check_cycles(const std::vector<trace::Step>& steps, double tolerance) {
    const trace::CycleShape shape;
    Report report;
    const trace::Cycles split = trace::split_cycles(steps, shape);
    if (!split.error.empty()) {
        add(report, split.error);
    }
    report.cycles = static_cast<int>(split.cycles.size());
    if (split.cycles.empty()) {
        add(report, "no whole cycle in the trace");
        return report;
    }
    for (std::size_t c = 0; c < split.cycles.size(); ++c) {
        const auto& cycle = split.cycles[c];
        for (std::size_t k = 0; k < cycle.size(); ++k) {
            const auto& d = cycle[k].duty;
            char text[160];
            if (static_cast<int>(k) < shape.sweep_steps) {
                const double sum = d[0] + d[1] + d[2];
                if (std::fabs(sum - 1.5) > 3 * tolerance + 5e-7) {
                    std::snprintf(text, sizeof text, "%s: duties add up to %.9f, not 1.5",
                                  step_name(c, k, shape).c_str(), sum);
                    add(report, text);
                }
                for (double v : d) {
                    if (!(v >= 0 && v <= 1)) {
                        std::snprintf(text, sizeof text, "%s: duty %.9f outside 0 to 1",
                                      step_name(c, k, shape).c_str(), v);
                        add(report, text);
                    }
                }
            } else {
                const int i = static_cast<int>(k) - shape.sweep_steps;
                const int bits[] = {1, 2, 4}; // red, green, blue
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = (i & bits[ch]) != 0 && i < 8 ? 1.0 : 0.0;
                    if (d[static_cast<std::size_t>(ch)] != want) {
                        std::snprintf(
                            text, sizeof text, "%s: %s is %.9f, not %g",
                            step_name(c, k, shape).c_str(),
                            std::string(trace::channel_names[static_cast<std::size_t>(ch)]).c_str(),
                            d[static_cast<std::size_t>(ch)], want);
                        add(report, text);
                    }
                }
            }
            if (c > 0) {
                const auto& first = split.cycles[0][k];
                if (first.duty != cycle[k].duty || first.wait_us != cycle[k].wait_us) {
                    add(report, step_name(c, k, shape) + " differs from the first cycle");
                }
            }
        }
    }
    return report;
}

Report compare(const std::vector<trace::Step>& steps, const std::vector<trace::Step>& reference,
               double tolerance, double wait_tolerance_us) {
    const trace::CycleShape shape;
    Report report;
    const trace::Cycles a = trace::split_cycles(steps, shape);
    const trace::Cycles b = trace::split_cycles(reference, shape);
    report.cycles = static_cast<int>(std::min(a.cycles.size(), b.cycles.size()));
    if (a.cycles.size() != b.cycles.size()) {
        add(report, "whole cycles: " + std::to_string(a.cycles.size()) + " against " +
                        std::to_string(b.cycles.size()) + " in the reference");
    }
    if (report.cycles == 0) {
        add(report, "no whole cycle to compare");
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(report.cycles); ++c) {
        for (std::size_t k = 0; k < a.cycles[c].size(); ++k) {
            const trace::Step& s = a.cycles[c][k];
            const trace::Step& r = b.cycles[c][k];
            char text[160];
            if (std::fabs(s.wait_us - r.wait_us) > wait_tolerance_us) {
                std::snprintf(text, sizeof text, "%s: wait %.3f us against %.3f us",
                              step_name(c, k, shape).c_str(), s.wait_us, r.wait_us);
                add(report, text);
            }
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const double diff = std::fabs(s.duty[ch] - r.duty[ch]);
                report.worst_difference = std::max(report.worst_difference, diff);
                if (diff > tolerance) {
                    std::snprintf(text, sizeof text, "%s: %s %.9f against %.9f",
                                  step_name(c, k, shape).c_str(),
                                  std::string(trace::channel_names[ch]).c_str(), s.duty[ch],
                                  r.duty[ch]);
                    add(report, text);
                }
            }
        }
    }
    return report;
}

} // namespace halcyra::check
