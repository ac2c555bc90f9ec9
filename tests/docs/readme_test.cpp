// The README says what a run shows and what the build measures; each of those figures and
// sample lines is made again here from the image just built, so that none goes stale. (The
// speed figures depend on the machine: make bench writes them.)
#include "halcyra/check.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include "halcyra/text.h"
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace halcyra;

const std::string firmware_dir = HALCYRA_FIRMWARE_DIR;
// Built from firmware_dir, so it has to stay below it: constants of one source file are
// initialised in the order they are written.
const std::string image = firmware_dir + "/halcyra.elf";

// Reads the file on the first call and hands out the same string afterwards, so the tests of one
// process compare against one text.
const std::string& readme() {
    static const std::string text = test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/README.md");
    return text;
}
// docs/emulator.md, which gives the figures of a run's waveform and timing.
const std::string& emulator_page() {
    static const std::string text =
        test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/docs/emulator.md");
    return text;
}

using halcyra::text::format;
using halcyra::text::grouped;

// The count after `label` in `text`; -1 without one.
long long number_after(const std::string& text, const std::string& label) {
    // A missing label becomes -1 instead of an exception, so it ends up in the formatted sentence
    // or fails a check that the count is positive.
    const auto n = test::count_after(text, label);
    return n ? static_cast<long long>(*n) : -1;
}

// A macro rather than a function, so that a failure is reported at the line of the figure
// concerned. It expects and does not assert, so one run lists every stale figure of a test.
#define EXPECT_IN_README(text)                                                                     \
    EXPECT_TRUE(halcyra::test::says(readme(), text))                                               \
        << "the README should say so, as the build and a run do now"
#define EXPECT_IN_EMULATOR_PAGE(text)                                                              \
    EXPECT_TRUE(halcyra::test::says(emulator_page(), text))                                        \
        << "docs/emulator.md should say so, as a run does now"

// One cycle of the image with its summary, its trace and its plain view lines.
struct Cycle {
    test::Run run;
    std::vector<cycle::Step> steps;
};
// The emulator runs once, on the first call, and the tests that need a cycle share the result, so
// none of them may depend on being the first. The trace is parsed into steps before its temporary
// file is removed.
const Cycle& one_cycle() {
    static const Cycle c = [] {
        Cycle r;
        const std::string trace = test::temp_path("readme.trace");
        r.run = test::run({HALCYRA_EMU, image, "--live", "--no-color", "--trace", trace});
        r.steps = cycle::steps(trace::parse_file(trace).events);
        std::remove(trace.c_str());
        return r;
    }();
    return c;
}

TEST(Readme, SampleLinesAreThoseOfARun) {
    const Cycle& c = one_cycle();
    ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
    std::istringstream in(readme());
    int samples = 0;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so prose that mentions a
        // cycle further in is not taken for a sample.
        if (line.rfind("cycle 1  ", 0) == 0) {
            ++samples;
            EXPECT_TRUE(halcyra::test::says(c.run.out, line + "\n"))
                << "a README sample line no run prints now:\n"
                << line;
        }
    }
    // Without this floor the test would pass with nothing compared if the README lost its samples
    // or their prefix changed.
    EXPECT_GE(samples, 4) << "the README's sample of the plain view";
}

TEST(Readme, FiguresOfTheBuild) {
    const std::string size = test::read_file(firmware_dir + "/halcyra.size");
    const long long flash = number_after(size, "flash ");
    // The flash count is asserted positive below, so a size file without that label stops the test
    // before any sentence is built from -1.
    const long long ram = number_after(size, "static RAM ");
    ASSERT_GT(flash, 0) << size;
    EXPECT_IN_README(format("| image flash | %s bytes of 512 KiB", grouped(flash).c_str()));
    EXPECT_IN_README(format("| static RAM | %lld bytes: `.data` %lld, `.bss` %lld", ram,
                            number_after(size, ".data "), number_after(size, ".bss ")));

    // The tool gets the root function first, then every .ci file found at any depth under the two
    // directories. The directory iterator promises no order, so the files may be passed in a
    // different order from one machine to another.
    std::vector<std::string> argv = {HALCYRA_STACKDEPTH, "Reset_Handler"};
    for (const char* dir : {"/src", "/platform"}) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(firmware_dir + dir)) {
            if (f.path().extension() == ".ci") {
                argv.push_back(f.path().string());
            }
        }
    }
    const test::Run depth = test::run(argv);
    ASSERT_EQ(depth.exit_code, 0) << depth.err;
    EXPECT_IN_README(
        format("| stack of the deepest chain in our code | %lld bytes of our own frames",
               number_after(depth.out, "deepest chain from Reset_Handler: ")));
}

