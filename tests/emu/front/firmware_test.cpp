// The firmware image and its fixtures from the firmware build, run by the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "front/exit.h"
#include "halcyra/cycle.h"
#include "halcyra/text.h"
#include "halcyra/trace.h"
#include "image/loader.h"
#include "output.h"
#include "run.h"
#include "support/support.h"

using namespace emu_test;
namespace tr = halcyra::trace;
namespace cy = halcyra::cycle;

namespace {

constexpr double period_us = 20'000;

std::string firmware(const std::string& name) {
    const std::string dir = HALCYRA_FIRMWARE_DIR;
    for (const std::string& candidate :
         {dir + "/" + name, dir + "/fixtures/" + name, dir + "/tests/fixtures/" + name}) {
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

#define REQUIRE_IMAGE(var, name)                                                                   \
    const std::string var = firmware(name);                                                        \
    if (var.empty()) {                                                                             \
        FAIL() << name << " not built in " << HALCYRA_FIRMWARE_DIR << ": make firmware first";     \
    }

// The pin levels of a VCD file written by the emulator: per signal name, (time ps, level).
using Edges = std::vector<std::pair<std::uint64_t, char>>;
std::map<std::string, Edges> read_vcd(const std::string& path) {
    std::ifstream in(path);
    std::map<char, std::string> names;
    std::map<std::string, Edges> edges;
    std::string line;
    std::uint64_t now = 0;
    while (std::getline(in, line)) {
        if (line.rfind("$var", 0) == 0) {
            std::istringstream f(line);
            std::string var, type, width, id, name;
            f >> var >> type >> width >> id >> name;
            names[id[0]] = name;
        } else if (!line.empty() && line[0] == '#') {
            now = std::stoull(line.substr(1));
        } else if (line.size() == 2 && names.count(line[1]) != 0) {
            edges[names[line[1]]].emplace_back(now, line[0]);
        }
    }
    return edges;
}

// Level at time t and whether it changes in [from, to].
char level_at(const Edges& e, std::uint64_t t) {
    char level = 'x';
    for (const auto& [at, v] : e) {
        if (at > t) {
            break;
        }
        level = v;
    }
    return level;
}
bool changes_in(const Edges& e, std::uint64_t from, std::uint64_t to) {
    return std::any_of(e.begin(), e.end(),
                       [&](const auto& p) { return p.first > from && p.first <= to; });
}

struct TwoCycles {
    Result run;
    tr::ParseResult trace;
    std::vector<std::vector<cy::Step>> cycles; // whole cycles of 72 steps
    std::map<std::string, Edges> vcd;
};

const TwoCycles& two_cycles() {
    static const TwoCycles result = [] {
        TwoCycles r;
        const std::string trace = temp_dir() + "/fw.trace", vcd = temp_dir() + "/fw.vcd";
        r.run = run_emu({"--quiet", "--check", "--cycles", "2", "--trace", trace, "--vcd", vcd,
                         firmware("halcyra.elf")});
        r.trace = tr::parse_file(trace);
        const auto steps = cy::steps(r.trace.events);
        for (std::size_t at = 0; at + 72 <= steps.size(); at += 72) {
            r.cycles.emplace_back(steps.begin() + static_cast<std::ptrdiff_t>(at),
                                  steps.begin() + static_cast<std::ptrdiff_t>(at + 72));
        }
        r.vcd = read_vcd(vcd);
        return r;
    }();
    return result;
}

} // namespace

TEST(Firmware, TwoFullCyclesOfTheApplication) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const TwoCycles& r = two_cycles();
    // --check: the halcyra cycle, step by step, or the first difference named
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.trace.error, "");
    ASSERT_EQ(r.cycles.size(), 2u); // 63 sweep steps then 9 pattern steps, twice
    const auto& first = r.cycles[0];
    const auto& second = r.cycles[1];
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].duty, second[k].duty) << "step " << k;
        EXPECT_NEAR(first[k].wait_us, second[k].wait_us, 1.0) << "step " << k;
    }
    // The pattern holds full-on and off steps, the sweep does not stand still.
    int on = 0, off = 0;
    for (const auto& s : first) {
        for (double d : s.duty) {
            on += d == 1.0 ? 1 : 0;
            off += d == 0.0 ? 1 : 0;
        }
    }
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
    EXPECT_NE(first[0].duty, first[20].duty);
}

