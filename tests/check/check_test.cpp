// The checker: a correct run passes, and each kind of fault in a trace is caught.
#include "halcyra/check.h"
#include "run.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace halcyra;

constexpr double half_tick = 0.5 / 480'000 + 1e-9;

std::vector<trace::Step> simulated(int cycles) {
    const std::string path = test::temp_path("sim.trace");
    const auto r =
        test::run({HALCYRA_SIM, "--cycles", std::to_string(cycles), "--trace", path, "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto parsed = trace::parse_file(path);
    std::remove(path.c_str());
    EXPECT_EQ(parsed.error, "");
    return trace::steps(parsed.events);
}

TEST(Checker, PassesTheSimulatedBoard) {
    const auto steps = simulated(2);
    const auto own = check::check_cycles(steps, half_tick);
    EXPECT_TRUE(own.ok()) << own.problems.front();
    EXPECT_EQ(own.cycles, 2);
    const auto against = check::compare(steps, steps, half_tick);
    EXPECT_TRUE(against.ok());
    EXPECT_EQ(against.worst_difference, 0.0);
}

TEST(Checker, CatchesEachKindOfFault) {
    const auto good = simulated(2);
    struct Case {
        const char* fault;
        std::function<void(std::vector<trace::Step>&)> spoil;
        const char* expected; // part of the first problem reported
    };
    const Case cases[] = {
        {"a sweep duty gone astray", [](auto& s) { s[10].duty[trace::red] += 1e-4; },
         "cycle 1 sweep step 10: duties add up to"},
        {"a pattern channel on that should be off", [](auto& s) { s[63].duty[trace::blue] = 1; },
         "cycle 1 pattern step 0: blue"},
        {"a step missing", [](auto& s) { s.erase(s.begin() + 5); }, "step 62: wait of 500000"},
        {"a wait too long", [](auto& s) { s[3].wait_us = 100'002; }, "step 3: wait"},
        {"the second cycle continuing the angle", [](auto& s) { s[72 + 4].duty = s[5].duty; },
         "cycle 2 sweep step 4 differs"},
    };
    for (const Case& c : cases) {
        auto steps = good;
        c.spoil(steps);
        const auto report = check::check_cycles(steps, half_tick);
        ASSERT_FALSE(report.ok()) << c.fault;
        EXPECT_NE(report.problems.front().find(c.expected), std::string::npos)
            << c.fault << ": " << report.problems.front();
    }
}

TEST(Checker, ComparesStepByStepWithinTheTolerance) {
    const auto reference = simulated(1);
    auto steps = reference;
    steps[20].duty[trace::green] += 0.4 / 480'000; // inside half a tick
    auto report = check::compare(steps, reference, half_tick);
    EXPECT_TRUE(report.ok());
    EXPECT_NEAR(report.worst_difference, 0.4 / 480'000, 1e-12);

    steps[30].duty[trace::blue] += 0.6 / 480'000; // beyond it
    steps[40].wait_us += 5;
    report = check::compare(steps, reference, half_tick);
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_NE(report.problems[0].find("sweep step 30: blue"), std::string::npos);
    EXPECT_NE(report.problems[1].find("sweep step 40: wait"), std::string::npos);

    report = check::compare(simulated(2), reference, half_tick);
    EXPECT_FALSE(report.ok()) << "a different number of cycles";
}

} // namespace
