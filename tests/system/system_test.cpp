// The real image in the emulator against the application on the simulated board, and the
// two programs' views of a run as a person sees them.
#include "halcyra/check.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace halcyra;

const std::string image = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
constexpr double half_tick = 0.5 / 480'000;

std::vector<cycle::Step> steps_of(const std::string& path) {
    const auto parsed = trace::parse_file(path);
    EXPECT_EQ(parsed.error, "") << path;
    return cycle::steps(parsed.events);
}

// The application as a developer might edit it (cmake/edited.cmake): the firmware build's
// image and the simulated board built from the same edited source.
struct Application {
    const char* name;
    std::string image, sim;
};
Application edited(const char* name) {
    return {name, std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/edited-" + name + ".elf",
            std::string(HALCYRA_SIM_DIR) + "/halcyra-sim-" + name};
}
// The shipped application and its edits, each as an image and a simulated board.
std::vector<Application> applications() {
    return {{"shipped", image, HALCYRA_SIM}, edited("pattern-8"), edited("sweep-200ms")};
}
// Whether both were built: an edit whose text src/main.cpp no longer has is left out.
bool built(const Application& a) {
    return access(a.image.c_str(), R_OK) == 0 && access(a.sim.c_str(), X_OK) == 0;
}
std::string not_built(const std::string& names) {
    return names + " not built: src/main.cpp no longer has the text the edit changes "
                   "(cmake/edited.cmake)";
}
// What the tools say of an edit is known for an edit of the shipped application; once the
// application itself departs from the halcyra cycle, its own tests say so, and these wait.
bool application_follows_the_cycle() {
    static const bool follows =
        test::run({HALCYRA_EMU, image, "--cycles", "1", "--check", "-q"}).exit_code == 0;
    return follows;
}
constexpr const char* application_changed =
    "src/main.cpp departs from the halcyra cycle: these tests edit the shipped application";

// The two with each other only, whatever the application does: an edited application whose
// image and simulated board agree passes here; the shipped cycle has tests of its own.
TEST(Differential, TheImageShowsWhatTheSimulatedBoardShowsToHalfAPwmTick) {
    for (const Application& a : applications()) {
        SCOPED_TRACE(a.name);
        if (!built(a)) {
            continue; // said by the tests of the edited applications
        }
        const std::string emu_trace = test::temp_path("emu.trace");
        const std::string sim_trace = test::temp_path("sim.trace");
        // two of the shipped cycles' worth of steps, whatever the cycle is now
        const auto emu =
            test::run({HALCYRA_EMU, a.image, "--max-steps", "144", "--trace", emu_trace, "-q"});
        ASSERT_EQ(emu.exit_code, 0) << emu.err;
        const auto sim = test::run({a.sim, "--max-steps", "144", "--trace", sim_trace, "-q"});
        ASSERT_EQ(sim.exit_code, 0) << sim.err;

        const auto image_steps = steps_of(emu_trace);
        const auto board_steps = steps_of(sim_trace);
        std::remove(emu_trace.c_str());
        std::remove(sim_trace.c_str());
        ASSERT_EQ(image_steps.size(), 144u);

        // Waits agree to the microsecond: both count whole microseconds from the call.
        const auto against = check::compare(image_steps, board_steps, half_tick + 1e-9, 0.0005);
        EXPECT_TRUE(against.ok()) << against.problems.front();
        EXPECT_LE(against.worst_difference, half_tick + 1e-9);
        EXPECT_GT(against.worst_difference, 0.0) << "the image has ticks, the simulated board not";
    }
}

