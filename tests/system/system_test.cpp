// The real image in the emulator against the application on the simulated board, and the
// two programs' views of a run as a person sees them.
#include "halcyra/check.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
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
    return {{"shipped", image, HALCYRA_SIM},
            edited("pattern-8"),
            edited("sweep-200ms"),
            edited("red-duty-999999"),
            edited("red-duty-999998")};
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

// The image and the simulated board run with the same options, each writing a trace: how each
// program ended, and the steps each trace shows.
struct BothRuns {
    test::Run emu, sim;
    std::vector<cycle::Step> image, board;
};
BothRuns run_both(const Application& a, const std::vector<std::string>& options) {
    BothRuns r;
    const std::string emu_trace = test::temp_path("emu.trace");
    const std::string sim_trace = test::temp_path("sim.trace");
    std::vector<std::string> emu = {HALCYRA_EMU, a.image, "--trace", emu_trace, "-q"};
    std::vector<std::string> sim = {a.sim, "--trace", sim_trace, "-q"};
    emu.insert(emu.end(), options.begin(), options.end());
    sim.insert(sim.end(), options.begin(), options.end());
    r.emu = test::run(emu);
    r.sim = test::run(sim);
    r.image = steps_of(emu_trace);
    r.board = steps_of(sim_trace);
    std::remove(emu_trace.c_str());
    std::remove(sim_trace.c_str());
    return r;
}

// The two with each other, row by row. Every application, whatever it does, an image and a
// simulated board that agree: two of the shipped cycles' worth of steps, waits to the
// microsecond (both count whole microseconds from the call) and duties to half a PWM tick.
// And red on written as the duty 0.999999, within half a tick of 1: both follow the cycle
// (--check), the simulated board showing the duty asked for and the image the whole period
// (steady high: its driver writes MR0 + 1 for 480,000 ticks).
TEST(Differential, TheImageShowsWhatTheSimulatedBoardShowsToHalfAPwmTick) {
    struct Row {
        Application app;
        std::vector<std::string> options;
        std::size_t steps;
        bool red_on_at_0999999 = false;
    };
    std::vector<Row> rows;
    for (const Application& a : applications()) {
        rows.push_back({a, {"--max-steps", "144"}, 144});
    }
    if (application_follows_the_cycle()) { // else the application's own tests say so
        rows.push_back({edited("red-duty-999999"), {"--cycles", "1", "--check"}, 72, true});
    }
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.app.name) + " " + row.options.front());
        if (!built(row.app)) {
            // the edits' own tests name the rest
            skipped += row.red_on_at_0999999 ? row.app.name : "";
            continue;
        }
        const BothRuns r = run_both(row.app, row.options);
        ASSERT_EQ(r.emu.exit_code, 0) << r.emu.err;
        ASSERT_EQ(r.sim.exit_code, 0) << r.sim.err;
        ASSERT_EQ(r.image.size(), row.steps);
        const auto against = check::compare(r.image, r.board, half_tick + 1e-9, 0.0005);
        EXPECT_TRUE(against.ok()) << against.problems.front();
        EXPECT_LE(against.worst_difference, half_tick + 1e-9);
        EXPECT_GT(against.worst_difference, 0.0) << "the image has ticks, the simulated board not";
        if (!row.red_on_at_0999999) {
            continue;
        }
        ASSERT_EQ(r.board.size(), row.steps);
        const std::size_t red = cycle::index(cycle::Colour::red);
        for (const std::size_t n : {64, 66, 68, 70}) { // i = 1, 3, 5, 7: red on
            EXPECT_EQ(r.image[n].duty[red], 1.0) << "step " << n;
            EXPECT_NEAR(r.board[n].duty[red], static_cast<double>(0.999999f), 1e-9) // 9 digits
                << "step " << n;
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << not_built(skipped);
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
        // more than half a tick below 1 on both: 479,999 ticks, and 0.999998 as asked
        {edited("red-duty-999998"),
         "departs from the halcyra cycle at step 64 (cycle 1, test-pattern step i = 1): the LED "
         "shows red 0.999998, green 0.000000, blue 0.000000 where the cycle has red 1.000000, "
         "green 0.000000, blue 0.000000"},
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
        EXPECT_TRUE(halcyra::test::says(checked.out, "  " + c.verdict + "\n")) << checked.out;
        EXPECT_TRUE(halcyra::test::says(checked.out,
                                        "--cycles counted spans of 72 steps: the image does not "
                                        "follow the halcyra cycle"))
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
        EXPECT_TRUE(halcyra::test::says(sim.out, "halcyra-sim: " + c.verdict + "\n")) << sim.out;

        // The checker of a trace, as the shipped-cycle tests use it, names the same step.
        const auto parsed = trace::parse_file(trace);
        std::remove(trace.c_str());
        const auto report = check::check_cycles(cycle::steps(parsed.events), half_tick);
        ASSERT_FALSE(report.ok());
        const std::string place = c.verdict.substr(c.verdict.find("step "));
        EXPECT_TRUE(
            halcyra::test::begins(report.problems.front(), place.substr(0, place.find(':'))))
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
                EXPECT_TRUE(halcyra::test::begins(
                    line, "cycle 1  sweep step k = " + std::to_string(n) + " "))
                    << line;
            } else if (n < 71) {
                EXPECT_TRUE(halcyra::test::begins(
                    line, "cycle 1  test-pattern step i = " + std::to_string(n - 63) + " "))
                    << line;
            } else {
                EXPECT_TRUE(halcyra::test::begins(line, "step " + std::to_string(n) +
                                                            " as seen, 0.100000 s "))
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
            EXPECT_FALSE(halcyra::test::says(line, '\x1b')) << "no escape codes: " << line;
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
    }
}