// Each pin opens once, on its channel, with a 20 ms period, and every rise of every pin lies on
// one grid of exactly 20 ms (480,000 ticks of 24 MHz, PWM mode counting 1 to MR0 = 480,000):
// rise to rise is 20,000,000,000 ps in a step whose pin pulses, a whole number of periods
// across steady spans. Every pulse of a step is its duty of the period, against each row's
// duty for the step: the trace's (the model's match over MR0, to its 9 digits), and the
// cycle's exact single-precision one (to half a tick, 20,833 ps; the VCD's stamps round to
// 1 ps).
TEST(Firmware, PinsPulseOnOneGridOf20msWithTheirStepsDuty) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const TwoCycles& r = two_cycles();
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::map<std::string, int> opens;
    for (const tr::Event& e : r.trace.events) {
        if (e.kind == tr::Kind::open) {
            ++opens[e.pin];
            EXPECT_EQ(e.value, "20000") << e.pin;
        }
    }
    EXPECT_EQ(opens, (std::map<std::string, int>{{"p22", 1}, {"p23", 1}, {"p24", 1}}));

    constexpr std::uint64_t period_ps = 20'000'000'000;
    std::uint64_t origin = UINT64_MAX;
    for (const cy::Colour colour : cy::colours) {
        const Edges& e = r.vcd.at(std::string(cy::wire(colour).board_pin));
        const auto rise =
            std::find_if(e.begin(), e.end(), [](const auto& p) { return p.second == '1'; });
        ASSERT_NE(rise, e.end()) << cy::wire(colour).board_pin;
        origin = std::min(origin, rise->first);
    }
    int whole_periods = 0;
    for (const cy::Colour colour : cy::colours) {
        std::uint64_t last_rise = 0;
        for (const auto& [at, v] : r.vcd.at(std::string(cy::wire(colour).board_pin))) {
            if (v != '1') {
                continue;
            }
            ASSERT_EQ((at - origin) % period_ps, 0u)
                << cy::wire(colour).board_pin << " rises at " << at << " ps";
            whole_periods += last_rise != 0 && at - last_rise == period_ps ? 1 : 0;
            last_rise = at;
        }
    }
    EXPECT_GT(whole_periods, 1800) << "rise to rise in one period";

    const std::vector<cy::Step> steps = cy::steps(r.trace.events);
    ASSERT_EQ(steps.size(), 144u);
    struct Row {
        const char* duty_of_a_step;
        std::function<double(std::size_t step, cy::Colour)> duty;
        double within_ps;
    };
    constexpr double half_tick_ps = 1e12 / 24e6 / 2;
    const Row rows[] = {
        {"the trace's", [&](std::size_t n, cy::Colour c) { return steps[n].duty[cy::index(c)]; },
         100.0},
        {"the cycle's",
         [](std::size_t n, cy::Colour c) {
             return cy::expected(cy::place(static_cast<std::int64_t>(n))).duty[cy::index(c)];
         },
         half_tick_ps + 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("each pulse against ") + row.duty_of_a_step + " duty");
        int pulsing = 0, pulses = 0;
        for (std::size_t n = 0; n < steps.size(); ++n) {
            const cy::Step& s = steps[n];
            // from the first period boundary of the step (where its writes latch) to its end
            const auto from = static_cast<std::uint64_t>((s.start_us + period_us) * 1e6);
            const auto to = static_cast<std::uint64_t>((s.start_us + s.wait_us) * 1e6);
            for (const cy::Colour colour : cy::colours) {
                const double duty = row.duty(n, colour);
                if (duty == 0.0 || duty == 1.0) {
                    continue; // steady: FullOnStepsSteadyHighAndOffStepsSteadyLow
                }
                const char* pin = cy::wire(colour).board_pin.data();
                const Edges& e = r.vcd.at(pin);
                std::vector<std::uint64_t> rises;
                for (std::size_t i = 0; i < e.size(); ++i) {
                    if (e[i].second != '1' || e[i].first < from || e[i].first > to) {
                        continue;
                    }
                    ASSERT_TRUE(rises.empty() || e[i].first - rises.back() == period_ps)
                        << pin << " in step " << n << " rises at " << e[i].first << " ps";
                    rises.push_back(e[i].first);
                    if (i + 1 == e.size() || e[i + 1].first > to) {
                        continue;
                    }
                    ASSERT_EQ(e[i + 1].second, '0');
                    const double high_ps = static_cast<double>(e[i + 1].first - e[i].first);
                    ASSERT_LE(std::fabs(high_ps - duty * static_cast<double>(period_ps)),
                              row.within_ps)
                        << pin << " in step " << n << ", duty " << duty;
                    ++pulses;
                }
                ASSERT_GE(rises.size(), 3u) << pin << " in step " << n;
                ++pulsing;
            }
        }
        EXPECT_GT(pulsing, 100);
        EXPECT_GT(pulses, 1000);
    }
}

