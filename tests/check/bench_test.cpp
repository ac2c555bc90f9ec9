// halcyra-check --capture on what a bench sends: captures made the way real analysers make
// them (tests/check/analyser.h) from the emulator's run of the image just built. A healthy
// board passes whatever the analyser, the start or the jitter; signals that are not the
// board's get no claim of a period, a clock or a wiring; each planted fault gets its own
// verdict; holes, cut files and the files real analysers write are read as sigrok reads them.
#include "analyser.h"
#include "emulated.h"
#include "halcyra/capture.h"
#include "halcyra/cycle.h"
#include "halcyra/text.h"
#include "healthy.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>

namespace {

using namespace halcyra;
using test::Analyser;
using test::Waves;
using text::format;

constexpr std::uint64_t ps_per_s = 1'000'000'000'000;

std::uint64_t ps(double seconds) {
    return static_cast<std::uint64_t>(std::llround(seconds * 1e12));
}

// Three cycles of the shipped image: a 12 s capture fits from any start in the first.
const test::Emulated& three_cycles() {
    return test::emulated(test::shipped_image(), 3);
}

// When each step's duties reach the pins in the run: the times of its duty events.
std::vector<double> step_starts_s(const test::Emulated& r) {
    std::vector<double> starts;
    for (const trace::Event& e : r.events) {
        if (e.kind == trace::Kind::duty && (starts.empty() || e.time_us * 1e-6 > starts.back())) {
            starts.push_back(e.time_us * 1e-6);
        }
    }
    return starts;
}

// ---- A healthy board ----------------------------------------------------------------------

// A few rows of each kind of the sweep's grid (tools/check/sweep-captures.sh checks all of
// them): starts across the cycle, the crystal errors at 8.5 s into the cycle, where a
// capture starts in the test pattern, each rate at ±100 ppm, all with and without a sample of
// jitter and ringing; and the files real analysers write.
TEST(HealthyCapture, PassesWhateverTheAnalyserTheStartOrTheJitter) {
    std::vector<test::HealthyRow> rows;
    const auto row = [&rows](const std::string& kind, double start, double mhz, double ppm,
                             bool jitter, Analyser::File file = Analyser::File::vcd) {
        Analyser a;
        a.start_s = start;
        a.rate_hz = mhz * 1e6;
        a.crystal_ppm = ppm;
        a.jitter = jitter ? 1 : 0;
        a.ringing = jitter;
        a.file = file;
        a.seed = rows.size() + 7;
        rows.push_back({kind, a});
    };
    for (const double start : {0.0, 3.05, 6.3, 10.7}) {
        row("start", start, 4, 50, false);
        row("start", start, 4, -50, true);
    }
    for (const double ppm :
         {-40.0, -20.0, -10.0, -5.0, 5.0, 10.0, 15.0, 30.0, 60.0, 80.0, -200.0, 200.0}) {
        row("crystal", 8.5, 4, ppm, false);
    }
    for (const double ppm : {-40.0, 80.0}) {
        row("crystal", 8.5, 4, ppm, true);
    }
    for (const double mhz : {1.0, 2.0, 4.0, 12.0, 24.0}) {
        row("rate", 8.5, mhz, 100, true);
        row("rate", 9.7, mhz, -100, true);
    }
    row("session", 8.5, 4, -40, true, Analyser::File::session);
    row("fx2lafw: 16 probes in one-byte samples", 3.05, 4, 30, true, Analyser::File::session16);
    row("32 probes in 4-byte units", 6.5, 1, -60, true, Analyser::File::session32);
    {
        Analyser a;
        a.start_s = 8.5;
        a.floating = 5;
        a.jitter = 1;
        a.ringing = true;
        rows.push_back({"floating channels beside the pins", a});
    }
    for (const test::HealthyRow& r : rows) {
        SCOPED_TRACE(r.describe());
        const std::string path = test::capture(three_cycles().waves, r.analyser, "healthy");
        const auto run = test::check_capture(path);
        std::remove(path.c_str());
        EXPECT_EQ(test::judge(r, run.exit_code, run.out), "") << run.out << run.err;
    }
}

// The sweep's shortest pulse, blue at k = 52 (about 6.4 us), is 6 samples at 1 MHz: with a
// sample of jitter on each edge and ringing it is still the pulse it is, measured to its
// width. Four samples more on it alone depart from the cycle at that step, naming blue.
TEST(HealthyCapture, TheShortestPulseIsMeasuredAsThePulseItIs) {
    const test::Emulated& run = three_cycles();
    const std::vector<double> starts = step_starts_s(run);
    ASSERT_GT(starts.size(), 60u);
    Analyser a;
    a.rate_hz = 1e6;
    a.jitter = 1;
    a.ringing = true;
    a.start_s = starts[50] - 0.05; // from sweep step k = 49 to 55
    a.length_s = 0.6;
    const std::string healthy = test::capture(run.waves, a, "k52");
    const auto passed = test::check_capture(healthy);
    std::remove(healthy.c_str());
    EXPECT_EQ(passed.exit_code, 0) << passed.out;
    EXPECT_TRUE(halcyra::test::says(passed.out, "ok: follows the halcyra cycle: ")) << passed.out;

    // blue (p23, signal 1): its pulses in k = 52 four samples longer
    Waves w = run.waves;
    for (Waves::Change& c : w.changes) {
        const double t = static_cast<double>(c.ps) * 1e-12;
        if (c.signal == 1 && c.value == '0' && t > starts[52] && t < starts[53]) {
            c.ps += 4 * 1'000'000;
        }
    }
    const std::string longer = test::capture(w, a, "k52-longer");
    const auto failed = test::check_capture(longer);
    std::remove(longer.c_str());
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    const std::string verdict = test::last_line(failed.out);
    EXPECT_TRUE(halcyra::test::begins(
        verdict, "FAILED: departs from the halcyra cycle at step 2 (cycle 1, sweep "
                 "step k = 52): the LED shows red 0.734"))
        << failed.out;
    EXPECT_TRUE(halcyra::test::says(verdict, ", blue 0.0005")) << verdict; // 0.00032 and 4 us
    EXPECT_TRUE(halcyra::test::says(verdict,
                                    "where the cycle has red 0.73426, green 0.76542, blue 0.00032"))
        << verdict;
}

// ---- Signals that are not the board's -----------------------------------------------------

// A capture of three channels made by hand: each channel's levels, set from a time on.
struct Synthetic {
    double rate = 4e6, length = 12;
    std::vector<std::vector<std::pair<double, char>>> levels{3};
    void set(std::size_t channel, double t, char level) { levels[channel].emplace_back(t, level); }
    test::Sampled sampled() const {
        test::Sampled s;
        s.names = {"p22", "p23", "p24"};
        s.rate_hz = rate;
        s.samples = static_cast<std::uint64_t>(length * rate);
        s.start.assign(3, '0');
        for (std::size_t ch = 0; ch < 3; ++ch) {
            char now = '0';
            for (const auto& [t, level] : levels[ch]) {
                const auto at = static_cast<std::uint64_t>(std::ceil(t * rate));
                if (at == 0) {
                    s.start[ch] = now = level;
                } else if (at < s.samples && level != now) {
                    s.changes.push_back({at, ch, level});
                    now = level;
                }
            }
        }
        std::stable_sort(s.changes.begin(), s.changes.end(),
                         [](const auto& a, const auto& b) { return a.sample < b.sample; });
        return s;
    }
};

// A pulse from `t` for `width` seconds.
void pulse(Synthetic& s, std::size_t ch, double t, double width) {
    s.set(ch, t, '1');
    s.set(ch, t + width, '0');
}

// Clock bursts, as SPI, JTAG and I2C send them: `bits` cycles of `period` from `t`.
void burst(Synthetic& s, std::size_t ch, double t, int bits, double period) {
    for (int b = 0; b < bits; ++b) {
        pulse(s, ch, t + b * period, period / 2);
    }
}

struct Foreign {
    const char* name;
    std::function<Synthetic()> make;
    std::string found; // what the report says was found instead
};

const std::vector<Foreign>& foreign() {
    static const std::vector<Foreign> cases = {
        {"an RGB LED strip's PWM at 6.9 ms",
         [] {
             Synthetic s;
             for (double t = 0; t < s.length; t += 6.9e-3) {
                 for (std::size_t ch = 0; ch < 3; ++ch) {
                     const double duty = 0.5 + 0.4 * std::sin(t * 2 + static_cast<double>(ch) * 2);
                     pulse(s, ch, t, duty * 6.9e-3);
                 }
             }
             return s;
         },
         "p22 toggles with a period of 6.9 ms"},
        {"I2C at 100 kHz, three bytes every 10 ms",
         [] {
             Synthetic s;
             std::mt19937 random(3);
             s.set(2, 0, '1'); // SDA's pull-up on p24, SCL on p22, an interrupt line on p23
             for (double t = 0.001; t < s.length; t += 0.010) {
                 burst(s, 0, t, 27, 10e-6);
                 for (int b = 0; b < 27; ++b) {
                     s.set(2, t + b * 10e-6 - 2.5e-6, (random() & 1) != 0 ? '1' : '0');
                 }
                 s.set(2, t + 27 * 10e-6, '1');
                 if (random() % 4 == 0) {
                     pulse(s, 1, t + 0.003, 0.001);
                 }
             }
             return s;
         },
         "p22 rises 32,400 times"},
        {"an IR remote's NEC frames on a 38 kHz carrier",
         [] {
             Synthetic s;
             const double carrier = 1 / 38e3;
             for (double frame = 0.05; frame < s.length - 0.11; frame += 0.108) {
                 double t = frame;
                 const auto mark = [&](double length) {
                     for (double c = 0; c < length; c += carrier) {
                         pulse(s, 0, t + c, carrier / 3);
                     }
                     t += length;
                 };
                 mark(9e-3);
                 t += 4.5e-3;
                 for (int bit = 0; bit < 32; ++bit) {
                     mark(562.5e-6);
                     t += (bit * 7 % 3 == 0) ? 1687.5e-6 : 562.5e-6;
                 }
                 mark(562.5e-6);
                 pulse(s, 1, frame, 0.07); // the receiver's output on p23
             }
             return s;
         },
         "p23 toggles with a period of 108 ms"},
        {"rising edges 8 to 678 ms apart",
         [] {
             Synthetic s;
             std::mt19937 random(5);
             std::uniform_real_distribution<double> gap(8e-3, 678e-3), width(1e-3, 6e-3);
             for (std::size_t ch = 0; ch < 3; ++ch) {
                 for (double t = gap(random); t < s.length; t += gap(random)) {
                     pulse(s, ch, t, width(random));
                 }
             }
             return s;
         },
         "apart"},
        {"SPI bursts every 20.18 ms",
         [] {
             Synthetic s;
             std::mt19937 random(7);
             s.set(2, 0, '1'); // chip select, low for a burst
             for (double t = 0.002; t < s.length; t += 20.18e-3) {
                 s.set(2, t - 2e-6, '0');
                 burst(s, 0, t, 16, 1e-6);
                 for (int b = 0; b < 16; ++b) {
                     s.set(1, t + b * 1e-6 - 0.25e-6, (random() & 1) != 0 ? '1' : '0');
                 }
                 s.set(2, t + 17e-6, '1');
             }
             return s;
         },
         "p22 rises"},
        {"JTAG scans every 19.82 ms",
         [] {
             Synthetic s;
             std::mt19937 random(11);
             for (double t = 0.003; t < s.length; t += 19.82e-3) {
                 burst(s, 0, t, 40, 0.5e-6);
                 for (int b = 0; b < 40; b += 5) {
                     pulse(s, 1, t + b * 0.5e-6, 1e-6);                         // TMS
                     s.set(2, t + b * 0.5e-6, (random() & 1) != 0 ? '1' : '0'); // TDI
                 }
             }
             return s;
         },
         "p22 rises"},
        {"a 1 kHz square wave",
         [] {
             Synthetic s;
             for (double t = 0; t < s.length; t += 1e-3) {
                 for (std::size_t ch = 0; ch < 3; ++ch) {
                     pulse(s, ch, t, 0.5e-3);
                 }
             }
             return s;
         },
         "p22 toggles with a period of 1 ms"},
        {"random toggling, as an unconnected ground gives",
         [] {
             Synthetic s;
             std::mt19937 random(13);
             std::exponential_distribution<double> gap(2000);
             for (std::size_t ch = 0; ch < 3; ++ch) {
                 char level = '0';
                 for (double t = gap(random); t < s.length; t += gap(random)) {
                     level = level == '0' ? '1' : '0';
                     s.set(ch, t, level);
                 }
             }
             return s;
         },
         "apart"},
    };
    return cases;
}

// None of them gets a period, a clock, a wiring or a step: the verdict says there is no 20 ms
// PWM and what each pin showed instead.
TEST(ForeignSignal, GetsNoClaimOfAPeriodAClockOrAWiring) {
    for (const Foreign& f : foreign()) {
        SCOPED_TRACE(f.name);
        const std::string path = test::write(f.make().sampled(), Analyser::File::vcd, "foreign");
        const auto r = test::check_capture(path);
        std::remove(path.c_str());
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(test::names_a_headline(test::last_line(r.out))) << r.out;
        EXPECT_TRUE(halcyra::test::says(r.out, "  no 20 ms PWM on p22, p23, p24: ")) << r.out;
        EXPECT_TRUE(halcyra::test::says(r.out, f.found)) << f.found << "\n" << r.out;
        EXPECT_TRUE(halcyra::test::says(r.out, "\nperiod: none: no 10 rising edges in a row"))
            << r.out;
        for (const char* claim :
             {"ppm", "look swapped", "look inverted", "whole step", "departs"}) {
            EXPECT_FALSE(halcyra::test::says(r.out, claim)) << claim << "\n" << r.out;
        }
    }
}

// ---- Planted faults -----------------------------------------------------------------------

struct Planted {
    const char* id;
    const char* name;
    // The capture, and the text its output must hold.
    std::function<std::pair<std::string, std::string>()> make;
    std::vector<std::string> args;
    int status;
    std::string verdict; // the start of the verdict line
};

const std::vector<Planted>& planted() {
    static const std::vector<Planted> cases = {
        {"NeitherTheOldDutyNorTheNew",
         "a period at a step change that shows neither the old duty nor the new",
         [] {
             // blue (p23) at the start of sweep step k = 20: a pulse between k = 19's and
             // k = 20's
             const test::Emulated& run = three_cycles();
             const double at = step_starts_s(run)[20];
             Waves w = run.waves;
             const double old_duty = cycle::sweep_duties(19)[cycle::index(cycle::Colour::blue)];
             const double new_duty = cycle::sweep_duties(20)[cycle::index(cycle::Colour::blue)];
             for (Waves::Change& c : w.changes) {
                 if (c.signal == 1 && c.value == '0' && c.ps > ps(at) && c.ps < ps(at + 0.02)) {
                     c.ps = ps(at + (old_duty + new_duty) / 2 * 0.02);
                 }
             }
             Analyser a;
             a.start_s = at - 1;
             a.length_s = 2;
             return std::pair<std::string, std::string>{test::capture(w, a, "neither"),
                                                        "in a run of"};
         },
         {},
         1,
         "FAILED: p23 (blue): a glitch at 1.000"},
        {"ASampleLongPulseInASteadyStep",
         "a pulse of a sample away from any edge, in a step that holds the pins off",
         [] {
             // test-pattern step i = 0, all off: 250 ns on p22 in its middle, sampled with a
             // sample of jitter and ringing on every edge
             const test::Emulated& run = three_cycles();
             const double at = step_starts_s(run)[63] + 0.2501;
             Waves w = run.waves.glitched(0, ps(at), 250'000);
             Analyser a;
             a.start_s = at - 1.5;
             a.length_s = 3;
             a.jitter = 1;
             a.ringing = true;
             return std::pair<std::string, std::string>{
                 test::capture(w, a, "spike"), "2 edges inside one period, 1 of them rising"};
         },
         {},
         1,
         "FAILED: p22 (red): a glitch at 1.50"},
        {"APinStopsAndHoldsHigh",
         "a pin that stops toggling and holds high to the capture's end",
         [] {
             const test::Emulated& run = three_cycles();
             Analyser a;
             a.start_s = 1;
             return std::pair<std::string, std::string>{
                 test::capture(run.waves.held_from(0, ps(5.0), '1'), a, "stops"),
                 "to the capture's end, 8.000 s"};
         },
         {},
         1,
         "FAILED: p22 (red) stuck high from 4.000"},
        {"InvertedFromTheTestPattern",
         "inverted, from the test pattern: its first seconds show no pulse to tell which edge "
         "starts a period",
         [] {
             Analyser a;
             a.start_s = 6.5;
             a.jitter = 1;
             a.ringing = true;
             return std::pair<std::string, std::string>{
                 test::capture(three_cycles().waves.inverted(), a, "inverted"),
                 "10 falling edges in a row"};
         },
         {},
         1,
         "FAILED: p22, p23 and p24 look inverted: with every level the other way round, the "
         "capture follows the halcyra cycle through "},
        {"InvertedCheckedInverted",
         "the same, checked --inverted",
         [] {
             Analyser a;
             a.start_s = 6.5;
             a.jitter = 1;
             a.ringing = true;
             return std::pair<std::string, std::string>{
                 test::capture(three_cycles().waves.inverted(), a, "inverted"), ""};
         },
         {"--inverted"},
         0,
         "ok: follows the halcyra cycle: "},
        {"ASampleLonger",
         "every pulse a sample longer, inside the allowance",
         [] {
             Analyser a;
             a.crystal_ppm = 30;
             return std::pair<std::string, std::string>{
                 test::capture(three_cycles().waves.widened(250'000), a, "one-sample"), ""};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"TwoSamplesLonger",
         "every pulse two samples longer, inside the allowance",
         [] {
             Analyser a;
             a.crystal_ppm = 30;
             return std::pair<std::string, std::string>{
                 test::capture(three_cycles().waves.widened(500'000), a, "two-samples"), ""};
         },
         {},
         0,
         "ok: follows the halcyra cycle: "},
        {"FourSamplesLonger",
         "every pulse four samples longer, just outside it",
         [] {
             Analyser a;
             a.crystal_ppm = 30;
             return std::pair<std::string, std::string>{
                 test::capture(three_cycles().waves.widened(1'000'000), a, "four-samples"), ""};
         },
         {},
         1,
         "FAILED: departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): the LED "
         "shows red 1.00000, green 0.25005, blue 0.25005 where the cycle has red 1.00000, green "
         "0.25000, blue 0.25000"},
    };
    return cases;
}

void PrintTo(const Planted& c, std::ostream* out) {
    *out << c.name;
}

class PlantedFault : public testing::TestWithParam<Planted> {};

TEST_P(PlantedFault, GetsItsVerdict) {
    const Planted& c = GetParam();
    const auto [path, text] = c.make();
    const auto r = test::check_capture(path, c.args);
    // The library's result names the headline's kind, in the checker's own list.
    capture::Options options;
    options.inverted = c.args == std::vector<std::string>{"--inverted"};
    const capture::Result result = capture::check(path, options);
    std::remove(path.c_str());
    EXPECT_EQ(result.verdict, test::last_line(r.out));
    EXPECT_EQ(result.headline.has_value(), c.status == 1);
    if (result.headline) {
        ASSERT_LT(*result.headline, capture::headlines().size());
        EXPECT_TRUE(
            halcyra::test::says(result.verdict, capture::headlines()[*result.headline].words))
            << capture::headlines()[*result.headline].kind << ": " << result.verdict;
    }
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_TRUE(halcyra::test::begins(test::last_line(r.out), c.verdict)) << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, text)) << text << "\n" << r.out;
    if (c.status == 1) {
        EXPECT_TRUE(test::names_a_headline(test::last_line(r.out))) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, PlantedFault, testing::ValuesIn(planted()),
                         [](const testing::TestParamInfo<Planted>& param) {
                             return std::string(param.param.id);
                         });

// ---- Holes and cut files ------------------------------------------------------------------

// $dumpoff from 5.0 s to 7.3 s: the steps either side follow the cycle, the follower realigns
// after the hole by the time it took, and the report names what the hole hid.
TEST(CaptureHoles, APassingCaptureWithAHolePassesNamingTheStepsItHid) {
    Waves w = test::emulated(test::shipped_image(), 2).waves;
    w.dumped_off.emplace_back(ps(5.0), ps(7.3));
    const std::string path = test::temp_path("dumpoff.vcd");
    w.write(path);
    auto r = test::check_capture(path);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, "holes: 1, levels unknown for 2.300000 s in all"))
        << r.out;
    // k = 49 cut short by the hole, i = 1 too short after it to be seen
    EXPECT_TRUE(halcyra::test::says(
        r.out, "  from 5.000000 s to 7.300000 s: steps 49 (sweep step k = 49) to 64 "
               "(test-pattern step i = 1) not seen whole\n"))
        << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, "\nok: follows the halcyra cycle: ")) << r.out;

    // An x stretch on one pin is a hole too; z, a pin not driven, is none.
    Waves x = test::emulated(test::shipped_image(), 2).waves;
    x.changes.push_back({ps(3.0), 1, 'x'});
    x.changes.push_back({ps(3.5), 1, '0'});
    std::stable_sort(x.changes.begin(), x.changes.end(),
                     [](const auto& a, const auto& b) { return a.ps < b.ps; });
    std::erase_if(x.changes, [](const auto& c) {
        return c.signal == 1 && c.ps > ps(3.0) && c.ps < ps(3.5) && c.value != 'x';
    });
    x.write(path);
    r = test::check_capture(path);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(halcyra::test::says(r.out, "holes: 1, levels unknown for 0.500000 s in all"))
        << r.out;
    std::remove(path.c_str());
}

// A VCD still being written ends inside a word: read up to there, and said.
TEST(CaptureHoles, AVcdCutInsideItsLastStampIsReadToThere) {
    const std::string whole = test::read_file(test::emulated(test::shipped_image(), 2).vcd);
    ASSERT_EQ(whole.back(), '\n');
    const std::size_t last = whole.rfind('#');
    const std::string path = test::temp_path("cut.vcd");
    std::ofstream(path) << whole.substr(0, last + 4); // "#216" of "#21606..."
    const auto r = test::check_capture(path);
    std::remove(path.c_str());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(halcyra::test::says(
        r.out, "\ncut: it ends inside its last word, '#216', as a file still being "
               "written does; read up to "))
        << r.out;
}

// ---- Counts -------------------------------------------------------------------------------

// One capture as a sigrok session and as sigrok's own VCD export of it: the same report, line
// for line but the first, which names the file; and within a report the steps held are the
// steps checked.
TEST(CaptureCounts, AgreeBetweenLinesAndBetweenAVcdAndItsSession) {
    Analyser a;
    a.start_s = 2.97;
    a.crystal_ppm = -35;
    a.jitter = 1;
    a.ringing = true;
    a.file = Analyser::File::session;
    const std::string sr = test::capture(three_cycles().waves, a, "counts");
    const std::string vcd = test::temp_path("counts.vcd");
    const auto exported = test::run({HALCYRA_SIGROK_CLI, "-i", sr, "-O", "vcd", "-o", vcd});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const auto from_sr = test::check_capture(sr);
    const auto from_vcd = test::check_capture(vcd);
    std::remove(sr.c_str());
    std::remove(vcd.c_str());
    ASSERT_EQ(from_sr.exit_code, 0) << from_sr.out;
    const auto after_first = [](const std::string& out) { return out.substr(out.find('\n')); };
    EXPECT_EQ(after_first(from_sr.out), after_first(from_vcd.out));
    const auto held = test::count_after(from_sr.out, "\nholds: ");
    const auto checked = test::count_after(from_sr.out, "ok: follows the halcyra cycle: ");
    ASSERT_TRUE(held && checked) << from_sr.out;
    EXPECT_EQ(*held, *checked);
}

} // namespace
