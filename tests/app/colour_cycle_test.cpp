// The application on the simulated board: the unchanged main.cpp runs as halcyra-sim, and
// these tests read its trace.
#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace halcyra;
using trace::Event;
using trace::Kind;

// The angles are those of k = 0 to 62: adding 0.1f 62 times gives 6.1999965, still below 2π (about
// 6.2832), and the next sum, about 6.3, ends the loop.
constexpr int sweep_steps = 63;
// The index runs from 0 to 8; 8 has its three low bits clear, so the ninth step is all off again.
constexpr int pattern_steps = 9;
constexpr int steps_per_cycle = sweep_steps + pattern_steps;

// The duties the application must produce, from first principles: the angle accumulated by
// float addition of 0.1f, and each product and sum rounded to float.
struct Expected {
    // In the order the application writes them, which is not the order it constructs its channels
    // in.
    float red, green, blue;
};
// Repeats the float operations of main.cpp in the same order, since regrouping them could round
// differently. The results are compared for equality, so the test relies on its own cosf and the
// simulator's giving the same floats.
Expected sweep_duties(float p) {
    const float y = std::bit_cast<float>(0x40060A92u);    // nearest float to 2 pi / 3
    const float blue = std::bit_cast<float>(0x40860A92u); // 2 * y, nearest float to 4 pi / 3
    return {(cosf(p) + 1.0f) * 0.5f, (cosf(p + y) + 1.0f) * 0.5f, (cosf(p + blue) + 1.0f) * 0.5f};
}
std::vector<float> accumulated_angles() {
    std::vector<float> angles;
    // The angle is a float but the limit a double, so the comparison is made in double, as the
    // application makes it.
    for (float p = 0.0f; p < 6.283185307179586; p = p + 0.1f) {
        angles.push_back(p);
    }
    return angles;
}

// One run of the simulator serves every test of the fixture: they only read its trace, so their
// order does not matter.
class ColourCycle : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the fixture. It asks for two cycles,
    // 144 steps, because one could not show that the application starts again from angle zero.
    static void SetUpTestSuite() {
        const std::string path = test::temp_path("sim.trace");
        run_ = test::run({HALCYRA_SIM, "--cycles", "2", "--trace", path, "--quiet"});
        parsed_ = trace::parse_file(path);
        std::remove(path.c_str());
    }
    static const std::vector<Event>& events() { return parsed_.events; }

    // The events of step `n` (counted over the whole run): everything after the previous
    // wait up to and including this step's wait.
    static std::vector<const Event*> step_events(int n) {
        // The pointers lead into parsed_.events, so they hold as long as that vector is left
        // alone. A step past the end of the run gives an empty result.
        std::vector<const Event*> result;
        int step = 0;
        for (const Event& e : events()) {
            // Openings belong to no step; counted, they would put three extra events before the
            // writes of step 0.
            if (e.kind == Kind::open) {
                continue;
            }
            if (step == n) {
                result.push_back(&e);
            }
            // The wait is stored before the count moves on, so it stays with the step it ends. For
            // n = 1 the first wait takes step from 0 to 1, the next three writes and their wait
            // are stored, and that wait, finding 1, stops the scan.
            if (e.kind == Kind::wait && step++ == n) {
                break;
            }
        }
        return result;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the run is shared.
    static inline test::Run run_;
    static inline trace::ParseResult parsed_;
};

// The total comes to 3 + 2 * 72 * 4 = 579 events. A trace that did not parse stops the test at
// once, as the counts would then mean nothing.
TEST_F(ColourCycle, RunsAndEndsCleanlyAfterTheRequestedCycles) {
    EXPECT_EQ(run_.exit_code, 0) << run_.err;
    ASSERT_EQ(parsed_.error, "");
    // 3 channel openings, then per cycle 63 sweep steps and 9 pattern steps of 3 writes and
    // a wait each; nothing after the last wait: no destructor wrote to a channel at exit.
    EXPECT_EQ(events().size(), 3u + 2u * steps_per_cycle * 4u);
    EXPECT_EQ(events().back().kind, Kind::wait);
}

// Globals of one source file are constructed in the order of their declarations, here p22, p23,
// p24, and before the body of main runs, hence time 0.
TEST_F(ColourCycle, ConstructsRedBlueGreenInOrderBeforeAnyWrite) {
    ASSERT_GE(events().size(), 4u);
    const char* pins[] = {"p22", "p23", "p24"};
    for (int i = 0; i < 3; ++i) {
        const Event& e = events()[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.kind, Kind::open);
        EXPECT_EQ(e.pin, pins[i]);
        EXPECT_EQ(e.value, "20000") << "period in microseconds";
        EXPECT_EQ(e.duty, 0.0) << "a channel starts with pulse width 0";
        EXPECT_EQ(e.time_us, 0.0);
    }
    for (std::size_t i = 3; i < events().size(); ++i) {
        EXPECT_NE(events()[i].kind, Kind::open) << "event " << i;
    }
}

