// The waveform: the VCD's timescale (--vcd-timescale), the GTKWave save file beside it
// (--gtkw), and docs/emulator.md's sigrok-cli command on a VCD of the real image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "front/exit.h"
#include "front/gtkw.h"
#include "halcyra/cycle.h"
#include "observers/vcd.h"
#include "output.h"
#include "run.h"
#include "support/support.h"

using namespace halcyra::emu;
namespace cy = halcyra::cycle;
using emu_test::Result;
using emu_test::run_emu;

namespace {

const std::string image = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";

// What `text` holds between the first `before` and the next `after` (std::regex is left out:
// GCC 12 warns inside it under the sanitizers).
std::optional<std::string> between(const std::string& text, const std::string& before,
                                   const std::string& after) {
    const std::size_t from = text.find(before);
    if (from == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = from + before.size();
    const std::size_t end = text.find(after, start);
    return end == std::string::npos ? std::nullopt
                                    : std::optional<std::string>(text.substr(start, end - start));
}

// A VCD as this emulator writes it: its timescale, and per signal name the changes (stamp,
// level) after the initial dump.
struct Vcd {
    std::string timescale;
    std::map<std::string, std::vector<std::pair<std::uint64_t, char>>> changes;
    std::uint64_t last_stamp = 0;
};
Vcd parse_vcd(const std::string& text) {
    Vcd vcd;
    std::istringstream in(text);
    std::map<char, std::string> names;
    std::uint64_t now = 0;
    bool dumped = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$timescale ", 0) == 0) {
            vcd.timescale = between(line + "\n", "$timescale ", " $end\n").value_or("");
        } else if (line.rfind("$var wire 1 ", 0) == 0) {
            std::istringstream fields(line);
            std::string var, type, width, id, name;
            fields >> var >> type >> width >> id >> name;
            names[id[0]] = name;
        } else if (line == "$end") {
            dumped = true;
        } else if (!line.empty() && line[0] == '#') {
            now = std::stoull(line.substr(1));
            vcd.last_stamp = now;
        } else if (dumped && line.size() == 2 && names.count(line[1]) != 0) {
            vcd.changes[names[line[1]]].emplace_back(now, line[0]);
        }
    }
    return vcd;
}

