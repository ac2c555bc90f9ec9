// halcyra-check --capture: the emulator's own capture of the image just built passes, read as
// every kind of file a bench gives; each way a real capture differs from it gets its verdict
// and status; files it cannot read are refused with a reason, never a crash.
#include "capture_tools.h"
#include "emulated.h"
#include "halcyra/capture.h"
#include "halcyra/cycle.h"
#include "halcyra/text.h"
#include "halcyra/trace.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace halcyra;
using test::Waves;
using text::format;

// VCD times and the Waves helpers count in picoseconds while the trace gives microseconds, so
// times cross from one to the other by this factor.
constexpr std::uint64_t ps_per_us = 1'000'000;
// Widened to 64 bits before multiplying: a period of 20 ms is 20,000,000,000 ps, more than 32 bits
// hold.
constexpr std::uint64_t period_ps = std::uint64_t{cycle::pwm_period_us} * ps_per_us;

using Run = test::Emulated;

Run emulate(const std::string& elf, int cycles) {
    return test::emulated(elf, cycles);
}

std::string edited(const char* name) {
    return test::edited_image(name);
}

// Two cycles of the shipped image, made once for the whole program.
const Run& two_cycles() {
    return test::emulated(test::shipped_image(), 2);
}

// Microseconds to picoseconds, rounded so that a product a hair under a whole number does not lose
// a picosecond. Takes times of zero or more: a negative one would wrap to a huge unsigned value.
std::uint64_t ps(double us) {
    return static_cast<std::uint64_t>(std::llround(us * 1e6));
}

// When each step's duties reach the pins (the times of the duty events), and when the
// firmware wrote them (each wait begins right after the writes).
std::vector<double> step_starts_us(const Run& r) {
    // A set, because the pins of one step normally change at the same instant: three duty events
    // at one time become one entry, in time order, so index 20 is step 20. A step whose duties
    // reach the pins a period apart would give two entries and shift the indices after it.
    std::set<double> times;
    for (const trace::Event& e : r.events) {
        if (e.kind == trace::Kind::duty) {
            times.insert(e.time_us);
        }
    }
    return {times.begin(), times.end()};
}
std::vector<double> writes_us(const Run& r) {
    // One entry for each wait in the order of the trace, with no merging, so index 20 is the wait
    // of step 20.
    std::vector<double> times;
    for (const trace::Event& e : r.events) {
        if (e.kind == trace::Kind::wait) {
            times.push_back(e.time_us);
        }
    }
    return times;
}