// Goes over the steps twice, first for the lengths of the waits, then for the calls that set the
// duties. Each pass stops at its first mismatch, since one missing or extra step shifts those
// after it and would fail them too.
TEST_F(ColourCycle, EachCycleIsTheSweepThenThePattern) {
    const auto steps = cycle::steps(events());
    ASSERT_EQ(steps.size(), 2u * steps_per_cycle);
    // The first step that differs, in words; the rest follow from it.
    for (int n = 0; n < 2 * steps_per_cycle; ++n) {
        // With 72 steps a cycle, n = 62 is the last of the sweep, 63 the first of the pattern, and
        // 72 is in a sweep again.
        const bool sweep = n % steps_per_cycle < sweep_steps;
        const double wait = steps[static_cast<std::size_t>(n)].wait_us;
        const double wanted = sweep ? 100'000 : 500'000;
        if (wait != wanted) {
            ADD_FAILURE() << "step " << n << " (" << cycle::place(n).describe() << "): a wait of "
                          << wait << " us where the cycle has " << wanted << " us";
            break;
        }
    }
    for (int n = 0; n < 2 * steps_per_cycle; ++n) {
        const bool sweep = n % steps_per_cycle < sweep_steps;
        bool differs = false;
        for (const Event* e : step_events(n)) {
            if (e->kind != Kind::wait && e->kind != (sweep ? Kind::write : Kind::width)) {
                ADD_FAILURE() << "step " << n << " (" << cycle::place(n).describe()
                              << "): the duties set by "
                              << (e->kind == Kind::write ? "write()" : "another call")
                              << " where the cycle sets them by "
                              << (sweep ? "write()" : "pulsewidth_ms()");
                // The break leaves just the loop over the step's events; the flag carries the stop
                // to the loop over the steps.
                differs = true;
                break;
            }
        }
        if (differs) {
            break;
        }
    }
}

TEST_F(ColourCycle, WaitsOneTenthInTheSweepAndHalfASecondInThePattern) {
    int short_waits = 0, long_waits = 0;
    // Virtual time has to move in the waits alone, the writes between them taking none, so the
    // first wait starts at 0.
    double previous_end = 0;
    for (const Event& e : events()) {
        if (e.kind != Kind::wait) {
            continue;
        }
        const double length = std::stod(e.value);
        // A wait of some other length is counted in neither total, and so shows up in the
        // comparisons after the loop.
        short_waits += length == 100'000;
        long_waits += length == 500'000;
        EXPECT_EQ(e.time_us, previous_end) << "each wait follows the last without a gap";
        previous_end = e.time_us + length;
    }
    EXPECT_EQ(short_waits, 2 * sweep_steps);
    EXPECT_EQ(long_waits, 2 * pattern_steps);
    // One cycle takes 63 * 0.1 s + 9 * 0.5 s = 6.3 + 4.5 = 10.8 s. Whole microseconds of this size
    // are exact in a double, so equality can be asked for.
    EXPECT_EQ(previous_end, 2 * 10.8e6);
}

// Blue is on p23 but is written last, so the pins come as 22, 24, 23. The first cycle is enough
// here, because TheSecondCycleRepeatsTheFirstFromAngleZero holds the second against it.
TEST_F(ColourCycle, WritesRedGreenBlueThenWaits) {
    for (int n = 0; n < steps_per_cycle; ++n) {
        const auto step = step_events(n);
        ASSERT_EQ(step.size(), 4u) << "step " << n;
        EXPECT_EQ(step[0]->pin, "p22") << "step " << n;
        EXPECT_EQ(step[1]->pin, "p24") << "step " << n;
        EXPECT_EQ(step[2]->pin, "p23") << "step " << n;
        EXPECT_EQ(step[3]->kind, Kind::wait) << "step " << n;
    }
}

// Uses EXPECT_EQ because EXPECT_FLOAT_EQ would accept a difference of a few units in the last
// place, which is just what has to be noticed.
TEST_F(ColourCycle, SweepDutiesFollowTheAccumulatedAngleBitForBit) {
    const std::vector<float> angles = accumulated_angles();
    ASSERT_EQ(angles.size(), static_cast<std::size_t>(sweep_steps));
    // Pins down the reference itself before the trace is held against it: the rounded additions
    // end a little short of 6.2.
    EXPECT_EQ(angles.back(), 6.1999965f);
    for (int n = 0; n < sweep_steps; ++n) {
        const Expected want = sweep_duties(angles[static_cast<std::size_t>(n)]);
        const auto step = step_events(n);
        ASSERT_EQ(step.size(), 4u);
        // The trace holds the float the application passed, to 9 significant digits: enough
        // to give back the same float.
        EXPECT_EQ(std::stof(step[0]->value), want.red) << "step " << n;
        EXPECT_EQ(std::stof(step[1]->value), want.green) << "step " << n;
        EXPECT_EQ(std::stof(step[2]->value), want.blue) << "step " << n;
    }
}