TEST(Firmware, FullOnStepsSteadyHighAndOffStepsSteadyLow) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const TwoCycles& r = two_cycles();
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    int checked = 0;
    for (const auto& cycle : r.cycles) {
        for (const auto& s : cycle) {
            for (std::size_t c = 0; c < 3; ++c) {
                if (s.duty[c] != 0.0 && s.duty[c] != 1.0) {
                    continue;
                }
                const Edges& e = r.vcd.at(std::string(cy::wire(cy::colours[c]).board_pin));
                // from the first period boundary of the step (where its writes latch) on
                const auto from = static_cast<std::uint64_t>((s.start_us + period_us) * 1e6);
                const auto to = static_cast<std::uint64_t>((s.start_us + s.wait_us) * 1e6);
                EXPECT_EQ(level_at(e, from), s.duty[c] == 1.0 ? '1' : '0')
                    << cy::wire(cy::colours[c]).board_pin << " at " << s.start_us;
                EXPECT_FALSE(changes_in(e, from, to))
                    << cy::wire(cy::colours[c]).board_pin << " at " << s.start_us;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Firmware, WaitsAndPwmChangesOnlyAtTheSteps) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const TwoCycles& r = two_cycles();
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::vector<cy::Step> all;
    for (const auto& cycle : r.cycles) {
        all.insert(all.end(), cycle.begin(), cycle.end());
    }
    std::map<std::size_t, int> per_step;
    for (const tr::Event& e : r.trace.events) {
        if (e.kind != tr::Kind::duty) {
            continue;
        }
        // The duty took effect at the first period boundary after the step's writes.
        const auto it = std::find_if(all.begin(), all.end(), [&](const cy::Step& s) {
            return e.time_us >= s.start_us && e.time_us <= s.start_us + period_us;
        });
        if (e.time_us > all.back().start_us + all.back().wait_us) {
            continue; // the run ends just after the last wait
        }
        if (all.empty() || e.time_us < all.front().start_us) {
            continue; // before the first wait: the start-up
        }
        ASSERT_NE(it, all.end()) << "PWM change at " << e.time_us << " us, outside the steps";
        ++per_step[static_cast<std::size_t>(it - all.begin())];
        // value and duty agree: match ticks over the 480000-tick period, 1 above MR0
        const double match = std::stod(e.value);
        EXPECT_NEAR(*e.duty, match > 479'999 ? 1.0 : match / 480'000, 1e-9); // 9 digits
    }
    for (const auto& [step, n] : per_step) {
        EXPECT_LE(n, 3) << "step " << step;
    }
    std::size_t waits = 0;
    for (const tr::Event& e : r.trace.events) {
        waits += e.kind == tr::Kind::wait ? 1 : 0;
    }
    EXPECT_EQ(waits, 144u);
}

// The count that follows `line` in a summary, or a failure and 0.
std::uint64_t summary_count(const std::string& out, const std::string& line) {
    const auto n = halcyra::test::count_after(out, line);
    if (!n) {
        ADD_FAILURE() << "no count after '" << line << "' in\n" << out;
    }
    return n.value_or(0);
}

TEST(Firmware, FastPathsChangeNothingInTheOutputs) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const std::string d = temp_dir();
    struct Path {
        const char* name;
        std::vector<std::string> options;
    };
    const Path paths[] = {{"fast-forward", {}},
                          {"served", {"--no-fast-forward"}},
                          {"one-by-one", {"--no-fast-poll"}}};
    std::vector<Result> runs;
    for (const Path& p : paths) {
        std::vector<std::string> args = {"--trace",  d + "/" + p.name + ".trace",
                                         "--vcd",    d + "/" + p.name + ".vcd",
                                         "--cycles", "2",
                                         elf};
        args.insert(args.begin(), p.options.begin(), p.options.end());
        runs.push_back(run_emu(args));
        ASSERT_EQ(runs.back().status, 0) << p.name << ": " << runs.back().err;
    }
    // The period as PWM1 counts it in PWM mode, from 1 to MR0 = 480,000.
    EXPECT_TRUE(halcyra::test::says(
        runs[0].out,
        "  PWM1: a period of 20.000 ms (480,000 counts of 24 MHz), running in PWM mode\n"))
        << runs[0].out;
    const std::vector<std::uint8_t> vcd = read_file(d + "/fast-forward.vcd");
    EXPECT_FALSE(halcyra::test::says(std::string(vcd.begin(), vcd.end()), "$date"))
        << "nothing in the waveform changes from run to run";
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(read_file(d + "/" + paths[i].name + ".trace"),
                  read_file(d + "/fast-forward.trace"))
            << paths[i].name;
        EXPECT_EQ(read_file(d + "/" + paths[i].name + ".vcd"), read_file(d + "/fast-forward.vcd"))
            << paths[i].name;
    }
    // The shortcuts take only loops that load and never store: the image's wait loop is one,
    // for (nearly) every one of its counter reads, about one a microsecond of the run (21.6
    // million in the shipped cycle's two).
    const auto run_us = [](const std::string& out) {
        const auto at = out.find(" s of virtual time");
        const auto from = out.rfind(' ', at - 1);
        return at == std::string::npos ? 0.0 : std::stod(out.substr(from + 1, at - from - 1)) * 1e6;
    };
    ASSERT_GT(run_us(runs[0].out), 1e6) << runs[0].out;
    EXPECT_GT(static_cast<double>(summary_count(
                  runs[0].out, "passes worked out instead of run (fast-forward, exact): ")),
              0.99 * run_us(runs[0].out));
    EXPECT_GT(static_cast<double>(summary_count(runs[1].out, "(fast polls): ")),
              0.99 * run_us(runs[1].out));
    // The summaries agree but for the lines that describe the fast paths.
    const auto without_fast_lines = [](std::string text) {
        std::string kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find("fast") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    EXPECT_EQ(without_fast_lines(runs[1].out), without_fast_lines(runs[0].out));
    EXPECT_EQ(without_fast_lines(runs[2].out), without_fast_lines(runs[0].out));

    // The deepest the stack went in the cycle, with cosf and the float helpers: inside the
    // 2 KiB the linker script gives it, and at least main's own frame and a call below it.
    const std::uint64_t depth = summary_count(runs[0].out, "stack: ");
    EXPECT_GT(depth, 48u);
    EXPECT_LT(depth, 2048u);
}

