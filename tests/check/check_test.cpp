// The checker: a correct run passes, each kind of fault in a trace is caught with the step
// named, and the program refuses what it cannot check.
#include "halcyra/check.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace halcyra;
using cycle::Colour;

// The duty tolerance passed to the library checks in these tests. The comparison test below pins
// it between 0.4 / 480'000 and 0.6 / 480'000, about 8.3e-7 and 1.25e-6.
constexpr double half_tick = cycle::default_tolerance;

// Returns a reference, so a test case can spoil one channel of a step in place.
double& duty(cycle::Step& s, Colour c) {
    return s.duty[cycle::index(c)];
}

// Runs the simulator as a separate program and reads back the trace it wrote. The checks are
// EXPECT because ASSERT needs a function returning void; a failed run is therefore recorded and
// the caller still gets whatever steps were parsed.
std::vector<cycle::Step> simulated(int cycles) {
    const std::string path = test::temp_path("sim.trace");
    const auto r =
        test::run({HALCYRA_SIM, "--cycles", std::to_string(cycles), "--trace", path, "-q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto parsed = trace::parse_file(path);
    std::remove(path.c_str());
    EXPECT_EQ(parsed.error, "");
    return cycle::steps(parsed.events);
}

// The cycle itself, step by step, as the checker's own reference: what it is told of a fault
// does not hang on what the application does today.
std::vector<cycle::Step> the_cycle(int cycles) {
    std::vector<cycle::Step> steps;
    double at_us = 0;
    // n runs on through the cycles and cycle::place turns it into a position within one.
    for (int n = 0; n < cycles * cycle::shape.steps(); ++n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        // A step starts where the waits before it add up to: with waits of 100000 us, steps 1 and
        // 2 start at 100000 and 200000.
        steps.push_back({at_us, static_cast<double>(e.wait_us), e.duty});
        at_us += e.wait_us;
    }
    return steps;
}

TEST(Checker, PassesTheSimulatedBoard) {
    const auto steps = simulated(2);
    const auto own = check::check_cycles(steps, half_tick);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list of problems.
    EXPECT_TRUE(own.ok()) << own.problems.front();
    EXPECT_EQ(own.cycles, 2);
    // A run compared with itself must differ by exactly zero, so no tolerance is needed on the
    // worst difference.
    const auto against = check::compare(steps, steps, half_tick);
    EXPECT_TRUE(against.ok());
    EXPECT_EQ(against.worst_difference, 0.0);
}

TEST(Checker, CatchesEachKindOfFault) {
    const auto good = the_cycle(2);
    // If the unspoiled steps already failed, the cases below could pass without their fault being
    // noticed.
    ASSERT_TRUE(check::check_cycles(good, half_tick).ok());
    struct Case {
        const char* fault;
        std::function<void(std::vector<cycle::Step>&)> spoil;
        const char* expected; // part of the first problem reported
    };
    // A cycle has 72 steps, 63 of the sweep and then 9 of the test pattern, so step 70 is pattern
    // step 7 and step 72 opens the second cycle. The offsets of 1e-9 lie far inside the duty
    // tolerance: they are caught because the second cycle is held against the first more strictly
    // than either is against the reference. Erasing step 5 puts step 6 in its place, which is why
    // the missing step shows up as a wrong red.
    const Case cases[] = {
        {"a sweep duty gone astray", [](auto& s) { duty(s[10], Colour::red) += 1e-4; },
         "step 10 (cycle 1, sweep step k = 10): red 0.770251"},
        {"every sweep step grey, still adding up to 1.5",
         [](auto& s) {
             // Checking only the sum of the channels would let these steps pass, so the case
             // proves that each channel is compared. The first problem must be step 0, where red
             // should be 1.
             for (int k = 0; k < 63; ++k) {
                 s[static_cast<std::size_t>(k)].duty = {0.5, 0.5, 0.5};
             }
         },
         "step 0 (cycle 1, sweep step k = 0): red 0.500000000 where the cycle has 1.000000000"},
        {"a pattern channel on that should be off", [](auto& s) { duty(s[63], Colour::blue) = 1; },
         "step 63 (cycle 1, test-pattern step i = 0): blue"},
        {"a step missing", [](auto& s) { s.erase(s.begin() + 5); },
         "step 5 (cycle 1, sweep step k = 5): red"},
        {"a wait too long", [](auto& s) { s[3].wait_us = 100'002; },
         "step 3 (cycle 1, sweep step k = 3): wait of 100002.000 us"},
        {"a wait a microsecond long", [](auto& s) { s[3].wait_us = 100'001; },
         "step 3 (cycle 1, sweep step k = 3): wait of 100001.000 us"},
        {"a wait a microsecond short", [](auto& s) { s[70].wait_us = 499'999; },
         "step 70 (cycle 1, test-pattern step i = 7): wait of 499999.000 us"},
        {"the second cycle's first step a hair off the first's",
         [](auto& s) { duty(s[72], Colour::blue) -= 1e-9; },
         "step 72 (cycle 2, sweep step k = 0) differs from the same step of the first cycle"},
        {"the second cycle's first wait a nanosecond off", [](auto& s) { s[72].wait_us += 1e-3; },
         "step 72 (cycle 2, sweep step k = 0) differs from the same step of the first cycle"},
        {"the second cycle a hair off the first",
         [](auto& s) { duty(s[72 + 4], Colour::green) += 1e-9; },
         "step 76 (cycle 2, sweep step k = 4) differs from the same step of the first cycle"},
        {"a duty that is not a number", [](auto& s) { duty(s[7], Colour::green) = std::nan(""); },
         "step 7 (cycle 1, sweep step k = 7): green nan"},
        {"less than a cycle", [](auto& s) { s.resize(71); }, "no whole cycle: 71 steps"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so faults do not pile up.
        auto steps = good;
        c.spoil(steps);
        const auto report = check::check_cycles(steps, half_tick);
        // Stops the test here when nothing was reported, before front() is called on an empty
        // list. Only the first problem is compared, since one fault, such as a missing step, can
        // upset the steps after it too.
        ASSERT_FALSE(report.ok()) << c.fault;
        EXPECT_TRUE(halcyra::test::says(report.problems.front(), c.expected))
            << c.fault << ": " << report.problems.front();
    }
}

TEST(Checker, ComparesTwoRunsWithEachOtherWhateverTheyDo) {
    const auto reference = the_cycle(1);
    auto steps = reference;
    duty(steps[20], Colour::green) += 0.4 / 480'000; // inside half a tick
    auto report = check::compare(steps, reference, half_tick);
    EXPECT_TRUE(report.ok());
    // The worst difference is reported even when it is within tolerance. It is compared loosely
    // because adding so small a number to a duty rounds.
    EXPECT_NEAR(report.worst_difference, 0.4 / 480'000, 1e-12);

    duty(steps[30], Colour::blue) += 0.6 / 480'000; // beyond it
    steps[40].wait_us += 5;
    report = check::compare(steps, reference, half_tick);
    // Step 20 is still off by its tolerated amount and must not appear, which leaves two problems,
    // in step order. ASSERT protects the indexing below.
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_TRUE(halcyra::test::says(report.problems[0], "step 30: blue"));
    EXPECT_TRUE(halcyra::test::says(report.problems[1], "step 40: wait"));

    // 144 steps against 72.
    report = check::compare(the_cycle(2), reference, half_tick);
    EXPECT_FALSE(report.ok()) << "a different number of steps";

    // Two runs that agree with each other but not with the cycle compare clean.
    auto edited = reference;
    for (auto& s : edited) {
        s.wait_us *= 2;
    }
    EXPECT_TRUE(check::compare(edited, edited, half_tick).ok());
    EXPECT_FALSE(check::check_cycles(edited, half_tick).ok());
}

// A failed check says why in its last line, as halcyra-emu --check and the capture check do:
// the follower's first departure, or the first problem when the run follows the cycle but is
// not a whole one.
TEST(CheckProgram, AFailedCheckStatesItsReasonInItsLastLine) {
    const std::string good = test::temp_path("good.trace");
    ASSERT_EQ(test::run({HALCYRA_SIM, "--trace", good, "-q"}).exit_code, 0);
    const std::string slow = test::temp_path("slow.trace");
    {
        // the fourth wait two microseconds short
        std::string text = test::read_file(good);
        // Finds the fourth wait, which is step 3 counted from 0. Each search starts one character
        // past the previous match, or it would find the same one again.
        std::size_t at = 0;
        for (int n = 0; n < 4; ++n) {
            at = text.find(" wait - ", at + 1);
        }
        // " wait - " is eight characters long, so the number starts at at + 8 and runs to the next
        // space. The replacement may be shorter than the original, since only that span is
        // swapped.
        const std::size_t end = text.find(' ', at + 8);
        text.replace(at + 8, end - at - 8, "99998.000");
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the checker opens it.
        std::ofstream(slow) << text;
    }
    const std::string short_run = test::temp_path("short.trace");
    // Ten steps follow the cycle without finishing it, which separates an incomplete run from a
    // departing one.
    ASSERT_EQ(test::run({HALCYRA_SIM, "--max-steps", "10", "--trace", short_run, "-q"}).exit_code,
              0);
    struct Case {
        std::string trace;
        std::string last; // line of what the program prints
    };
    const Case cases[] = {
        {good, "ok"},
        {slow, "FAILED: departs from the halcyra cycle at step 3 (cycle 1, sweep step k = 3): a "
               "wait of 99998.000 us where the cycle has 100000.000 us"},
        {short_run, "FAILED: no whole cycle: 10 steps, where a cycle has 72"},
    };
    for (const Case& c : cases) {
        const auto r = test::run({HALCYRA_CHECK, c.trace});
        const std::string& out = r.out;
        // A check that ran and failed exits with 1; the next test expects 2 for input or options
        // that are refused.
        EXPECT_EQ(r.exit_code, c.last == "ok" ? 0 : 1) << out;
        // The search starts before the final newline and finds the one ahead of the last line. For
        // "a\nok\n" that is index 1, so the text from 2 on is "ok\n". With a single line nothing
        // is found, and npos + 1 wraps to 0, which takes the whole output.
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.last + "\n") << out;
    }
    for (const std::string& f : {good, slow, short_run}) {
        std::remove(f.c_str());
    }
}

TEST(CheckProgram, RefusesBadOptionsAndTraces) {
    const std::string good = test::temp_path("good.trace");
    ASSERT_EQ(test::run({HALCYRA_SIM, "--trace", good, "-q"}).exit_code, 0);
    const std::string folder = test::temp_path("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string cut = test::temp_path("cut.trace");
    {
        // Losing its last ten characters leaves the trace broken off at the end. The same file
        // serves as the trace and as the reference, since both must be refused.
        const std::string text = test::read_file(good);
        std::ofstream(cut) << text.substr(0, text.size() - 10);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text; // in what the program says
    };
    // The trace is also passed as --capture although it is no capture: a complaint about the
    // file's contents instead of the options would show that it had been opened first.
    const std::vector<Case> cases = {
        {{good}, 0, "ok"},
        {{good, "--tolerance", "nan"}, 2, "--tolerance must be a duty from 0 to 1"},
        {{good, "--tolerance", "-1"}, 2, "--tolerance must be a duty from 0 to 1"},
        {{cut}, 2, "cut short"},
        {{good, "--reference", cut}, 2, "cut short"},
        // An input that never ends its line is refused early, in bounded memory.
        {{"/dev/zero"},
         2,
         "halcyra-check: /dev/zero:1: longer than 1048576 bytes: not a line of a halcyra "
         "trace\n"},
        {{folder}, 2, "halcyra-check: " + folder + ": is a folder\n"},
        {{good, "--reference", folder}, 2, "halcyra-check: " + folder + ": is a folder\n"},
        // The options of one kind of check without it, refused before any file is read; the
        // whole message, on one line.
        {{good, "--capture", good},
         2,
         "halcyra-check: TRACE and --capture each name what to check: give one of them\n"},
        {{good, "--pins", "D0=p22,D1=p23,D2=p24"},
         2,
         "halcyra-check: --pins says which channel carries which pin of the capture --capture "
         "checks: give --capture too\n"},
        {{good, "--inverted"},
         2,
         "halcyra-check: --inverted turns the levels of the capture --capture checks: give "
         "--capture too\n"},
        {{good, "--ppm", "5"},
         2,
         "halcyra-check: --ppm bounds the board's clock in the capture --capture checks: give "
         "--capture too\n"},
        {{"--capture", good, "--reference", good},
         2,
         "halcyra-check: --reference compares the trace TRACE names with another: give TRACE "
         "too\n"},
        // a combination before a range
        {{"--capture", good, "--tolerance", "7"},
         2,
         "halcyra-check: --tolerance bounds the duties of the trace TRACE names: give TRACE "
         "too\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {HALCYRA_CHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::run(argv);
        EXPECT_EQ(r.exit_code, c.status) << c.args.back() << ": " << r.out << r.err;
        // Both streams are searched together, so a case does not say which one carries its
        // message.
        EXPECT_TRUE(halcyra::test::says((r.out + r.err), c.text)) << r.out << r.err;
    }
    std::remove(good.c_str());
    std::remove(cut.c_str());
    ::rmdir(folder.c_str());
}

} // namespace