TEST_F(ColourCycle, AnglesAreNotMultipliedSteps) {
    // Computing the angle as k * 0.1f gives different floats; the accumulated sum is what the
    // application must use, and the trace tells the two apart.
    const std::vector<float> angles = accumulated_angles();
    int differing = 0;
    for (int k = 0; k < sweep_steps; ++k) {
        const float multiplied = static_cast<float>(k) * 0.1f;
        // A step can tell the two ways apart when both the angle and the red duty made from it
        // differ. At k = 0 and k = 1 the angles agree, and near a peak, where the cosine is flat,
        // different angles may round to the same duty.
        if (multiplied != angles[static_cast<std::size_t>(k)] &&
            sweep_duties(multiplied).red != sweep_duties(angles[static_cast<std::size_t>(k)]).red) {
            const auto step = step_events(k);
            EXPECT_NE(std::stof(step[0]->value), sweep_duties(multiplied).red) << "step " << k;
            ++differing;
        }
    }
    // With no step that tells them apart, the loop would have checked nothing and still passed.
    EXPECT_GT(differing, 0);
}

// Literal values catch an error that the application and sweep_duties might share. For k = 10 the
// angle is 1.0, so red is (0.54030 + 1) / 2 = 0.77015.
TEST_F(ColourCycle, SampleStepsShowTheExpectedColours) {
    struct Row {
        int k;
        double red, green, blue;
    };
    // The rows lie close to the extremes of each colour: red peaks at 0, green is lowest near 10,
    // blue peaks near 21, red is lowest near 31, green peaks near 42 and blue is lowest near 52.
    const Row table[] = {
        {0, 1.00000, 0.25000, 0.25000},  {10, 0.77015, 0.00056, 0.72929},
        {21, 0.24758, 0.25243, 0.99999}, {31, 0.00043, 0.73178, 0.76779},
        {42, 0.25487, 0.99997, 0.24516}, {52, 0.73426, 0.76542, 0.00032},
    };
    const auto steps = cycle::steps(events());
    for (const Row& row : table) {
        const auto& duty = steps.at(static_cast<std::size_t>(row.k)).duty;
        // The tolerance is half a unit of the table's fifth decimal.
        EXPECT_NEAR(duty[cycle::index(cycle::Colour::red)], row.red, 5e-6) << "step " << row.k;
        EXPECT_NEAR(duty[cycle::index(cycle::Colour::green)], row.green, 5e-6) << "step " << row.k;
        EXPECT_NEAR(duty[cycle::index(cycle::Colour::blue)], row.blue, 5e-6) << "step " << row.k;
    }
    EXPECT_EQ(steps[0].duty[cycle::index(cycle::Colour::red)], 1.0)
        << "red peaks at exactly 1 in the first step";
}

TEST_F(ColourCycle, SweepDutiesAddUpToOneAndAHalfAndStayInRange) {
    const auto steps = cycle::steps(events());
    for (int k = 0; k < sweep_steps; ++k) {
        const auto& d = steps[static_cast<std::size_t>(k)].duty;
        // Three cosines a third of a turn apart cancel out, which leaves 3 * 0.5; the tolerance
        // covers the rounding to float.
        EXPECT_NEAR(d[0] + d[1] + d[2], 1.5, 5e-7) << "step " << k;
        for (double v : d) {
            // Strictly above 0, as no step falls on the exact bottom of a cosine; 1 is allowed
            // because red reaches it at angle 0.
            EXPECT_GT(v, 0.0) << "step " << k;
            EXPECT_LE(v, 1.0) << "step " << k;
        }
    }
}

TEST_F(ColourCycle, TestPatternCountsThroughTheChannelsThenTurnsAllOff) {
    // Pulse widths in ms, in the order the step sets them: red (p22), green (p24), blue (p23).
    const char* const pattern[pattern_steps][3] = {
        {"0", "0", "0"},    // none
        {"20", "0", "0"},   // red
        {"0", "20", "0"},   // green
        {"20", "20", "0"},  // red, green
        {"0", "0", "20"},   // blue
        {"20", "0", "20"},  // red, blue
        {"0", "20", "20"},  // green, blue
        {"20", "20", "20"}, // all
        {"0", "0", "0"},    // all off
    };
    for (int i = 0; i < pattern_steps; ++i) {
        const auto step = step_events(sweep_steps + i);
        ASSERT_EQ(step.size(), 4u);
        for (std::size_t c = 0; c < 3; ++c) {
            // A std::string, so that the comparison with "20" below is of text and not of
            // addresses.
            const std::string want = pattern[i][c];
            EXPECT_EQ(step[c]->kind, Kind::width);
            EXPECT_EQ(step[c]->value, want) << "pattern step " << i << " channel " << c;
            // A pulse of 20 ms fills the whole period of 20000 us, hence a duty of exactly 1.
            EXPECT_EQ(step[c]->duty, want == "20" ? 1.0 : 0.0)
                << "pattern step " << i << " channel " << c;
        }
    }
}