TEST(Readme, FiguresOfARun) {
    const Cycle& c = one_cycle();
    ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
    const std::string& summary = c.run.out;
    EXPECT_IN_README(format("| stack actually used, everything included | %lld bytes of the 2 KiB",
                            number_after(summary, "stack: ")));
    // The wait accounts for 4 × 100,000 = 400,000 instructions, which are taken off to leave the
    // step's own work: an average of 400,250 would leave 250.
    const long long sweep = number_after(summary, "instructions per sweep step: ");
    const long long pattern = number_after(summary, "instructions per test-pattern step: ");
    // a sweep step's wait is 100,000 passes of the four-instruction poll loop
    EXPECT_IN_README(format("%s on average per sweep step and %s per test-pattern step; of a "
                            "sweep step's, %s are its own work",
                            grouped(sweep).c_str(), grouped(pattern).c_str(),
                            grouped(sweep - 4 * 100'000).c_str()));

    // Fatal on purpose: front(), back() and index 64 below are valid only if the steps are there.
    ASSERT_EQ(c.steps.size(), 72u);
    // The last step has no successor to mark its end, so its wait is added to its start.
    // Subtracting the first step's start leaves out whatever ran before the cycle began. The times
    // are in microseconds, hence the division by 1e6.
    const double cycle_s =
        (c.steps.back().start_us + c.steps.back().wait_us - c.steps.front().start_us) / 1e6;
    EXPECT_IN_README(format("One cycle takes %.1f s.", cycle_s));
    EXPECT_IN_EMULATOR_PAGE(
        format("in test-pattern step i = 1 (from about %.1f s)", c.steps[64].start_us / 1e6));

    // The count printed after the label is divided by 1e3 to give seconds, so 2,400 would read as
    // 2.4 s.
    const test::Run slow =
        test::run({HALCYRA_EMU, firmware_dir + "/fixtures/wrong-clock.elf", "--max-steps", "1"});
    EXPECT_IN_EMULATOR_PAGE(
        format("its waits of 0.1 s last %.1f s",
               static_cast<double>(number_after(slow.out, " of exactly ")) / 1e3));
}

// The application's facts, as the tools hold them (lib/cycle), and the period a run shows.
TEST(Readme, TheCycleAndTheWiringAreTheToolsOwn) {
    const cycle::Shape& c = cycle::shape;
    EXPECT_IN_README(format("%d steps of %g s", c.sweep_steps, c.sweep_wait_us / 1e6));
    EXPECT_IN_README(format("%d steps of %g s", c.pattern_steps, c.pattern_wait_us / 1e6));
    // Each wire must match a whole table row, so port, pin, channel and colour are checked
    // together and not one by one.
    for (const cycle::Wire& w : cycle::wiring) {
        EXPECT_IN_README(format("| %s | P%u.%u | %u | %s |", std::string(w.board_pin).c_str(),
                                w.port, w.pin, w.pwm_channel,
                                std::string(cycle::name(w.colour)).c_str()));
    }
    const Cycle& run = one_cycle();
    const auto at = run.run.out.find("PWM1: a period of ");
    ASSERT_NE(at, std::string::npos) << run.run.out;
    // 18 is the length of the label searched for above, so the two must change together. stod
    // reads the number there and stops at the first character that cannot belong to it.
    const double ms = std::stod(run.run.out.substr(at + 18));
    // The frequency is derived from the period in milliseconds, so 20 ms would give 1e3 / 20 = 50
    // Hz.
    EXPECT_IN_README(format("All three share PWM1's period of %g ms (%g Hz)", ms, 1e3 / ms));
    // A wrong reading of how PWM1 counts would show a period one tick short.
    EXPECT_IN_README(format("a period of %.6f ms instead of %g ms",
                            ms * (cycle::pwm_period_ticks - 1) / cycle::pwm_period_ticks, ms));
}

// The image against the simulated board over two cycles: how far apart the duties are.
TEST(Readme, DutyResolution) {
    const std::string emu_trace = test::temp_path("emu.trace");
    const std::string sim_trace = test::temp_path("sim.trace");
    // Both runs must succeed before their traces are parsed, and both cover the same two cycles so
    // that their steps can be compared.
    ASSERT_EQ(
        test::run({HALCYRA_EMU, image, "--cycles", "2", "--trace", emu_trace, "-q"}).exit_code, 0);
    ASSERT_EQ(test::run({HALCYRA_SIM, "--cycles", "2", "--trace", sim_trace, "-q"}).exit_code, 0);
    const auto a = cycle::steps(trace::parse_file(emu_trace).events);
    const auto b = cycle::steps(trace::parse_file(sim_trace).events);
    std::remove(emu_trace.c_str());
    std::remove(sim_trace.c_str());
    // The difference is a fraction of the period, printed in millionths and, times 480,000, in
    // ticks: 0.000001 would read as 1.00 and 0.480 tick.
    const double worst = check::compare(a, b, 1, 1).worst_difference;
    EXPECT_IN_README(
        format("over two cycles %.2f × 10⁻⁶ (%.3f tick)", worst * 1e6, worst * 480'000));
}

// What make bench writes: the parts that are the same on every machine.
TEST(Readme, BenchFiguresAreThoseMakeBenchWrites) {
    const std::string& t = readme();
    // The search is confined to the text between the two markers, so the same words elsewhere in
    // the README cannot satisfy it.
    const auto begin = t.find("<!-- make bench writes the table below -->");
    const auto end = t.find("<!-- make bench wrote the table above -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string table = t.substr(begin, end - begin);
    // The measured speed falls between the first two parts, which is why they are separate. The
    // other figures follow from the cycle: 1,080 s over 100 cycles is 10.8 s each, so 8,000 cycles
    // last 86,400 s or 24.0 h, and at 72 waits each they make 576,000. A change to the cycle's
    // steps or waits means changing these strings too.
    for (const char* part :
         {"| emulator speed | ", " times real time: 100 cycles (1,080 s virtual)",
          "| soak | 8,000 cycles (24.0 h virtual)", "all 576,000 waits exact",
          "| where the emulator's time goes | inside Unicorn"}) {
        EXPECT_TRUE(halcyra::test::says(table, part)) << "make bench: " << part;
    }
}

} // namespace