TEST(Firmware, BinaryAndHexImagesRunLikeTheElf) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    REQUIRE_IMAGE(bin, "halcyra.bin");
    REQUIRE_IMAGE(hex, "halcyra.hex");
    const std::string a = temp_dir() + "/elf.trace", b = temp_dir() + "/bin.trace",
                      c = temp_dir() + "/hex.trace";
    ASSERT_EQ(run_emu({"--quiet", "--trace", a, elf}).status, 0);
    ASSERT_EQ(run_emu({"--quiet", "--trace", b, bin}).status, 0);
    ASSERT_EQ(run_emu({"--quiet", "--trace", c, hex}).status, 0);
    EXPECT_EQ(read_file(a), read_file(b));
    EXPECT_EQ(read_file(a), read_file(c));
}

// The application with the test pattern's red on written as a duty (cmake/edited.cmake):
// 0.999999 is 480,000 ticks to the nearest, the whole period, MR0 itself, which would be dark;
// the driver writes MR0 + 1 for it, steady high. 0.999998 is 479,999 ticks: high for all but
// the last tick of each 480,000-tick period. Test-pattern step i = 1 (step 64), from its first
// period boundary on.
TEST(EditedApplication, RedAt0999999IsSteadyHighAndAt0999998HighForAllButTheLastTick) {
    struct Case {
        const char* image;
        const char* match;     // the duty event of p22 at the step's first boundary
        std::uint64_t high_ps; // each period's pulse, 0 for steady high
    };
    const Case cases[] = {
        {"edited-red-duty-999999.elf", "480001", 0},
        {"edited-red-duty-999998.elf", "479999", 19'999'958'333}, // 479,999 ticks of 41,667 ps
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const std::string image = firmware(k.image);
        if (image.empty()) {
            GTEST_SKIP() << k.image << " not built: src/main.cpp no longer has the text the "
                         << "edit changes (cmake/edited.cmake)";
        }
        const std::string trace = temp_dir() + "/red.trace", vcd = temp_dir() + "/red.vcd";
        const Result r =
            run_emu({"--quiet", "--max-steps", "65", "--trace", trace, "--vcd", vcd, image});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto parsed = tr::parse_file(trace);
        const auto steps = cy::steps(parsed.events);
        ASSERT_EQ(steps.size(), 65u);
        const cy::Step& s = steps[64];
        std::vector<std::string> matches;
        for (const tr::Event& e : parsed.events) {
            if (e.kind == tr::Kind::duty && e.pin == "p22" && e.time_us > s.start_us &&
                e.time_us < s.start_us + period_us) {
                matches.push_back(e.value);
            }
        }
        EXPECT_EQ(matches, std::vector<std::string>{k.match});
        const std::map<std::string, Edges> levels = read_vcd(vcd);
        const Edges& e = levels.at("p22");
        const auto from = static_cast<std::uint64_t>((s.start_us + period_us) * 1e6);
        const auto to = static_cast<std::uint64_t>((s.start_us + s.wait_us) * 1e6);
        if (k.high_ps == 0) {
            EXPECT_EQ(level_at(e, from), '1');
            EXPECT_FALSE(changes_in(e, from, to));
            continue;
        }
        int periods = 0;
        for (std::size_t i = 0; i + 2 < e.size(); ++i) {
            if (e[i].second != '1' || e[i].first < from || e[i + 2].first > to) {
                continue;
            }
            ASSERT_EQ(e[i + 1].second, '0');
            ASSERT_EQ(e[i + 2].second, '1');
            EXPECT_NEAR(static_cast<double>(e[i + 1].first - e[i].first),
                        static_cast<double>(k.high_ps), 1.0);
            EXPECT_NEAR(static_cast<double>(e[i + 2].first - e[i + 1].first), 41'667, 1.0)
                << "low for one tick";
            ++periods;
        }
        EXPECT_EQ(periods, 23) << "the whole periods of the step's half second after its first";
    }
}

// Fixtures that report on UART0 and halt: a pin without PWM (the platform's check, before
// main), and what the start-up made of RAM (statics: an initialised static copied from flash,
// a zero-initialised one filled, and .preinit_array run before the constructors). The line is on
// standard error and, every byte, in the trace.
TEST(Fixtures, ReportOnUart0AndHalt) {
    struct Case {
        const char* image;
        const char* line;  // the one line sent
        const char* field; // as the trace writes it
    };
    const Case cases[] = {
        {"bad-pin.elf", "pinmap not found for peripheral",
         "pinmap\\x20not\\x20found\\x20for\\x20peripheral"},
        {"statics.elf", "data 0x12345678, bss 0x00000000, calls 0x00000012",
         "data\\x200x12345678,\\x20bss\\x200x00000000,\\x20calls\\x200x00000012"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        REQUIRE_IMAGE(image, k.image);
        const std::string trace = temp_dir() + "/" + k.image + ".trace";
        const Result r = run_emu({"--quiet", "--trace", trace, image});
        EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::halted)) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, k.line)) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, "core halted with interrupts off")) << r.err;
        const auto parsed = tr::parse_file(trace);
        ASSERT_EQ(parsed.error, "");
        std::vector<std::string> lines, fields;
        for (const tr::Event& e : parsed.events) {
            if (e.kind == tr::Kind::uart) {
                lines.push_back(e.text);
                fields.push_back(e.value);
                EXPECT_FALSE(e.cut);
            }
        }
        EXPECT_EQ(lines, std::vector<std::string>{k.line});
        EXPECT_EQ(fields, std::vector<std::string>{k.field});
    }
}