// Resamples a VCD into a sigrok session. The factor counts the VCD's own time units, picoseconds
// for the emulator's: 1,000,000 gives a sample each microsecond, or 1 MHz, 250,000 gives 4 MHz and
// 2,000,000 gives 500 kHz. The caller removes the file.
std::string sigrok(const std::string& vcd, std::uint64_t downsample) {
    const std::string out = test::temp_path("capture.sr");
    const auto r =
        test::run({HALCYRA_SIGROK_CLI, "-I", "vcd:downsample=" + std::to_string(downsample), "-i",
                   vcd, "-o", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

// Saves altered waves as a VCD under a new temporary path and hands over the path; removing the
// file is left to the caller.
std::string written(const Waves& w) {
    const std::string path = test::temp_path("capture.vcd");
    w.write(path);
    return path;
}

test::Run check(const std::string& capture, const std::vector<std::string>& args = {}) {
    return test::check_capture(capture, args);
}

std::string last_line(const std::string& text) {
    return test::last_line(text);
}

// ---- Altered captures ---------------------------------------------------------------------

struct Altered {
    // Also the suffix of the gtest name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // The capture file, and the text the output must hold.
    std::function<std::pair<std::string, std::string>()> make;
    // Options for halcyra-check besides --capture and the path.
    std::vector<std::string> args;
    // 0 when the capture follows the cycle, 1 when it departs from it, 2 when the file is refused.
    // A status of 2 sends the test down its own branch, where the verdict field is not compared.
    int status;
    // Only a start, so a case may leave out the part that depends on its cut, such as the number
    // of steps checked.
    std::string verdict; // the start of the verdict line
};

std::pair<std::string, std::string> plain(const std::string& path) {
    return {path, ""};
}

const std::vector<Altered>& altered() {
    static const std::vector<Altered> cases = {
        {"EmulatorVcdAsWritten",
         [] { return plain(two_cycles().vcd); },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock 0 ppm"},
        {"SigrokAt1MHz",
         [] { return plain(sigrok(two_cycles().vcd, 1'000'000)); },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock 0 ppm"},
        {"SigrokAt4MHz",
         [] { return plain(sigrok(two_cycles().vcd, 250'000)); },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock 0 ppm"},
        {"SigrokVcdExport",
         [] {
             // libsigrok's own VCD: a 10 ns timescale, a time and its changes on one line
             const std::string sr = sigrok(two_cycles().vcd, 250'000);
             const std::string vcd = test::temp_path("sigrok.vcd");
             const auto r = test::run({HALCYRA_SIGROK_CLI, "-i", sr, "-O", "vcd", "-o", vcd});
             EXPECT_EQ(r.exit_code, 0) << r.err;
             EXPECT_TRUE(halcyra::test::says(test::read_file(vcd), "$timescale 10 ns $end"));
             return std::pair<std::string, std::string>{vcd, "at 4 MHz"};
         },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock 0 ppm"},
        {"At24MHzFromMidCycleForTwelveSeconds",
         [] {
             const std::string sr = test::temp_path("capture.sr");
             const Waves& w = two_cycles().waves;
             test::write_session(sr, w.cut(ps(4.05e6), ps(16.05e6)), 24e6);
             return std::pair<std::string, std::string>{sr, "at 24 MHz"};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"At500kHzRefused",
         [] { return plain(sigrok(two_cycles().vcd, 2'000'000)); },
         {},
         2,
         "halcyra-check: "},
        {"CutMidSweep",
         [] {
             return std::pair<std::string, std::string>{
                 written(two_cycles().waves.cut(ps(3.05e6), ps(21.6e6))),
                 "first whole step, sweep step k = 31"};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"CutMidTestPattern",
         [] {
             return std::pair<std::string, std::string>{
                 written(two_cycles().waves.cut(ps(7.9e6), ps(21.6e6))),
                 "first whole step, test-pattern step i = 4"};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"Stretched150ppm",
         [] { return plain(sigrok(written(two_cycles().waves.stretched(150)), 1'000'000)); },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock -150 ppm"},
        {"Shrunk150ppm",
         [] { return plain(written(two_cycles().waves.stretched(-150))); },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock +150 ppm"},
        {"Stretched500ppmFails",
         [] { return plain(written(two_cycles().waves.stretched(500))); },
         {},
         1,
         "FAILED: the board's clock is -500 ppm off"},
        {"Stretched500ppmPassesAWiderLimit",
         [] { return plain(written(two_cycles().waves.stretched(500))); },
         {"--ppm", "600"},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock -500 ppm"},
        {"PwmCountingFromOne",
         [] {
             // PWM mode as the manual has it: the first period after the counter's reset
             // lasts 480,001 ticks, and (had the count's start moved the clear) every pulse
             // one tick shorter
             const std::uint64_t tick_ps = period_ps / cycle::pwm_period_ticks;
             const Waves& w = two_cycles().waves;
             const auto first_rise =
                 std::find_if(w.changes.begin(), w.changes.end(),
                              [](const Waves::Change& c) { return c.value == '1'; });
             EXPECT_NE(first_rise, w.changes.end());
             return plain(written(w.delayed(first_rise->ps, tick_ps, tick_ps)));
         },
         {},
         0,
         "ok: follows the halcyra cycle: 143 steps checked, board clock 0 ppm"},
        {"P22AndP23Swapped",
         [] {
             Waves w = two_cycles().waves;
             std::swap(w.names[0], w.names[1]);
             return plain(written(w));
         },
         {},
         1,
         "FAILED: p22 and p23 look swapped: red follows blue's values"},
        {"P24HeldLow",
         [] {
             const Waves& w = two_cycles().waves;
             // low for the whole capture, as long as the run it was made from
             return std::pair<std::string, std::string>{
                 written(w.held(2, '0')),
                 halcyra::text::format("p24 (green) never toggles: low for the whole %.3f s",
                                       static_cast<double>(w.end_ps) / 1e12)};
         },
         {},
         1,
         "FAILED: p24 (green) never toggles: low for the whole "},
        {"AllThreeInverted",
         [] { return plain(sigrok(written(two_cycles().waves.inverted()), 250'000)); },
         {},
         1,
         "FAILED: p22, p23 and p24 look inverted"},
        {"AllThreeInvertedCheckedInverted",
         [] { return plain(sigrok(written(two_cycles().waves.inverted()), 250'000)); },
         {"--inverted"},
         0,
         "ok: follows the halcyra cycle: 143 steps checked"},
        {"NotInvertedCheckedInverted",
         [] { return plain(two_cycles().vcd); },
         {"--inverted"},
         1,
         "FAILED: p22, p23 and p24 look not inverted"},
        {"AGlitchAtAnUpdate",
         [] {
             // 2 us on p23 while the firmware writes step 20's duties, just before its wait
             const double at_us = std::floor(writes_us(two_cycles())[20]) - 3;
             const Waves w = two_cycles().waves.glitched(1, ps(at_us), 2 * ps_per_us);
             return std::pair<std::string, std::string>{
                 written(w), format("p23 (blue): a glitch at %.6f s", at_us * 1e-6)};
         },
         {},
         1,
         "FAILED: p23 (blue): a glitch at "},
        {"AStepLengthenedByTwoPeriods",
         [] {
             // sweep step k = 20 on the pins, its first two periods shown twice
             const double start_us = step_starts_us(two_cycles())[20];
             const Waves w = two_cycles().waves.repeated(ps(start_us), 2 * period_ps);
             return std::pair<std::string, std::string>{
                 written(w), "step 20 (cycle 1, sweep step k = 20) lasts 140 ms (7 periods)"};
         },
         {},
         1,
         "FAILED: departs from the halcyra cycle at step 20 (cycle 1, sweep step k = 20): a wait "
         "of 140000.000 us where the cycle has 100000.000 us"},
        {"APeriodBoundaryAmongTheWrites",
         [] {
             // The first step whose duties reach the pins a period apart, in a longer run.
             const Run& long_run = emulate(test::shipped_image(), 8);
             std::map<std::string, std::set<double>> duty_at;
             for (const trace::Event& e : long_run.events) {
                 if (e.kind == trace::Kind::duty) {
                     duty_at[e.pin].insert(e.time_us);
                 }
             }
             std::optional<double> among;
             for (const auto& [pin, times] : duty_at) {
                 for (const double t : times) {
                     for (const auto& [other, other_times] : duty_at) {
                         const double late = t + cycle::pwm_period_us;
                         if (other != pin && other_times.count(t) == 0 &&
                             other_times.lower_bound(late - 1) != other_times.end() &&
                             std::fabs(*other_times.lower_bound(late - 1) - late) < 1 &&
                             (!among || t < *among)) {
                             among = t;
                         }
                     }
                 }
             }
             EXPECT_TRUE(among) << "no step boundary among the writes in 8 cycles";
             const double at = among.value_or(0);
             const Waves w = long_run.waves.cut(ps(at - 3e6), ps(at + 3e6));
             return std::pair<std::string, std::string>{written(w),
                                                        "1 with the pins a period apart"};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"EditedPattern8",
         [] { return plain(emulate(edited("pattern-8"), 2).vcd); },
         {},
         1,
         "FAILED: departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): "
         "the LED shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has red "
         "0.00000, green 0.00000, blue 0.00000"},
        {"EditedSweep200ms",
         [] { return plain(sigrok(emulate(edited("sweep-200ms"), 1).vcd, 250'000)); },
         {},
         1,
         "FAILED: departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): a wait "
         "of 200000.000 us where the cycle has 100000.000 us"},
    };
    return cases;
}

// A case shows by its name where a test fails.
void PrintTo(const Altered& c, std::ostream* out) {
    *out << c.name;
}

class AlteredCapture : public testing::TestWithParam<Altered> {};

TEST_P(AlteredCapture, GetsItsVerdictAndStatus) {
    const Altered& c = GetParam();
    const auto [path, text] = c.make();
    const auto r = check(path, c.args);
    if (path != two_cycles().vcd) { // the shared run's own VCD stays for the other cases
        std::remove(path.c_str());
    }
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    if (c.status == 2) {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(
            halcyra::test::says(r.err, "a capture at 500 kHz: halcyra-check needs at least 1 MHz"))
            << r.err;
        return;
    }
    EXPECT_TRUE(halcyra::test::begins(last_line(r.out), c.verdict)) << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, text)) << text << "\n" << r.out;
    if (c.status == 1) {
        EXPECT_TRUE(test::names_a_headline(last_line(r.out))) << r.out;
    }
}

// Names each test after its case instead of a number, so a failure or a filter shows which capture
// it was.
INSTANTIATE_TEST_SUITE_P(Captures, AlteredCapture, testing::ValuesIn(altered()),
                         [](const testing::TestParamInfo<Altered>& param) {
                             return std::string(param.param.name);
                         });

// ---- Where a capture starts ---------------------------------------------------------------

// An analyser starts wherever it is started: a hair before a period boundary, on one, a sample
// or a tick after it. The first period is then cut short by the capture's start, and its edges
// at the boundary, a few picoseconds or a sample in, are the boundary's, never a glitch. Cut
// round a boundary within a step and round one where a step's duties reach the pins, at each
// rate the cases above use.
TEST(CaptureStart, AnywhereRoundAPeriodBoundary) {
    const Waves& w = two_cycles().waves;
    // The first rise at or after a time: a period boundary (every pin rises on one).
    const auto rise_from = [&w](std::uint64_t at) {
        const auto found =
            std::find_if(w.changes.begin(), w.changes.end(),
                         [at](const Waves::Change& c) { return c.ps >= at && c.value == '1'; });
        EXPECT_NE(found, w.changes.end());
        return found == w.changes.end() ? at : found->ps;
    };
    const std::uint64_t step_start = rise_from(ps(step_starts_us(two_cycles())[20]) - 1000);
    const std::uint64_t boundaries[] = {step_start, rise_from(step_start + 2 * period_ps - 1000)};
    ASSERT_EQ(boundaries[1] - boundaries[0], 2 * period_ps);
    const std::uint64_t tick_ps = period_ps / cycle::pwm_period_ticks;
    const std::uint64_t length_ps = ps(0.65e6); // six steps of the sweep and more

    struct Rate {
        const char* name;
        double hz; // 0: the emulator's VCD as it is, in picoseconds
    };
    const Rate rates[] = {{"a VCD", 0}, {"1 MHz", 1e6}, {"4 MHz", 4e6}, {"24 MHz", 24e6}};
    for (const Rate& rate : rates) {
        const std::int64_t sample_ps =
            rate.hz == 0 ? 1 : static_cast<std::int64_t>(std::llround(1e12 / rate.hz));
        // The capture's start against the boundary: before it, at it, after it (a VCD's
        // sample is a picosecond, 24 MHz's about a tick: each offset once).
        const std::set<std::int64_t> offsets = {-static_cast<std::int64_t>(period_ps / 2),
                                                -static_cast<std::int64_t>(tick_ps),
                                                -2 * sample_ps,
                                                -sample_ps,
                                                -333,
                                                -1,
                                                0,
                                                1,
                                                333,
                                                sample_ps,
                                                static_cast<std::int64_t>(tick_ps),
                                                static_cast<std::int64_t>(period_ps / 2)};
        for (const std::uint64_t boundary : boundaries) {
            for (const std::int64_t offset : offsets) {
                const std::uint64_t from = boundary + static_cast<std::uint64_t>(offset);
                const Waves cut = w.cut(from, from + length_ps);
                const std::string path = test::temp_path(rate.hz == 0 ? "start.vcd" : "start.sr");
                if (rate.hz == 0) {
                    cut.write(path);
                } else {
                    test::write_session(path, cut, rate.hz);
                }
                const capture::Result r = capture::check(path, {});
                std::remove(path.c_str());
                std::string out;
                for (const std::string& line : r.lines) {
                    out += line + "\n";
                }
                for (const std::string& line : r.problems) {
                    out += "  " + line + "\n";
                }
                const std::string what =
                    format("%s starting %lld ps from the boundary at %.6f s", rate.name,
                           static_cast<long long>(offset), static_cast<double>(boundary) * 1e-12);
                EXPECT_TRUE(r.ok()) << what << ":\n" << out << r.verdict;
                EXPECT_TRUE(halcyra::test::begins(r.verdict, "ok: follows the halcyra cycle: "))
                    << what << ": " << r.verdict;
                EXPECT_TRUE(halcyra::test::says(out, "; no glitch\n")) << what << ":\n" << out;
            }
        }
    }
}

// The emulator's VCD begins at reset, before the image's first step: all off, which is also
// what test-pattern step i = 8 shows, and the capture says both. Its samples are picoseconds,
// and the report says so in picoseconds.
TEST(CaptureStart, ACaptureFromResetSaysItBeginsAllOff) {
    const auto r = check(two_cycles().vcd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(halcyra::test::says(
        r.out, "\nbegins: all off, as at reset or in test-pattern step i = 8, for "
               "0.020618 s before its first whole step, sweep step k = 0 (at 0.020618 s "
               "of the capture)\n"))
        << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, "in steps of its timescale (a sample every 1 ps)"))
        << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, "(3 samples, 3 ps: ")) << r.out;
}

// ---- Pins ---------------------------------------------------------------------------------

TEST(CapturePins, ChannelsNamedOtherwiseNeedPins) {
    Waves w = two_cycles().waves;
    w.names = {"D0", "D1", "D2"};
    const std::string path = written(w);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{},
         2,
         "the capture's channels are D0, D1, D2, not p22, p23 and p24: say which carries which "
         "pin with --pins, e.g. --pins D0=p22,D1=p23,D2=p24"},
        {{"--pins", "D0=p22,D1=p23,D2=p24"}, 0, "ok: follows the halcyra cycle"},
        {{"--pins", "D1=p22,D0=p23,D2=p24"}, 1, "p22 and p23 look swapped"},
        {{"--pins", "D0=p22,D1=p23"}, 2, "--pins does not say which channel carries p24"},
        {{"--pins", "D0=p22,D1=p22,D2=p24"}, 2, "--pins names p22 twice"},
        {{"--pins", "D0=p22,D0=p23,D0=p24"}, 2, "--pins names channel D0 twice"},
        {{"--pins", "D7=p22,D1=p23,D2=p24"}, 2, "--pins names channel 'D7', which the capture"},
        {{"--pins", "D0=p21,D1=p23,D2=p24"}, 2, "--pins names pin 'p21'"},
        {{"--pins", "D0"}, 2, "--pins takes CHANNEL=PIN pairs"},
    };
    for (const Case& c : cases) {
        const auto r = check(path, c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_TRUE(halcyra::test::says((r.out + r.err), c.text)) << r.out << r.err;
    }
    std::remove(path.c_str());
}

// Channels named p22 to p24 in two places (two VCD scopes, two sets of sigrok probes): which
// is the board's cannot be guessed. The error names both, and --pins names one by where it is.
TEST(CapturePins, ANameTwoChannelsHaveIsAnErrorNamingBoth) {
    const Waves& w = two_cycles().waves;
    const std::string vcd = test::temp_path("scopes.vcd");
    {
        // top.board's channels carry the pins; top.probe's, another probe's, are dead.
        std::ostringstream out;
        out << "$timescale 1ps $end\n$scope module top $end\n$scope module probe $end\n"
               "$var wire 1 a p22 $end\n$var wire 1 b p23 $end\n$var wire 1 c p24 $end\n"
               "$upscope $end\n$scope module board $end\n$var wire 1 ! p22 $end\n"
               "$var wire 1 \" p23 $end\n$var wire 1 # p24 $end\n$upscope $end\n$upscope $end\n"
               "$enddefinitions $end\n#0\n0a\n0b\n0c\n";
        std::uint64_t last = 0;
        for (const Waves::Change& c : w.changes) {
            if (c.ps != last) {
                out << '#' << c.ps << '\n';
                last = c.ps;
            }
            out << c.value << static_cast<char>('!' + c.signal) << '\n';
        }
        out << '#' << w.end_ps << '\n';
        std::ofstream(vcd) << out.str();
    }
    auto r = check(vcd);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(r.err, "halcyra-check: " + vcd +
                         ": two channels are named p22, top.probe.p22 and top.board.p22: say "
                         "which carries it with --pins, e.g. --pins "
                         "top.probe.p22=p22,top.probe.p23=p23,top.probe.p24=p24\n");
    r = check(vcd, {"--pins", "top.board.p22=p22,top.board.p23=p23,top.board.p24=p24"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = check(vcd, {"--pins", "p22=p22,top.board.p23=p23,top.board.p24=p24"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(halcyra::test::says(
        r.err, "--pins names channel p22, which is the name of two, top.probe.p22 and "
               "top.board.p22: name one by where it is, e.g. top.probe.p22=p22"))
        << r.err;
    std::remove(vcd.c_str());

    // A session whose probes 4 to 6 are named p22 to p24 too, and carry nothing.
    const std::string sr = test::temp_path("probes.sr");
    test::write_session(sr,
                        "[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\ntotal probes=6\n"
                        "probe1=p22\nprobe2=p23\nprobe3=p24\nprobe4=p22\nprobe5=p23\n"
                        "probe6=p24\nunitsize=1\n",
                        {std::string(1000, '\1') + std::string(1000, '\0')});
    r = check(sr);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(halcyra::test::says(
        r.err, "two channels are named p22, probe1 and probe4: say which carries it "
               "with --pins, e.g. --pins probe1=p22,probe2=p23,probe3=p24"))
        << r.err;
    r = check(sr, {"--pins", "probe1=p22,probe2=p23,probe3=p24"});
    EXPECT_NE(r.exit_code, 2) << r.out << r.err;
    std::remove(sr.c_str());
}

// Numbers in a message are the user's own: --ppm 1000001 is not "1e+06".
TEST(CapturePins, ANumberOutOfRangeIsQuotedAsTyped) {
    for (const char* ppm : {"1000001", "-1", "2e6", "lots"}) {
        const auto r = check(two_cycles().vcd, {"--ppm", ppm});
        EXPECT_EQ(r.exit_code, 2) << ppm;
        EXPECT_EQ(r.err,
                  std::string("halcyra-check: --ppm must be 0 to 1000000, not ") + ppm + "\n");
    }
    const auto r = check(two_cycles().vcd, {"--ppm", "1000000"});
    EXPECT_TRUE(halcyra::test::says(r.out, "(allowed: 1000000 ppm either way)")) << r.out;
}

// ---- Files it cannot read -----------------------------------------------------------------

// How far the reading is, for halcyra-check's progress line on a long capture: told as each
// block of the file is read, never going back, to the whole file; in a VCD and in a session.
TEST(CaptureFiles, TheReadingSaysHowFarItIs) {
    // Six cycles: a VCD of some blocks.
    const std::string& vcd = test::emulated(test::shipped_image(), 6).vcd;
    for (const std::string& path : {vcd, sigrok(vcd, 250'000)}) {
        SCOPED_TRACE(path);
        std::vector<double> told;
        capture::Options options;
        options.progress = [&](double fraction) { told.push_back(fraction); };
        capture::check(path, options);
        ASSERT_GE(told.size(), 2u) << "a block at a time";
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_GT(told.front(), 0.0);
        EXPECT_LT(told.front(), 1.0);
        EXPECT_DOUBLE_EQ(told.back(), 1.0);
    }
}

TEST(CaptureFiles, BadOnesGetAReasonAndStatus2) {
    const std::string sr = sigrok(two_cycles().vcd, 1'000'000);
    const std::string truncated = test::temp_path("truncated.sr");
    {
        const std::string bytes = test::read_file(sr);
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const std::string no_rate = test::temp_path("no-rate.sr");
    test::write_session(no_rate,
                        "[device 1]\ncapturefile=logic-1\ntotal probes=3\nprobe1=p22\n"
                        "probe2=p23\nprobe3=p24\nunitsize=1\n",
                        {std::string(1000, '\1')});
    // Probes beyond the samples' bits are named (an fx2lafw's 16 in one-byte samples): only a
    // pin on one of them cannot be read.
    const std::string wide = test::temp_path("wide.sr");
    {
        std::string meta = "[device 1]\ncapturefile=logic-1\nsamplerate=4 MHz\ntotal probes=16\n";
        for (int n = 1; n <= 16; ++n) {
            meta += format("probe%d=%s\n", n,
                           n >= 9 && n <= 11 ? format("p2%d", n - 7).c_str()
                                             : format("D%d", n - 1).c_str());
        }
        test::write_session(wide, meta + "unitsize=1\n", {std::string(1000, '\0')});
    }
    const std::string analog = test::temp_path("analog.sr");
    test::write_session(analog,
                        "[device 1]\ncapturefile=logic-1\nsamplerate=1 MHz\ntotal probes=0\n"
                        "total analog=2\nanalog1=A0\nanalog2=A1\n",
                        {});
    const auto vcd = [](const std::string& body) {
        const std::string path = test::temp_path("bad.vcd");
        std::ofstream(path) << "$timescale 10 ns $end\n$scope module libsigrok $end\n"
                               "$var wire 1 ! p22 $end\n$var wire 1 \" p23 $end\n"
                               "$var wire 1 # p24 $end\n$upscope $end\n$enddefinitions $end\n"
                            << body;
        return path;
    };
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a truncated zip", truncated, "not a readable zip archive"},
        {"metadata without a samplerate", no_rate, "its metadata names no samplerate"},
        {"a pin on a probe beyond the samples' bits", wide,
         "probe9 ('p22') is beyond the 8 channels its 1-byte samples hold: it cannot carry a pin"},
        {"a session of analog channels only", analog,
         "its channels are all analog (A0, A1): halcyra-check reads the logic channels p22, p23 "
         "and p24 are captured on"},
        {"a VCD whose time is negative", vcd("#0 0! 0\" 0#\n#100 1!\n#-1 0!\n"),
         "line 10: a negative time, '#-1': a VCD's times count from 0"},
        {"a VCD with no changes", vcd("#0 0! 0\" 0#\n"), "no level changes on p22, p23 and p24"},
        {"a VCD of nothing but z", vcd("#0 z! z\" z#\n#100\n"), "no level changes"},
        {"a VCD whose times go backwards", vcd("#0 0! 0\" 0#\n#200 1!\n#100 0!\n"),
         "line 10: times going backwards: #100 after #200"},
        {"a VCD cut in its header",
         [] {
             const std::string path = test::temp_path("cut.vcd");
             std::ofstream(path) << "$timescale 1ps $end\n$var wire 1 ! p22";
             return path;
         }(),
         "cut short in its variables"},
        {"not a capture at all",
         [] {
             const std::string path = test::temp_path("text.vcd");
             std::ofstream(path) << "hello\n";
             return path;
         }(),
         "not a VCD"},
        {"a VCD whose timescale is coarser than 1 us",
         [] {
             const std::string path = test::temp_path("coarse.vcd");
             std::ofstream(path) << "$timescale 10 us $end\n$var wire 1 ! p22 $end\n"
                                    "$var wire 1 \" p23 $end\n$var wire 1 # p24 $end\n"
                                    "$enddefinitions $end\n#0 0! 0\" 0#\n#2 1!\n";
             return path;
         }(),
         "a capture at 100 kHz (its timescale): halcyra-check needs at least 1 MHz"},
        {"a VCD of a time days on", vcd("#0 0! 0\" 0#\n#100 1!\n#9223372036854775807 0!\n"),
         "a capture longer than 1000000 s (11 days) is not checked"},
        {"a file that is not there", test::temp_path("missing.vcd"), "cannot open"},
    };
    for (const Case& c : cases) {
        const auto r = check(c.path);
        EXPECT_EQ(r.exit_code, 2) << c.what << ": " << r.out << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, c.reason)) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        std::remove(c.path.c_str());
    }
    std::remove(sr.c_str());
    std::remove(wide.c_str());
    std::remove(analog.c_str());
}

// A header of a million channels (a 33 MB file) beside the three pins is read in the memory of
// the three: the readers keep only the channels that may carry a pin. Run with its address
// space limited to 64 MiB, where a reader that kept every channel runs out of memory.
TEST(CaptureFiles, AHeaderOfAnySizeIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit would allow";
#else
    const std::string whole = test::read_file(two_cycles().vcd);
    const std::size_t body = whole.find("$upscope $end\n$enddefinitions $end\n");
    ASSERT_NE(body, std::string::npos);
    const std::string path = test::temp_path("big.vcd");
    {
        std::ofstream out(path);
        out << whole.substr(0, body);
        for (int n = 0; n < 1'000'000; ++n) {
            out << "$var wire 1 @" << n << " v" << n << " $end\n";
        }
        out << whole.substr(body);
    }
    const auto r = test::run(
        {"/bin/sh", "-c",
         "ulimit -v 65536 && exec '" + std::string(HALCYRA_CHECK) + "' --capture '" + path + "'"});
    std::remove(path.c_str());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(halcyra::test::says(r.out, "\nok: follows the halcyra cycle: ")) << r.out;
#endif
}

// ---- The parts ----------------------------------------------------------------------------

TEST(CaptureRates, ReadAndWrittenAsSigrokWritesThem) {
    struct Case {
        const char* text;
        double hz;
    };
    // The unit may follow with or without a space, and a bare number is in hertz. -1 is the answer
    // for text that is not a rate, and a negative rate counts as such. The values are whole
    // numbers that a double holds exactly, so comparing for equality is sound.
    const Case cases[] = {{"4 MHz", 4e6}, {"500 kHz", 5e5},  {"24MHz", 24e6},
                          {"1 GHz", 1e9}, {"100 Hz", 100},   {"4000000", 4e6},
                          {"fast", -1},   {"4 parsecs", -1}, {"-3 MHz", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(capture::parse_rate(c.text), c.hz) << c.text;
    }
    // The unit is the largest that leaves at least one: 5e5 is 500 kHz, not 0.5 MHz. A fraction is
    // kept where there is one, as in 2.5 MHz, and dropped where there is none.
    EXPECT_EQ(capture::describe_rate(5e5), "500 kHz");
    EXPECT_EQ(capture::describe_rate(4e6), "4 MHz");
    EXPECT_EQ(capture::describe_rate(2.5e6), "2.5 MHz");
}

} // namespace