// What the tools say of an edited application: the checks of the shipped cycle fail and name
// the first difference, by the step's number over the run and its place in the cycle; without
// --check the emulator shows the run and does not fail.
TEST(EditedApplication, TheShippedCycleChecksNameTheFirstDifference) {
    if (!application_follows_the_cycle()) {
        GTEST_SKIP() << application_changed;
    }
    struct Case {
        Application app;
        std::string verdict;
    };
    const Case cases[] = {
        {edited("pattern-8"),
         "departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): the LED "
         "shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has red 0.00000, green "
         "0.00000, blue 0.00000"},
        {edited("sweep-200ms"),
         "departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): a wait of "
         "200000.000 us where the cycle has 100000.000 us"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app.name);
        if (!built(c.app)) {
            skipped += std::string(skipped.empty() ? "" : ", ") + c.app.name;
            continue;
        }
        const std::string trace = test::temp_path("edited.trace");
        const auto checked =
            test::run({HALCYRA_EMU, c.app.image, "--cycles", "1", "--check", "--trace", trace});
        EXPECT_EQ(checked.exit_code, 1) << checked.err;
        EXPECT_NE(checked.out.find("  " + c.verdict + "\n"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("--cycles counted spans of 72 steps: the image does not "
                                   "follow the halcyra cycle"),
                  std::string::npos)
            << checked.out;

        const auto shown = test::run({HALCYRA_EMU, c.app.image, "--cycles", "1", "-q"});
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        // quiet, the check says on standard error why it failed
        const auto quiet =
            test::run({HALCYRA_EMU, c.app.image, "--cycles", "1", "--check", "--quiet"});
        EXPECT_EQ(quiet.exit_code, 1);
        EXPECT_EQ(quiet.err, "halcyra-emu: " + c.verdict + "\n");
        const auto quiet_sim = test::run({c.app.sim, "--cycles", "1", "--check", "--quiet"});
        EXPECT_EQ(quiet_sim.exit_code, 1);
        EXPECT_EQ(quiet_sim.err, "halcyra-sim: " + c.verdict + "\n");

        const auto sim = test::run({c.app.sim, "--cycles", "1", "--check"});
        EXPECT_EQ(sim.exit_code, 1) << sim.err;
        EXPECT_NE(sim.out.find("halcyra-sim: " + c.verdict + "\n"), std::string::npos) << sim.out;

        // The checker of a trace, as the shipped-cycle tests use it, names the same step.
        const auto parsed = trace::parse_file(trace);
        std::remove(trace.c_str());
        const auto report = check::check_cycles(cycle::steps(parsed.events), half_tick);
        ASSERT_FALSE(report.ok());
        const std::string place = c.verdict.substr(c.verdict.find("step "));
        EXPECT_EQ(report.problems.front().rfind(place.substr(0, place.find(':')), 0), 0u)
            << report.problems.front();
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << not_built(skipped);
    }
}

// The view labels a step by the halcyra cycle only while the run follows it: the step where
// the cut test pattern would have its ninth step is the next cycle's first sweep step, and it
// and every step after it are shown as seen, on both programs.
TEST(EditedApplication, TheViewNamesStepsAsSeenFromTheDeparture) {
    const Application a = edited("pattern-8");
    if (!application_follows_the_cycle()) {
        GTEST_SKIP() << application_changed;
    }
    if (!built(a)) {
        GTEST_SKIP() << not_built(a.name);
    }
    const std::vector<std::vector<std::string>> programs = {{HALCYRA_EMU, a.image}, {a.sim}};
    for (std::vector<std::string> argv : programs) {
        const std::string program = argv.back();
        argv.insert(argv.end(), {"--live", "--no-color", "--max-steps", "80", "-q"});
        const auto r = test::run(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream in(r.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 80u) << program;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            if (n < 63) {
                EXPECT_EQ(line.rfind("cycle 1  sweep step k = " + std::to_string(n) + " ", 0), 0u)
                    << line;
            } else if (n < 71) {
                EXPECT_EQ(
                    line.rfind("cycle 1  test-pattern step i = " + std::to_string(n - 63) + " ", 0),
                    0u)
                    << line;
            } else {
                EXPECT_EQ(line.rfind("step " + std::to_string(n) + " as seen, 0.100000 s ", 0), 0u)
                    << line;
            }
        }
    }
}

// Without a terminal the live view prints one plain line per step, the same on both but for
// the virtual time (the image starts its first step after its start-up) and the last printed
// digit of a duty (the image's duties are whole PWM ticks).
TEST(LiveView, BothProgramsPrintTheSameStepsWhenNotOnATerminal) {
    struct Line {
        std::string phase;
        double red = 0, green = 0, blue = 0;
    };
    auto lines = [](const std::string& text) {
        std::vector<Line> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << "no escape codes: " << line;
            Line l;
            const std::size_t time = line.find("t=");
            l.phase = line.substr(0, time);
            std::istringstream duties(line.substr(line.find(" s ", time) + 3));
            std::string name;
            duties >> name >> l.red >> name >> l.green >> name >> l.blue;
            result.push_back(l);
        }
        return result;
    };
    for (const Application& app : applications()) {
        SCOPED_TRACE(app.name);
        if (!built(app)) {
            continue; // said by the tests of the edited applications
        }
        const auto emu = test::run({HALCYRA_EMU, app.image, "--live", "-q"});
        ASSERT_EQ(emu.exit_code, 0) << emu.err;
        const auto sim = test::run({app.sim, "--live", "-q"});
        ASSERT_EQ(sim.exit_code, 0) << sim.err;
        const auto a = lines(emu.out), b = lines(sim.out);
        ASSERT_EQ(a.size(), 72u);
        ASSERT_EQ(b.size(), 72u);
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].phase, b[i].phase);
            EXPECT_NEAR(a[i].red, b[i].red, 1.1e-5) << a[i].phase;
            EXPECT_NEAR(a[i].green, b[i].green, 1.1e-5) << a[i].phase;
            EXPECT_NEAR(a[i].blue, b[i].blue, 1.1e-5) << a[i].phase;
        }
        if (app.image == image) {
            EXPECT_NE(a[67].phase.find("test-pattern step i = 4 (blue on)"), std::string::npos);
        }
    }
}