// Fails if the angle were carried over instead of reset. Times are left out of the comparison,
// since the second cycle's events lie 10.8 s after the first's.
TEST_F(ColourCycle, TheSecondCycleRepeatsTheFirstFromAngleZero) {
    const auto steps = cycle::steps(events());
    ASSERT_EQ(steps.size(), 2u * steps_per_cycle);
    for (int n = 0; n < steps_per_cycle; ++n) {
        const auto first = step_events(n);
        const auto second = step_events(n + steps_per_cycle);
        ASSERT_EQ(first.size(), second.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i]->name, second[i]->name) << "step " << n;
            EXPECT_EQ(first[i]->pin, second[i]->pin) << "step " << n;
            EXPECT_EQ(first[i]->value, second[i]->value) << "step " << n;
        }
    }
}

// The run ends at the wait that reaches the virtual time asked for, or after whole spans of
// the cycle's 72 steps, whatever the steps are.
TEST(SimulatedBoard, EndsAtAVirtualTimeFromTheCommandLineOrTheEnvironment) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        double until_s; // or 0
        int steps;      // when until_s is 0
    };
    const Case cases[] = {
        {{"--duration", "1"}, {}, 1, 0},
        {{}, {"HALCYRA_SIM_DURATION=0.25"}, 0.25, 0},
        {{}, {"HALCYRA_SIM_CYCLES=3"}, 0, 3 * steps_per_cycle},
        {{}, {}, 0, steps_per_cycle}, // one cycle by default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? (c.env.empty() ? "default" : c.env[0]) : c.args[0]);
        const std::string path = test::temp_path("sim.trace");
        std::vector<std::string> argv = {HALCYRA_SIM, "--trace", path, "--quiet"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::Run r = test::run(argv, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto parsed = trace::parse_file(path);
        std::remove(path.c_str());
        const auto steps = cycle::steps(parsed.events);
        ASSERT_FALSE(steps.empty());
        if (c.until_s == 0) {
            EXPECT_EQ(steps.size(), static_cast<std::size_t>(c.steps));
            continue;
        }
        // the last wait reaches the time, the one before it does not
        const auto end_s = [](const cycle::Step& s) { return (s.start_us + s.wait_us) / 1e6; };
        // For 0.25 s the waits end at 0.1, 0.2 and 0.3 s, so the third is the last. For 1 s the
        // tenth ends at exactly 1, which is why equality counts as reached.
        EXPECT_GE(end_s(steps.back()), c.until_s);
        if (steps.size() > 1) {
            EXPECT_LT(end_s(steps[steps.size() - 2]), c.until_s);
        }
    }
}

// Linux's /dev/full can be opened, but writing to it fails as on a full disk, so the error appears
// after the trace has been opened.
TEST(SimulatedBoard, ATraceTheDiskDidNotTakeFailsTheRun) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const test::Run r = test::run({HALCYRA_SIM, "--trace", "/dev/full", "--quiet"});
    // Status 1 sets a failed run apart from the 2 of a usage error.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(halcyra::test::says(r.err, "halcyra-sim: cannot write /dev/full: ")) << r.err;
}

TEST(SimulatedBoard, RejectsBadOptionsWithTheAllowedRange) {
    struct Case {
        const char* option;
        const char* says;
    };
    // NaN compares false with every bound, so a check for "too small or too large" alone would let
    // it pass. Infinity tries the upper limit, 3650 * 86400 = 315360000 s.
    const Case cases[] = {
        {"--cycles=0", "--cycles must be a whole number of 1 or more"},
        {"--cycles=x", "--cycles"},
        {"--max-steps=0", "--max-steps must be a whole number of 1 or more"},
        {"--duration=-1", "--duration must be more than 0 and at most"},
        {"--duration=inf", "at most 315360000 s (3650.00 days)"},
        {"--duration=nan", "--duration must be"},
        {"--speed=nan", "--speed must be 0 (unpaced) or a finite factor from 0.001 (a thousandth "
                        "of real time) up"},
        {"--frobnicate", "frobnicate"},
    };
    for (const Case& c : cases) {
        const test::Run r = test::run({HALCYRA_SIM, c.option});
        EXPECT_EQ(r.exit_code, 2) << c.option;
        EXPECT_TRUE(halcyra::test::says(r.err, c.says)) << c.option << ": " << r.err;
    }
}

} // namespace