// The shipped image's plain lines name its steps by their place in the cycle, the test
// pattern's with the channels on.
TEST(LiveView, TheShippedImagesLinesNameTheTestPatternsChannels) {
    const auto emu = test::run({HALCYRA_EMU, image, "--live", "-q"});
    ASSERT_EQ(emu.exit_code, 0) << emu.err;
    std::istringstream in(emu.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 72u) << emu.out;
    EXPECT_TRUE(halcyra::test::says(lines[67], "cycle 1  test-pattern step i = 4 (blue on) "));
}

// The run options both programs take are declared once (lib/options): a bad value of one is
// refused by both with the same status and the same words, but for the program's name.
TEST(CommandLine, BothProgramsRefuseABadRunOptionAlike) {
    struct Case {
        std::vector<std::string> args;
        std::string says; // after "halcyra-emu: " or "halcyra-sim: ", or CLI11's own words
    };
    const std::string cli11_tail = "; PROGRAM --help lists the options\n";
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
        // CLI11's own words, with the program's name before them
        {{"--cycles", "x"}, "PROGRAM: Could not convert: --cycles = x" + cli11_tail},
        {{"--max-steps", "1.5"}, "PROGRAM: Could not convert: --max-steps = 1.5" + cli11_tail},
        {{"--duration", "soon"}, "PROGRAM: Could not convert: --duration = soon" + cli11_tail},
        {{"--speed", "fast"}, "PROGRAM: Could not convert: --speed = fast" + cli11_tail},
        {{"--live=maybe"}, "PROGRAM: Could not convert: --live = maybe" + cli11_tail},
        {{"--quiet=x"}, "PROGRAM: Could not convert: --quiet = x" + cli11_tail},
        {{"--cycles"}, "PROGRAM: --cycles: 1 required INT missing" + cli11_tail},
        {{"--no-such-option"},
         "PROGRAM: The following argument was not expected: --no-such-option" + cli11_tail},
        // Bounds of which only one could end the run, in either order.
        {{"--cycles", "2", "--duration", "1"},
         "PROGRAM: --duration and --cycles each bound the run: give one of them\n"},
        {{"--duration", "1", "--max-steps", "5"},
         "PROGRAM: --duration and --max-steps each bound the run: give one of them\n"},
        {{"--forever", "--duration", "1"},
         "PROGRAM: --duration and --forever each bound the run: give one of them\n"},
        {{"--forever", "--max-steps", "1"},
         "PROGRAM: --forever and --max-steps each bound the run: give one of them\n"},
        {{"--cycles", "1", "--forever"},
         "PROGRAM: --forever and --cycles each bound the run: give one of them\n"},
        // A range is checked before a combination.
        {{"--cycles", "0", "--forever"}, "PROGRAM: --cycles must be a whole number of 1 or more\n"},
    };
    const auto expected = [](std::string says, const std::string& program) {
        for (std::size_t at; (at = says.find("PROGRAM")) != std::string::npos;) {
            says.replace(at, 7, program);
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

// Two outputs to one file would interleave or overwrite each other, and an output on the
// image would destroy it: refused before the run as a usage error naming both, however the
// two paths name the file (a link, hard or symbolic, "..", a file yet to be made).
TEST(CommandLine, TwoOutputsToOneFileAreRefusedNamingBoth) {
    const std::string dir = test::temp_path("outputs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string a = dir + "/a", made = dir + "/made.txt";
    std::FILE* f = std::fopen(a.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::symlink(a.c_str(), (dir + "/soft").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), (dir + "/hard").c_str()), 0);
    ASSERT_EQ(::symlink(made.c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
    const std::string image_link = dir + "/image.elf";
    ASSERT_EQ(::symlink(image.c_str(), image_link.c_str()), 0);
    struct Case {
        std::string program; // HALCYRA_EMU or HALCYRA_SIM
        std::vector<std::string> args;
        std::string says; // after "PROGRAM: "; empty: accepted
    };
    const std::string own = " are the same file: give each a file of its own\n";
    const std::vector<Case> cases = {
        {HALCYRA_EMU, {"--trace", a, "--vcd", a}, "--trace " + a + " and --vcd " + a + own},
        {HALCYRA_EMU, {"--trace", a, "--svg", a}, "--trace " + a + " and --svg " + a + own},
        {HALCYRA_EMU,
         {"--vcd", a, "--svg", dir + "/soft"},
         "--vcd " + a + " and --svg " + dir + "/soft" + own},
        {HALCYRA_EMU,
         {"--trace", dir + "/hard", "--vcd", a},
         "--trace " + dir + "/hard and --vcd " + a + own},
        {HALCYRA_EMU,
         {"--trace", made, "--vcd", dir + "/sub/../made.txt"},
         "--trace " + made + " and --vcd " + dir + "/sub/../made.txt" + own},
        {HALCYRA_EMU,
         {"--trace", dir + "/dangling", "--svg", made},
         "--trace " + dir + "/dangling and --svg " + made + own},
        {HALCYRA_EMU, {"--trace", image}, "--trace " + image + " and the image " + image + own},
        {HALCYRA_EMU,
         {"--vcd", image_link},
         "--vcd " + image_link + " and the image " + image + own},
        // Apart, or where any number may write: accepted.
        {HALCYRA_EMU, {"--trace", dir + "/apart.trace", "--vcd", dir + "/apart.vcd"}, ""},
        {HALCYRA_EMU, {"--trace", "/dev/null", "--vcd", "/dev/null"}, ""},
        {HALCYRA_EMU, {"--trace", "-", "--vcd", "/dev/null"}, ""},
        // "-" is standard output for the trace alone: to the others it is a file so named.
        {HALCYRA_EMU, {"--vcd", "-", "--svg", "-"}, "--vcd - and --svg -" + own},
        // Standard output goes to a file here (run.h): the trace may not be that file.
        {HALCYRA_SIM, {"--trace", "/dev/stdout"}, "--trace /dev/stdout and standard output" + own},
        {HALCYRA_EMU, {"--vcd", "/dev/stdout"}, "--vcd /dev/stdout and standard output" + own},
        {HALCYRA_SIM, {"--trace", dir + "/sim.trace"}, ""},
    };
    for (const Case& k : cases) {
        const bool emu = k.program == HALCYRA_EMU;
        std::vector<std::string> argv = {k.program};
        if (emu) {
            argv.push_back(image);
        }
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        argv.insert(argv.end(), {"--max-steps", "1", "-q"});
        SCOPED_TRACE(argv[2] + " " + argv[3]);
        const auto r = test::run(argv);
        const std::string program = emu ? "halcyra-emu: " : "halcyra-sim: ";
        if (k.says.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, program + k.says);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::read_file(a), "") << "nothing was written before the refusal";
    EXPECT_NE(::access(made.c_str(), F_OK), 0) << "nor made";
    std::filesystem::remove_all(dir);
}

// With --trace - standard output carries the trace alone, so that it can go straight into
// the checker; the summary (and the steps shown) go to standard error.
TEST(CommandLine, TheTraceOnStandardOutputGoesStraightIntoTheChecker) {
    const auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    const std::vector<std::vector<std::string>> programs = {
        {HALCYRA_EMU, image},
        {HALCYRA_EMU, image, "--live"},
        {HALCYRA_SIM},
        {HALCYRA_SIM, "--steps"},
    };
    for (const auto& program : programs) {
        std::string command;
        for (const std::string& word : program) {
            command += quoted(word) + " ";
        }
        SCOPED_TRACE(command);
        const auto r = test::run(
            {"/bin/sh", "-c", command + "--trace - | " + quoted(HALCYRA_CHECK) + " /dev/stdin"});
        // The checker's verdict on the stream is its verdict on the same run's trace file.
        const std::string file = test::temp_path("streamed.trace");
        std::vector<std::string> to_file = program;
        to_file.insert(to_file.end(), {"--trace", file, "-q"});
        ASSERT_EQ(test::run(to_file).exit_code, 0);
        auto checked = test::run({HALCYRA_CHECK, file});
        for (std::size_t at; (at = checked.out.find(file)) != std::string::npos;) {
            checked.out.replace(at, file.size(), "/dev/stdin");
        }
        std::remove(file.c_str());
        EXPECT_EQ(r.exit_code, checked.exit_code) << r.out << r.err;
        EXPECT_EQ(r.out, checked.out) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.out, "/dev/stdin: 72 steps, 1 whole cycle\n")) << r.out;
        // The summary, and the steps shown, went to standard error.
        EXPECT_TRUE(halcyra::test::says(
            r.err, program[0] == HALCYRA_EMU ? "halcyra-emu summary\n  run: " : ", 72 waits, "))
            << r.err;
        if (program.size() > 2 || program.back() == "--steps") {
            EXPECT_GT(std::count(r.err.begin(), r.err.end(), '\n'), 72) << r.err;
        }
    }
}

TEST(Picture, TheEmulatorDrawsTheFirstCycle) {
    const std::string svg = test::temp_path("cycle.svg");
    const auto r = test::run({HALCYRA_EMU, image, "--svg", svg, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = test::read_file(svg);
    std::remove(svg.c_str());
    EXPECT_TRUE(halcyra::test::begins(text, "<?xml"));
    EXPECT_TRUE(halcyra::test::says(text, "</svg>"));
    // The README's picture is this one, drawn from today's image.
    EXPECT_TRUE(text == test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/docs/cycle.svg"))
        << "docs/cycle.svg is not what the image draws now: make svg";

    const auto bad = test::run({HALCYRA_EMU, image, "--duration", "1", "--svg", svg, "-q"});
    EXPECT_NE(bad.exit_code, 0) << "a run without a whole cycle has nothing to draw";
    EXPECT_TRUE(halcyra::test::says(bad.err, "no whole cycle")) << bad.err;
}

// The number written just before `word` ("146039" in "2028 cycles, 146039 waits"), or -1.
long long number_before(const std::string& text, const std::string& word) {
    const std::size_t at = text.find(word);
    if (at == std::string::npos) {
        return -1;
    }
    std::size_t from = at;
    while (from > 0 && (std::isdigit(static_cast<unsigned char>(text[from - 1])) != 0 ||
                        text[from - 1] == ',')) {
        --from;
    }
    std::string digits;
    for (std::size_t i = from; i < at; ++i) {
        if (text[i] != ',') {
            digits += text[i];
        }
    }
    return digits.empty() ? -1 : std::stoll(digits);
}

// Ctrl-C or SIGTERM on any run, bounded or not, paced or not: it ends where it is with the
// signal's own status (not killed by it), the trace and the waveform whole to their last line,
// and the summary, which counts what the trace holds.
TEST(Interrupt, EitherSignalEndsAnyRunWithItsFilesWholeAndItsSummary) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool vcd; // also writes a waveform
    };
    const std::vector<Case> cases = {
        {"emulator, for ever", {HALCYRA_EMU, image, "--forever"}, true},
        {"emulator, cycles",
         {HALCYRA_EMU, image, "--cycles", "100000", "--max-duration", "2e6"},
         true},
        {"emulator, duration", {HALCYRA_EMU, image, "--duration", "2e6"}, true},
        // a signal while the pacer sleeps through a step of 0.25 s or more
        {"emulator, paced", {HALCYRA_EMU, image, "--live", "--speed", "2"}, false},
        {"simulated board, for ever", {HALCYRA_SIM, "--forever", "--speed", "1000"}, false},
        {"simulated board, cycles", {HALCYRA_SIM, "--cycles", "1000000"}, false},
    };
    for (const Case& k : cases) {
        for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
            SCOPED_TRACE(std::string(k.name) + ", " + strsignal(signal));
            const std::string trace_path = test::temp_path("signalled.trace");
            const std::string vcd_path = test::temp_path("signalled.vcd");
            std::vector<std::string> argv = k.argv;
            argv.insert(argv.end(), {"--trace", trace_path});
            if (k.vcd) {
                argv.insert(argv.end(), {"--vcd", vcd_path});
            }
            test::Child child(argv);
            ASSERT_TRUE(child.started());
            // Well into the run, past the start-up: steps written out (the trace in blocks,
            // the plain lines of a paced run one by one), however slow the machine.
            for (int i = 0; i < 1000 && child.running() && child.out().empty() &&
                            test::read_file(trace_path).empty();
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(child.running()) << "the run ended before the signal: make it longer";
            child.signal(signal);
            const int ended = child.wait(std::chrono::seconds(30));
            EXPECT_EQ(ended, status)
                << "(" << ended - 128 << " would be the signal's number: killed by it)";
            const auto parsed = trace::parse_file(trace_path);
            const std::string vcd = k.vcd ? test::read_file(vcd_path) : "";
            std::remove(trace_path.c_str());
            std::remove(vcd_path.c_str());
            EXPECT_EQ(parsed.error, "");
            EXPECT_GT(cycle::steps(parsed.events).size(), 0u);
            const auto waits =
                std::count_if(parsed.events.begin(), parsed.events.end(),
                              [](const trace::Event& e) { return e.kind == trace::Kind::wait; });
            const std::string out = child.out();
            if (k.argv[0] == HALCYRA_EMU) {
                EXPECT_TRUE(halcyra::test::says(out, "halcyra-emu summary\n")) << out;
                EXPECT_EQ(test::count_after(out, "  waits: "), static_cast<std::uint64_t>(waits))
                    << out;
            } else {
                EXPECT_EQ(number_before(out, " waits, "), waits) << out;
            }
            if (k.vcd) {
                // The waveform brought up to the end of the run: its last line a time stamp.
                ASSERT_FALSE(vcd.empty());
                EXPECT_EQ(vcd.back(), '\n');
                const std::size_t last = vcd.rfind('\n', vcd.size() - 2);
                EXPECT_EQ(vcd[last + 1], '#') << vcd.substr(last);
            }
        }
    }
}

// A count is grouped and in its plural wherever the programs give one: "(1 steps)" and
// "1 steps checked" were seen, and "45264 steps checked".
TEST(CommandLine, CountsAreGroupedAndInTheirPlural) {
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {{HALCYRA_EMU, image, "--cycles", "2", "--max-duration", "1"},
         {"halcyra-emu: 0 of 2 cycles after 1 s of virtual time; giving up\n"}},
        {{HALCYRA_EMU, image, "--max-steps", "1", "--max-duration", "0.0005"},
         {"halcyra-emu: 0 of 1 step after 0.0005 s of virtual time; giving up\n"}},
    };
    for (const Case& k : cases) {
        const auto r = test::run(k.argv);
        for (const std::string& said : k.says) {
            EXPECT_TRUE(halcyra::test::says(r.out + r.err, said))
                << testing::PrintToString(k.argv) << ":\n"
                << r.out << r.err;
        }
    }
    // One step, whatever the application makes of it: never "1 steps".
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{HALCYRA_EMU, image, "--max-steps", "1"},
          std::vector<std::string>{HALCYRA_SIM, "--max-steps", "1"}}) {
        const auto r = test::run(argv);
        EXPECT_TRUE(halcyra::test::says(r.out, "1 step")) << r.out;
        EXPECT_FALSE(halcyra::test::says(r.out, "1 steps")) << r.out;
    }
    // A long run's counts of waits and steps: their thousands grouped (std::regex is left out:
    // GCC 12 warns inside it under the sanitizers).
    const auto counts = [](const std::string& text) {
        std::vector<std::string> found;
        for (const char* what : {" waits", " steps"}) {
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1)) {
                std::size_t from = at;
                while (from > 0 && (std::isdigit(static_cast<unsigned char>(text[from - 1])) != 0 ||
                                    text[from - 1] == ',')) {
                    --from;
                }
                if (from < at) {
                    found.push_back(text.substr(from, at - from));
                }
            }
        }
        return found;
    };
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{HALCYRA_EMU, image, "--duration", "1000"},
          std::vector<std::string>{HALCYRA_SIM, "--duration", "1000"}}) {
        const auto r = test::run(argv);
        const std::vector<std::string> found = counts(r.out);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const std::string& n) {
            return n.find(',') != std::string::npos;
        })) << r.out;
        for (const std::string& n : found) {
            std::size_t digits = 0; // in a row, before a comma
            bool grouped = true;
            for (const char c : n) {
                digits = c == ',' ? 0 : digits + 1;
                grouped = grouped && digits <= 3;
            }
            EXPECT_TRUE(grouped) << n << " in:\n" << r.out;
        }
    }
}

} // namespace