// The run options both programs take are declared once (lib/options): a bad value of one is
// refused by both with the same status and the same words, but for the program's name.
TEST(CommandLine, BothProgramsRefuseABadRunOptionAlike) {
    struct Case {
        std::vector<std::string> args;
        std::string says; // after "halcyra-emu: " or "halcyra-sim: ", or CLI11's own words
    };
    const std::string cli11_tail = "\nRun with --help for more information.\n";
    const std::vector<Case> cases = {
        {{"--cycles", "0"}, "PROGRAM: --cycles must be a whole number of 1 or more\n"},
        {{"--cycles=-2"}, "PROGRAM: --cycles must be a whole number of 1 or more\n"},
        {{"--max-steps", "0"}, "PROGRAM: --max-steps must be a whole number of 1 or more\n"},
        {{"--duration", "0"},
         "PROGRAM: --duration must be more than 0 and at most 315360000 s (3650.00 days)\n"},
        {{"--duration", "nan"},
         "PROGRAM: --duration must be more than 0 and at most 315360000 s (3650.00 days)\n"},
        {{"--duration", "4e8"},
         "PROGRAM: --duration must be more than 0 and at most 315360000 s (3650.00 days)\n"},
        {{"--speed", "-1"},
         "PROGRAM: --speed must be 0 (unpaced) or a finite factor from 0.001 (a thousandth of real "
         "time) up\n"},
        {{"--speed", "inf"},
         "PROGRAM: --speed must be 0 (unpaced) or a finite factor from 0.001 (a thousandth of real "
         "time) up\n"},
        // a pace no one waits for: a 0.1 s step would take three thousand years
        {{"--speed", "1e-12"},
         "PROGRAM: --speed must be 0 (unpaced) or a finite factor from 0.001 (a thousandth of real "
         "time) up\n"},
        {{"--cycles", "x"}, "Could not convert: --cycles = x" + cli11_tail},
        {{"--max-steps", "1.5"}, "Could not convert: --max-steps = 1.5" + cli11_tail},
        {{"--duration", "soon"}, "Could not convert: --duration = soon" + cli11_tail},
        {{"--speed", "fast"}, "Could not convert: --speed = fast" + cli11_tail},
        {{"--live=maybe"}, "Could not convert: --live = maybe" + cli11_tail},
        {{"--quiet=x"}, "Could not convert: --quiet = x" + cli11_tail},
        {{"--cycles"}, "--cycles: 1 required INT missing" + cli11_tail},
    };
    const auto expected = [](std::string says, const std::string& program) {
        if (says.rfind("PROGRAM", 0) == 0) {
            says.replace(0, 7, program);
        }
        return says;
    };
    for (const Case& k : cases) {
        std::vector<std::string> emu = {HALCYRA_EMU, image}, sim = {HALCYRA_SIM};
        emu.insert(emu.end(), k.args.begin(), k.args.end());
        sim.insert(sim.end(), k.args.begin(), k.args.end());
        const auto e = test::run(emu), s = test::run(sim);
        EXPECT_EQ(e.exit_code, 2) << k.args[0];
        EXPECT_EQ(s.exit_code, 2) << k.args[0];
        EXPECT_EQ(e.err, expected(k.says, "halcyra-emu")) << k.args[0];
        EXPECT_EQ(s.err, expected(k.says, "halcyra-sim")) << k.args[0];
        EXPECT_EQ(e.out + s.out, "") << k.args[0];
    }
}

TEST(Picture, TheEmulatorDrawsTheFirstCycle) {
    const std::string svg = test::temp_path("cycle.svg");
    const auto r = test::run({HALCYRA_EMU, image, "--svg", svg, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = test::read_file(svg);
    std::remove(svg.c_str());
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
    // The README's picture is this one, drawn from today's image.
    EXPECT_TRUE(text == test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/docs/cycle.svg"))
        << "docs/cycle.svg is not what the image draws now: make svg";

    const auto bad = test::run({HALCYRA_EMU, image, "--duration", "1", "--svg", svg, "-q"});
    EXPECT_NE(bad.exit_code, 0) << "a run without a whole cycle has nothing to draw";
    EXPECT_NE(bad.err.find("no whole cycle"), std::string::npos) << bad.err;
}

// Ctrl-C on a run that would go on for ever: it ends at the end of a step with its own
// status (not killed by the signal), and what it wrote is whole.
TEST(Interrupt, CtrlCEndsARunForeverCleanly) {
    const std::vector<std::vector<std::string>> programs = {
        {HALCYRA_EMU, image, "--forever", "-q"},
        {HALCYRA_SIM, "--forever", "--speed", "1000", "-q"}, // paced, or its trace grows fast
    };
    for (auto argv : programs) {
        const std::string trace_path = test::temp_path("forever.trace");
        argv.push_back("--trace");
        argv.push_back(trace_path);
        test::Child child(argv);
        ASSERT_TRUE(child.started()) << argv[0];
        // Long enough to be well into the run, past the start-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        child.signal(SIGINT);
        const int status = child.wait(std::chrono::seconds(30));
        EXPECT_EQ(status, 130) << argv[0] << " (" << status - 128
                               << " would be the signal's number: killed by it)";
        const auto parsed = trace::parse_file(trace_path);
        std::remove(trace_path.c_str());
        EXPECT_EQ(parsed.error, "") << argv[0];
        EXPECT_GT(cycle::steps(parsed.events).size(), 0u) << argv[0];
    }
}

} // namespace