// The address the link map gives a symbol (its demangled name, as the map lists it), or 0.
std::uint32_t symbol_in_map(const std::string& map, const std::string& name) {
    std::ifstream in(map);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string address, rest;
        if (f >> address && address.rfind("0x", 0) == 0 && std::getline(f >> std::ws, rest) &&
            rest == name) {
            return static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        }
    }
    return 0;
}

// The first halfword at or after `from` in the image's flash that `match` takes.
std::uint32_t find_halfword(const halcyra::emu::Image& image, std::uint32_t from,
                            const std::function<bool(std::uint16_t)>& match) {
    for (std::uint32_t at = from; at + 1 < image.flash.size() && at < from + 64; at += 2) {
        if (match(static_cast<std::uint16_t>(image.flash[at] | image.flash[at + 1] << 8))) {
            return at;
        }
    }
    return 0;
}

// One fault each (tests/fixtures/fault.cpp), taken into the platform's default handler after
// SystemInit has enabled MemManage, BusFault and UsageFault: each is named as itself, with
// the faulting PC where the stacked frame could be read, and the fault status registers; then
// the image's own halt, not a lockup. A division by zero does not fault (DIV_0_TRP clear).
TEST(Fixtures, EachFaultEndsInTheHandlersReportOnUart0AndTheHalt) {
    struct Case {
        const char* image;
        const char* exception; // the report starts "unhandled exception: " it
        // Where the PC is: the instruction that `match` finds in main, or the start of
        // `function` (an imprecise BusFault, taken as the core leaves the store's block), or
        // none where the frame went nowhere.
        std::function<bool(std::uint16_t)> match;
        const char* function;
        const char* then; // what follows the exception and its PC
        const char* cfsr;
    };
    const Case cases[] = {
        {"fault-overflow.elf", "BusFault, pc unknown", nullptr, nullptr, ", sp 0x0FFFFF",
         ", CFSR 0x00001400,"}, // IMPRECISERR and STKERR: the push and the stacking went nowhere
        {"fault-undefined.elf", "UsageFault", [](std::uint16_t h) { return h == 0xDE00; }, nullptr,
         ", lr 0x", ", CFSR 0x00010000,"},
        {"fault-store.elf", "BusFault", nullptr, "lpc1768::fatal_error(char const*)", ", lr 0x",
         ", CFSR 0x00000400,"},
        {"fault-ldrd.elf", "UsageFault", [](std::uint16_t h) { return (h & 0xFE50) == 0xE850; },
         nullptr, ", lr 0x", ", CFSR 0x01000000,"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        REQUIRE_IMAGE(image, k.image);
        const Result r = run_emu({image});
        EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::halted)) << r.err;
        EXPECT_EQ(r.err.find("locked up"), std::string::npos) << r.err;
        std::string first = std::string("unhandled exception: ") + k.exception;
        const std::string map = image.substr(0, image.size() - 4) + ".map";
        std::uint32_t pc = 0;
        if (k.match) {
            const halcyra::emu::Image loaded = halcyra::emu::load_image(image);
            pc = find_halfword(loaded, symbol_in_map(map, "main"), k.match);
            ASSERT_NE(pc, 0u) << "the faulting instruction in main";
        } else if (k.function != nullptr) {
            pc = symbol_in_map(map, k.function);
            ASSERT_NE(pc, 0u) << k.function << " in " << map;
        }
        if (pc != 0) {
            first += " at pc " + halcyra::text::hex(pc);
        }
        // One line, whole: the exception, its PC, then LR or SP, the registers last.
        const std::size_t at = r.err.find(first);
        ASSERT_NE(at, std::string::npos) << first << "\n" << r.err;
        const std::string line = r.err.substr(at, r.err.find("\r\n", at) - at);
        EXPECT_EQ(line.substr(first.size(), std::strlen(k.then)), k.then) << line;
        EXPECT_TRUE(halcyra::test::says(line, k.cfsr)) << line;
        EXPECT_TRUE(halcyra::test::says(line, ", MMFAR 0x")) << line;
        EXPECT_NE(r.err.find("core halted with interrupts off"), std::string::npos) << r.err;
        // The summary names the exception taken, and what the handler did.
        EXPECT_NE(r.out.find("exceptions taken into the image's handlers: 1"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("the core halted in it"), std::string::npos) << r.out;
    }
    REQUIRE_IMAGE(divide, "fault-divide.elf");
    const Result r = run_emu({divide});
    EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::halted)) << r.err;
    EXPECT_NE(r.err.find("7 / 0 = 0: no fault, CCR.DIV_0_TRP is clear\r\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("exceptions taken"), std::string::npos) << r.out;
}

// A board whose main oscillator never starts, or whose PLL0 never locks: the shipped image's
// bounded waits end in its fatal error, named, sent at 9600 baud from the clock that runs (the
// internal RC's 4 MHz; or the crystal's 12 MHz divided by 3, as CCLKCFG is set before the
// lock; UART0 at 1 MHz either way), and the halt.
TEST(Fixtures, ADeadOscillatorAndAnUnlockedPll0EndInANamedFatalError) {
    REQUIRE_IMAGE(image, "halcyra.elf");
    struct Case {
        const char* option;
        const char* line;
        const char* clock;
    };
    const Case cases[] = {
        {"--dead-oscillator", "main oscillator did not start",
         "core clock: 4 MHz, from the 4 MHz internal RC oscillator"},
        {"--unlocked-pll0", "PLL0 did not lock",
         "core clock: 4 MHz, from the 12 MHz main oscillator (PLL0 not connected), divided by 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        const Result r = run_emu({k.option, image});
        EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::halted)) << r.err;
        EXPECT_EQ(r.err.rfind(std::string(k.line) + "\r\n", 0), 0u) << r.err;
        EXPECT_NE(r.out.find(k.clock), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("UART0: 9615.38 baud"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0 halcyra cycles"), std::string::npos) << r.out;
    }
}

TEST(Fixtures, TimerWrapStillMeasuresFullWaits) {
    REQUIRE_IMAGE(image, "timer-wrap.elf");
    const std::string trace = temp_dir() + "/wrap.trace";
    const Result r = run_emu({"--quiet", "--cycles", "1", "--trace", trace, image});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto steps = cy::steps(tr::parse_file(trace).events);
    ASSERT_GE(steps.size(), 10u);
    for (const auto& s : steps) {
        EXPECT_NEAR(s.wait_us, 100'000, 1.0) << s.start_us;
    }
}

TEST(Fixtures, WrongClockMakesWaitsFarTooLong) {
    REQUIRE_IMAGE(image, "wrong-clock.elf");
    const std::string trace = temp_dir() + "/wrong-clock.trace";
    const Result r = run_emu({"--duration", "10", "--trace", trace, image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(halcyra::test::says(r.out, "core clock: 96 MHz")) << r.out;
    const auto steps = cy::steps(tr::parse_file(trace).events);
    ASSERT_GE(steps.size(), 2u);
    for (const auto& s : steps) {
        EXPECT_GT(s.wait_us, 10 * 100'000.0) << s.start_us; // asked for 0.1 s each
    }
}

TEST(Fixtures, BadChecksumStaysInTheBootloader) {
    REQUIRE_IMAGE(image, "bad-checksum.bin");
    const Result r = run_emu({"--quiet", image});
    EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::bad_checksum));
    EXPECT_TRUE(halcyra::test::says(r.err, "ISP bootloader")) << r.err;
}

// The application with CRP1 set on purpose: refused in each of its three files, named; with
// --allow-crp it runs the halcyra cycle as the shipped image does, and the summary says which
// level it sets. No debugger is served it, --allow-crp or not: CRP1 closes the SWD port.
TEST(Fixtures, Crp1IsRefusedUnlessTheLockIsMeant) {
    for (const char* name : {"crp1.elf", "crp1.bin", "crp1.hex"}) {
        REQUIRE_IMAGE(image, name);
        const Result r = run_emu({image});
        EXPECT_EQ(r.status, static_cast<int>(halcyra::emu::Exit::locked)) << name << r.err;
        EXPECT_EQ(r.err,
                  "halcyra-emu: " + image +
                      ": word 0x000002FC is 0x12345678, code read protection CRP1: the boot ROM "
                      "would lock the part (SWD disabled, ISP limited to a partial update without "
                      "reading the flash); give --allow-crp if the lock is meant\n")
            << name;
        EXPECT_EQ(r.out, "") << name;
    }
    // Allowed, it runs as the shipped image does, whatever the application: the same status
    // and verdict, with the level named.
    REQUIRE_IMAGE(image, "crp1.elf");
    REQUIRE_IMAGE(shipped, "halcyra.elf");
    const Result allowed = run_emu({"--allow-crp", "--check", image});
    const Result as_shipped = run_emu({"--check", shipped});
    EXPECT_EQ(allowed.status, as_shipped.status) << allowed.err;
    EXPECT_TRUE(halcyra::test::says(
        allowed.out, "\n  code read protection: CRP1 (0x12345678 at 0x2FC): SWD disabled, "
                     "ISP limited to a partial update without reading the flash\n"))
        << allowed.out;
    const auto last_line = [](const std::string& text) {
        const std::size_t end = text.find_last_not_of('\n');
        return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
    };
    EXPECT_EQ(last_line(allowed.out), last_line(as_shipped.out)) << allowed.out;
    const Result debugged = run_emu({"--allow-crp", "--gdb", "0", image});
    EXPECT_EQ(debugged.status, static_cast<int>(halcyra::emu::Exit::usage)) << debugged.err;
    EXPECT_TRUE(halcyra::test::says(debugged.err, "CRP1, which disables the part's SWD port"))
        << debugged.err;

    // The shipped image sets no level: its summary has no such line.
    const Result plain = run_emu({"--max-steps", "1", shipped});
    EXPECT_FALSE(halcyra::test::says(plain.out, "code read protection")) << plain.out;
}

// An observer that fails (a full disk, say), at each kind of event and on each of the fast
// paths. The failure must not unwind through Unicorn: the run ends with one report naming it.
TEST(Firmware, AnObserverThatFailsEndsTheRunWithOneReport) {
    REQUIRE_IMAGE(elf, "halcyra.elf");
    const halcyra::emu::Image image = halcyra::emu::load_image(elf);
    enum class At { level, duty, wait_begin, wait_end };
    struct Failing : halcyra::emu::Observer {
        At at;
        int countdown; // events of its kind before it fails
        void fail(At here) {
            if (here == at && --countdown == 0) {
                throw std::runtime_error("the observer failed");
            }
        }
        void pin_level(halcyra::emu::Cycles, halcyra::emu::ChipPin, halcyra::emu::Level) override {
            fail(At::level);
        }
        void pwm_duty(halcyra::emu::Cycles, halcyra::emu::ChipPin, unsigned, std::uint32_t,
                      double) override {
            fail(At::duty);
        }
        void wait_begin(halcyra::emu::Cycles, unsigned) override { fail(At::wait_begin); }
        void wait_end(const halcyra::emu::Wait&) override { fail(At::wait_end); }
        bool wants_levels() const override { return true; }
    };
    for (const bool fast_poll : {true, false}) {
        for (const bool fast_forward : {true, false}) {
            for (const At at : {At::level, At::duty, At::wait_begin, At::wait_end}) {
                SCOPED_TRACE(::testing::Message()
                             << "fast poll " << fast_poll << ", fast-forward " << fast_forward
                             << ", event " << static_cast<int>(at));
                halcyra::emu::MachineOptions options;
                options.fast_poll = fast_poll;
                options.fast_forward = fast_forward;
                halcyra::emu::Machine m(halcyra::emu::with_boot_checksum(image), options);
                Failing failing;
                failing.at = at;
                failing.countdown = 5;
                m.observe(&failing);
                EXPECT_EQ(m.run(femtos(2.0)), halcyra::emu::Stop::fault);
                ASSERT_TRUE(m.fault());
                EXPECT_TRUE(halcyra::test::says(m.fault()->what, "the observer failed"))
                    << m.fault()->what;
            }
        }
    }
}