Vcd run_vcd(const std::vector<std::string>& options) {
    const std::string path = emu_test::temp_dir() + "/run.vcd";
    std::vector<std::string> args = {"--quiet", "--vcd", path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    const Result r = run_emu(args);
    EXPECT_EQ(r.status, 0) << r.err;
    Vcd vcd = parse_vcd(halcyra::test::read_file(path));
    std::filesystem::remove(path);
    return vcd;
}

// Each unit, its name in the file and what it takes to hold: the stamps are signed 64-bit
// numbers of the unit, so the longest run a VCD holds grows with it.
TEST(VcdTimescale, UnitsAndTheLongestRunTheyHold) {
    struct Case {
        const char* name;
        std::uint64_t femtos;
        double longest_s;
    };
    const Case cases[] = {
        {"1ps", 1'000, 9'223'372.036854775807},      // 106.75 days
        {"1ns", 1'000'000, 9'223'372'036.854775807}, // 292 years
        {"10ns", 10'000'000, 92'233'720'368.54775807},
        {"1us", 1'000'000'000, 9'223'372'036'854.775807},
    };
    for (const Case& k : cases) {
        const std::optional<VcdTimescale> t = vcd_timescale(k.name);
        ASSERT_TRUE(t) << k.name;
        EXPECT_EQ(t->femtos, k.femtos) << k.name;
        EXPECT_NEAR(vcd_longest_s(*t) / k.longest_s, 1.0, 1e-12) << k.name;
    }
    EXPECT_FALSE(vcd_timescale("1ms"));
    EXPECT_FALSE(vcd_timescale("1 ps"));
    EXPECT_EQ(vcd_default_timescale.name, "1ps");
}

// Stamps are rounded half up to the unit; a signal that changes more than once within one
// stamp shows its last level there, so a pulse shorter than the unit that starts and ends on
// the same stamp is not in the file, and one that straddles a half is a pulse of one unit.
TEST(VcdTimescale, StampsAreRoundedHalfUpAndAPulseWithinOneStampVanishes) {
    const Clock clock(Frequency{1'000'000'000}); // a cycle is 1 ns
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const ChipPin a{2, 4}, b{2, 3};
    {
        VcdObserver vcd(f, clock, {{a, "a"}, {b, "b"}}, *vcd_timescale("1us"));
        vcd.pin_level(499, a, Level::low);        // 0.499 us: stamp 0
        vcd.pin_level(500, b, Level::low);        // 0.5 us: half up, stamp 1
        vcd.pin_level(1'000'100, a, Level::high); // 1000.1 us and 1000.3 us: both on 1000
        vcd.pin_level(1'000'300, a, Level::low);
        vcd.pin_level(2'000'400, b, Level::high); // 2000.4 us, stamp 2000
        vcd.pin_level(2'000'600, b, Level::low);  // 2000.6 us, stamp 2001
        vcd.pin_level(3'000'000, a, Level::high); // the two on one stamp, in the signals' order
        vcd.pin_level(3'000'000, b, Level::high);
        vcd.finished(4'000'000);
    }
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(f);
    EXPECT_TRUE(halcyra::test::says(text, "$timescale 1us $end\n")) << text;
    EXPECT_EQ(text.substr(text.find("$end\n#0\n$dumpvars")),
              "$end\n#0\n$dumpvars\nz!\nz\"\n$end\n0!\n#1\n0\"\n#2000\n1\"\n#2001\n0\"\n#3000\n1!"
              "\n1\"\n#4000\n");
}

// The real image's cycle at each unit: the same edges as at 1 ps, each rounded half up to the
// unit, and on a stamp where a pin changes more than once, its last level, if that is a
// change; 1 ps by default. (At 1 us that loses real pulses: near a duty of 1 a pin goes low
// for a few 41.7 ns ticks of PWM1.)
TEST(VcdTimescale, TheImagesEdgesAtEveryUnit) {
    const Vcd exact = run_vcd({});
    EXPECT_EQ(exact.timescale, "1ps");
    ASSERT_EQ(exact.changes.size(), cy::wiring.size());
    for (const VcdTimescale& t : vcd_timescales) {
        const Vcd vcd = run_vcd({"--vcd-timescale", std::string(t.name)});
        EXPECT_EQ(vcd.timescale, t.name);
        const std::uint64_t per_unit = t.femtos / 1'000; // picoseconds
        int lost = 0;                                    // pulses within one stamp
        for (const auto& [name, changes] : exact.changes) {
            std::vector<std::pair<std::uint64_t, char>> rounded;
            char before = 'z';
            for (std::size_t i = 0; i < changes.size(); ++i) {
                const std::uint64_t stamp = (changes[i].first + per_unit / 2) / per_unit;
                const bool last_on_stamp =
                    i + 1 == changes.size() ||
                    (changes[i + 1].first + per_unit / 2) / per_unit != stamp;
                if (last_on_stamp && changes[i].second != before) {
                    rounded.emplace_back(stamp, changes[i].second);
                    before = changes[i].second;
                } else if (last_on_stamp) {
                    lost += 1;
                }
            }
            EXPECT_EQ(vcd.changes.at(name), rounded) << name << " at " << t.name;
        }
        EXPECT_EQ(vcd.last_stamp, (exact.last_stamp + per_unit / 2) / per_unit) << t.name;
        EXPECT_EQ(lost > 0, t.name == "1us") << lost << " pulse(s) lost at " << t.name;
    }
}

TEST(VcdTimescale, OptionErrors) {
    const std::string vcd = emu_test::temp_dir() + "/x.vcd";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--vcd", vcd, "--vcd-timescale", "1ms"},
         "--vcd-timescale: 1ms not in {1ps,1ns,10ns,1us}"},
        {{"--vcd", vcd, "--vcd-timescale", ""}, "--vcd-timescale"},
        // The longest run follows the unit: at 1 ps a VCD's 106 days, beyond that ten years.
        {{"--vcd", vcd, "--duration", "1e7"},
         "--duration must be more than 0 and at most 9223372 s (106.75 days), the longest a "
         "VCD's 1 ps stamps can hold"},
        {{"--vcd", vcd, "--vcd-timescale", "1ns", "--duration", "4e8"},
         "--duration must be more than 0 and at most 315360000 s (3650.00 days)\n"},
        // An output's option without the output is no silent no-op.
        {{"--gtkw", vcd + ".gtkw"}, "--gtkw describes the waveform --vcd writes: give --vcd too"},
        {{"--vcd-timescale", "1us"},
         "halcyra-emu: --vcd-timescale sets the time unit of the waveform --vcd writes: give "
         "--vcd too\n"},
        {{"--vcd-timescale", "1ps"}, "--vcd-timescale sets the time unit"}, // its default, given
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(image);
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, static_cast<int>(Exit::usage)) << testing::PrintToString(k.args);
        EXPECT_TRUE(halcyra::test::says(r.err, k.err)) << r.err;
    }
}

// The save file names the three pins by their colour (lib/cycle's wiring) and spans one cycle
// from 0: the wave pane, 2^-zoom units of the timescale per 200 pixels over what the window
// leaves it, shows the whole first cycle and not much more, at any unit.
TEST(Gtkw, NamesThePinsByColourAndSpansACycle) {
    const double cycle_s = (cy::shape.sweep_steps * cy::shape.sweep_wait_us +
                            cy::shape.pattern_steps * double{cy::shape.pattern_wait_us}) /
                           1e6;
    for (const char* unit : {"1ps", "1us"}) {
        const std::string dir = emu_test::temp_dir();
        const std::string vcd = dir + "/cycle.vcd", gtkw = dir + "/cycle.gtkw";
        const Result r =
            run_emu({"--quiet", "--vcd", vcd, "--vcd-timescale", unit, "--gtkw", gtkw, image});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = halcyra::test::read_file(gtkw);
        const Vcd dump = parse_vcd(halcyra::test::read_file(vcd));
        const std::optional<std::string> dumpfile = between(text, "[dumpfile] \"", "\"\n");
        ASSERT_TRUE(dumpfile) << text;
        EXPECT_TRUE(std::filesystem::path(*dumpfile).is_absolute()) << *dumpfile;
        EXPECT_TRUE(std::filesystem::equivalent(*dumpfile, vcd)) << *dumpfile;
        // The pins, in the wiring's order, each in its colour under its colour's name.
        const std::map<cy::Colour, int> colour_index = {
            {cy::Colour::red, 1}, {cy::Colour::green, 4}, {cy::Colour::blue, 5}};
        std::string shown;
        for (const cy::Wire& w : cy::wiring) {
            shown += "@28\n[color] " + std::to_string(colour_index.at(w.colour)) + "\n+{" +
                     std::string(cy::name(w.colour)) + " (" + std::string(w.board_pin) +
                     ")} board." + std::string(w.board_pin) + "\n";
            EXPECT_EQ(dump.changes.count(std::string(w.board_pin)), 1u) << w.board_pin;
        }
        EXPECT_TRUE(halcyra::test::says(text, shown)) << text;
        // The span from the zoom and the window's layout.
        const std::optional<std::string> zoom_text = between(text, "\n*", " ");
        ASSERT_TRUE(zoom_text) << text;
        const double zoom = std::stod(*zoom_text);
        const auto number = [&](const std::string& key) {
            const std::optional<std::string> value = between(text, "[" + key + "] ", "\n");
            EXPECT_TRUE(value) << key;
            return value ? std::stod(*value) : -1.0; // the first number of the line
        };
        EXPECT_EQ(number("timestart"), 0);
        const double pane = number("size") - number("sst_width") - number("signals_width") - 118;
        const double unit_s = static_cast<double>(vcd_timescale(unit)->femtos) / 1e15;
        const double span_s = std::pow(2.0, -zoom) / 200 * pane * unit_s;
        const double end_s = static_cast<double>(dump.last_stamp) * unit_s;
        EXPECT_GT(end_s, cycle_s) << "the run is one cycle and its start-up";
        EXPECT_GE(span_s, end_s) << unit << ": the pane ends before the cycle does";
        EXPECT_LE(span_s, cycle_s * 1.05) << unit << ": the pane shows much more than a cycle";
    }
}

// docs/emulator.md's sigrok-cli command, run as written on the VCD of `make vcd` at the
// timescale the page gives it: sigrok's PWM decoder reads red's duty in every sweep step, in order,
// to the unit's resolution (1 us of a 20 ms period).
TEST(Waveforms, TheDocsSigrokCommandDecodesACycle) {
    ASSERT_TRUE(std::filesystem::exists(SIGROK_CLI)) << SIGROK_CLI << ": tools/deps/install.sh";
    const std::string readme =
        halcyra::test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/docs/emulator.md");
    const std::optional<std::string> unit = between(readme, "\nmake vcd VCD_TIMESCALE=", "\n");
    ASSERT_TRUE(unit) << "docs/emulator.md's Waveforms section should make the VCD for sigrok";
    const std::optional<std::string> arguments = between(readme, "\nsigrok-cli ", "\n");
    ASSERT_TRUE(arguments) << "docs/emulator.md should give a sigrok-cli command";
    const std::string given = "sigrok-cli " + *arguments;
    std::vector<std::string> command;
    std::istringstream words(given);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    const std::string vcd = emu_test::temp_dir() + "/halcyra.vcd";
    bool names_the_file = false;
    for (std::string& word : command) {
        if (word == "build/halcyra.vcd") {
            word = vcd;
            names_the_file = true;
        }
    }
    ASSERT_TRUE(names_the_file) << "the command should read build/halcyra.vcd: " << given;
    command[0] = SIGROK_CLI;
    const Result made = run_emu({"--quiet", "--vcd", vcd, "--vcd-timescale", *unit, image});
    ASSERT_EQ(made.status, 0) << made.err;
    const halcyra::test::Run decoded = halcyra::test::run(command);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    std::vector<double> duties;
    std::istringstream lines(decoded.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pwm-1: ", 0) == 0 && line.ends_with("%")) {
            duties.push_back(std::stod(line.substr(7)) / 100);
        }
    }
    ASSERT_GT(duties.size(), 200u) << decoded.out.substr(0, 500);
    std::size_t at = 0;
    for (int k = 1; k < cy::shape.sweep_steps; ++k) {
        const double red = cy::sweep_duties(k)[cy::index(cy::Colour::red)];
        while (at < duties.size() && std::abs(duties[at] - red) > 1e-4) {
            ++at;
        }
        ASSERT_LT(at, duties.size())
            << "sweep step " << k << ": red " << red << " not decoded after the steps before it";
    }
}

} // namespace
