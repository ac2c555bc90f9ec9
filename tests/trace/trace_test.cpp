// The trace format: what the writer writes the reader reads back, bad input is refused with
// its line number, and steps come out the same whether duties change at the write
// (simulated board) or at a later period boundary (emulator). Then what the tools know of the
// cycle: where a step stands in it, its values, and how a run is followed against it.
#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using namespace halcyra::trace;
namespace cycle = halcyra::cycle;
using cycle::Colour;

std::string written(const std::function<void(Writer&)>& body) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        Writer writer(out);
        body(writer);
        writer.flush();
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

ParseResult parsed(const std::string& text) {
    std::istringstream in(text);
    return parse(in);
}

const std::string header = "# halcyra-trace 1\n";

double duty(const cycle::Step& s, Colour c) {
    return s.duty[cycle::index(c)];
}

TEST(TraceFormat, ReadsBackWhatTheWriterWrote) {
    const std::string text = written([](Writer& w) {
        w.open(0, "p22", 20000);
        w.write(0, "p22", 0.24999997f, 0.24999997f);
        w.width(1'500, "p23", 20, 1.0);
        w.duty(2'250, "p24", 480000, 1.0);
        w.wait(3'000, 100'000'000);
        w.uart(4'000, "pinmap not found\n");
        w.reset(5'000);
    });
    const ParseResult r = parsed(text);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events.size(), 7u);
    EXPECT_EQ(r.events[0].kind, Kind::open);
    EXPECT_EQ(r.events[1].kind, Kind::write);
    EXPECT_EQ(std::stof(r.events[1].value), 0.24999997f) << "the float survives the round trip";
    EXPECT_EQ(r.events[2].kind, Kind::width);
    EXPECT_EQ(r.events[2].time_us, 1.5);
    EXPECT_EQ(r.events[3].kind, Kind::duty);
    EXPECT_EQ(r.events[3].value, "480000");
    EXPECT_EQ(r.events[4].kind, Kind::wait);
    EXPECT_EQ(r.events[4].value, "100000.000");
    EXPECT_FALSE(r.events[4].duty.has_value());
    EXPECT_EQ(r.events[5].kind, Kind::uart);
    EXPECT_EQ(r.events[5].value, "pinmap\\x20not\\x20found\\n") << "one field, spaces escaped";
    EXPECT_EQ(r.events[6].kind, Kind::reset);
}

// Every byte of a UART line comes back as it was sent, in one field whatever it holds.
TEST(TraceFormat, UartLinesKeepEveryByte) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* field; // as written
    };
    const Case cases[] = {
        {"pinmap not found", "pinmap\\x20not\\x20found"},
        {"A\0B"s, "A\\x00B"}, // a NUL does not end the line
        {"\0"s, "\\x00"},     // nor leave an empty field
        {"", "\\0"},          // the empty line
        {"\\0", "\\\\0"},     // a backslash and a 0: not the empty line
        {" ", "\\x20"},
        {"a\rb\nc", "a\\rb\\nc"},
        {"\\x20", "\\\\x20"},
        {"\x01\x7F\xFF", "\x01\x7F\xFF"}, // other bytes as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(escape(c.text), c.field);
        const std::string trace = written([&](Writer& w) {
            w.uart(1'000, c.text);
            w.uart_cut(2'000, c.text);
        });
        EXPECT_TRUE(halcyra::test::says(trace, "\n1.000 uart - " + std::string(c.field) + " -\n"))
            << trace;
        const ParseResult r = parsed(trace);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.events.size(), 2u);
        for (const Event& e : r.events) {
            EXPECT_EQ(e.kind, Kind::uart);
            EXPECT_EQ(e.value, c.field);
            EXPECT_EQ(e.text, c.text);
        }
        EXPECT_FALSE(r.events[0].cut);
        EXPECT_TRUE(r.events[1].cut) << "the line the end of the run cut";
        EXPECT_EQ(r.events[1].name, "uart-cut");
    }
}

TEST(TraceFormat, APwmPeriodKeepsAllItsDigits) {
    // 2^64 edges of a 500 kHz PCLK: 2^65 us, past what 64 bits hold.
    const unsigned __int128 period = static_cast<unsigned __int128>(1) << 65;
    const std::string text = written([](Writer& w) {
        w.open(0, "p24", static_cast<unsigned __int128>(1) << 65);
        w.open(0, "p23", 4'294'967'296ULL);
    });
    EXPECT_TRUE(halcyra::test::says(text, "\n0.000 open p24 36893488147419103232 0\n")) << text;
    EXPECT_TRUE(halcyra::test::says(text, "\n0.000 open p23 4294967296 0\n")) << text;
    EXPECT_EQ(decimal(period), "36893488147419103232");
    EXPECT_EQ(decimal(~static_cast<unsigned __int128>(0)),
              "340282366920938463463374607431768211455");
    EXPECT_EQ(decimal(0), "0");
}

TEST(TraceFormat, TimesArePrintedFromWholeNanoseconds) {
    // 200 virtual days and a nanosecond: a double of microseconds has lost that nanosecond.
    const Nanos t = 200ULL * 86'400 * 1'000'000'000 + 1;
    EXPECT_EQ(microseconds(t), "17280000000000.001");
    EXPECT_EQ(microseconds(0), "0.000");
    EXPECT_EQ(microseconds(999), "0.999");
    EXPECT_EQ(microseconds(UINT64_MAX), "18446744073709551.615");
    const std::string text = written([](Writer& w) { w.wait(200ULL * 86'400'000'000'000 + 1, 7); });
    EXPECT_TRUE(halcyra::test::says(text, "\n17280000000000.001 wait - 0.007 -\n")) << text;
}

TEST(TraceFormat, RefusesBadInputWithItsLineNumber) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 1: empty"},
        {"0 write p22 1 1\n", "line 1: not a halcyra trace"},
        {"# halcyra-trace 2\n", "line 1: trace version '2', where this reader knows version 1"},
        {"# halcyra-trace\n", "line 1: not a halcyra trace"},
        {header + "0 write p22 1\n", "line 2: expected 5 fields"},
        {header + "# c\n0 write p22 1 1 extra\n", "line 3: expected 5 fields"},
        {header + "0 write  p22 1 1\n", "line 2: expected 5 fields"},
        {header + "x write p22 1 1\n", "line 2: bad time 'x'"},
        {header + "inf write p22 1 1\n", "line 2: bad time 'inf'"},
        {header + "0 write p22 1 one\n", "line 2: bad duty 'one'"},
        {header + "0 wait - -5 -\n", "line 2: bad wait length"},
        {header + "0 wait - nan -\n", "line 2: bad wait length"},
        {header + "0 wait - 100000.000 -\n100000 wa", "line 3: cut short"},
        {header + "0 wait - 100000.000 -", "line 2: cut short"},
        // A line is read up to its limit and no further: an endless one is refused there.
        {header + std::string(max_line_bytes + 1, 'x') + "\n",
         "line 2: longer than 1048576 bytes: not a line of a halcyra trace"},
        {header + std::string(max_line_bytes + 1, 'x'), "line 2: longer than 1048576 bytes"},
        {header + std::string(max_line_bytes, 'x') + "\n", "line 2: expected 5 fields"},
        {std::string(max_line_bytes + 1, '\0'), "line 1: longer than 1048576 bytes"},
        {header + "0 uart - a\\q -\n", "line 2: bad UART text 'a\\q'"},
        {header + "0 uart - a\\ -\n", "line 2: bad UART text"},
        {header + "0 uart-cut - \\x2 -\n", "line 2: bad UART text"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(halcyra::test::begins(parsed(c.text).error, c.error))
            << c.text << " gives: " << parsed(c.text).error;
    }
    EXPECT_EQ(parsed(header + "0 later-event p22 x 0.5\n").error, "") << "unknown events are kept";
}

// A reader's error as a message names its place as compilers do: PATH:LINE:.
TEST(TraceFormat, AnErrorNamesItsPlaceAsPathColonLine) {
    using halcyra::trace::located;
    EXPECT_EQ(located("a.trace", "line 12: bad time 'x'"), "a.trace:12: bad time 'x'");
    EXPECT_EQ(located("/dev/zero", "line 1: longer than 1048576 bytes"),
              "/dev/zero:1: longer than 1048576 bytes");
    EXPECT_EQ(located("f", "is a folder"), "f: is a folder");
    EXPECT_EQ(located("f", "line x: odd"), "f: line x: odd");
    EXPECT_EQ(located("f", "line : odd"), "f: line : odd");
    EXPECT_EQ(located("run.trace", parsed(header + "0 write p22 1\n").error),
              "run.trace:2: expected 5 fields");
}

TEST(Steps, ShowTheDutiesInForceAtTheEndOfEachWait) {
    // The emulator reports a wait with its start time, and the duties latched during it
    // come later in the file with later times.
    const ParseResult r = parsed(header + "0 open p22 20000 0\n"
                                          "0 wait - 100000 -\n"
                                          "15000 duty p22 120000 0.25\n"
                                          "15000 duty p24 480000 1\n"
                                          "100000 wait - 100000 -\n"
                                          "100000 write p23 0.5 0.5\n" // after the first wait's end
                                          "115000 duty p22 0 0\n");
    ASSERT_EQ(r.error, "");
    const auto s = cycle::steps(r.events);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(duty(s[0], Colour::red), 0.25);
    EXPECT_EQ(duty(s[0], Colour::green), 1.0);
    EXPECT_EQ(duty(s[0], Colour::blue), 0.0)
        << "a write at the wait's end belongs to the next step";
    EXPECT_EQ(duty(s[1], Colour::red), 0.0);
    EXPECT_EQ(duty(s[1], Colour::blue), 0.5);
    EXPECT_EQ(s[1].start_us, 100000);
}

TEST(Steps, ManyWaitsWithoutDutiesAreCollectedInLinearTime) {
    // A reader that closed waits by scanning every open one was quadratic: 480,000 waits
    // took a minute. This builds as many and must simply finish.
    cycle::StepBuilder builder;
    for (int n = 0; n < 480'000; ++n) {
        builder.wait(n * 10.0, 10.0);
    }
    builder.duty(1e9, Colour::red, 1.0);
    const auto s = builder.steps();
    ASSERT_EQ(s.size(), 480'000u);
    EXPECT_EQ(duty(s.back(), Colour::red), 0.0);
}

// A builder that keeps only the first steps, told what has settled as the emulator tells it,
// gives those steps exactly as a builder of every step does, and holds no more than they need
// however long the run goes on. Each step of the stream has what a run publishes: a duty
// written between waits, the wait reported as it ends, a duty latched during it reported after
// it, and one at its very end (the next step's).
TEST(Steps, ABuilderOfTheFirstStepsKeepsOnlyWhatTheyNeed) {
    struct Case {
        std::size_t keep;
        int steps;
    };
    const Case cases[] = {{5, 20'000}, {1, 3}, {100'000, 20'000}, {72, 71}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << k.keep << " of " << k.steps);
        cycle::StepBuilder every;
        cycle::StepBuilder first(k.keep);
        std::size_t most_changes = 0;
        for (int i = 0; i < k.steps; ++i) {
            const double start = 20.0 * i, end = start + 10;
            const auto value = [i](int salt) { return ((i * 7 + salt) % 11) / 10.0; };
            first.settled(start - 3); // no wait in progress
            for (cycle::StepBuilder* b : {&every, &first}) {
                b->duty(start - 3, Colour::green, value(1));
            }
            first.settled(start); // a wait begins
            for (cycle::StepBuilder* b : {&every, &first}) {
                b->wait(start, 10);
                b->duty(start + 5, Colour::red, value(2)); // latched during the wait
                b->duty(end, Colour::blue, value(3));      // at its end: the next step's
            }
            most_changes = std::max(most_changes, first.changes_held());
        }
        const std::vector<cycle::Step> want = every.steps();
        const std::vector<cycle::Step> got = first.steps();
        ASSERT_EQ(got.size(), std::min<std::size_t>(k.keep, want.size()));
        for (std::size_t n = 0; n < got.size(); ++n) {
            EXPECT_EQ(got[n].start_us, want[n].start_us) << n;
            EXPECT_EQ(got[n].wait_us, want[n].wait_us) << n;
            for (const Colour c : cycle::colours) {
                EXPECT_EQ(duty(got[n], c), duty(want[n], c)) << n << " " << cycle::name(c);
            }
        }
        EXPECT_EQ(first.waits_held(), got.size());
        EXPECT_LE(most_changes, 3u) << "changes are folded as they settle";
    }
}

TEST(CycleFacts, PlacesValuesAndWiring) {
    struct Case {
        std::int64_t step;
        int cycle;
        bool sweep;
        int index;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, true, 0, "cycle 1, sweep step k = 0"},
        {62, 1, true, 62, "cycle 1, sweep step k = 62"},
        {63, 1, false, 0, "cycle 1, test-pattern step i = 0"},
        {71, 1, false, 8, "cycle 1, test-pattern step i = 8"},
        {72, 2, true, 0, "cycle 2, sweep step k = 0"},
    };
    for (const Case& c : cases) {
        const cycle::Place p = cycle::place(c.step);
        EXPECT_EQ(p.cycle, c.cycle) << c.step;
        EXPECT_EQ(p.sweep, c.sweep) << c.step;
        EXPECT_EQ(p.index, c.index) << c.step;
        EXPECT_EQ(p.describe(), c.text);
    }
    // The first sweep step: red fully on, the others at a quarter; the angle is accumulated.
    const cycle::Duties first = cycle::sweep_duties(0);
    EXPECT_EQ(first[cycle::index(Colour::red)], 1.0);
    EXPECT_NEAR(first[cycle::index(Colour::green)], 0.25, 1e-7);
    const cycle::Duties k10 = cycle::sweep_duties(10);
    EXPECT_NEAR(k10[cycle::index(Colour::red)], 0.77015, 5e-6);
    EXPECT_NEAR(k10[cycle::index(Colour::green)], 0.00056, 5e-6);
    EXPECT_NEAR(k10[cycle::index(Colour::blue)], 0.72929, 5e-6);
    EXPECT_EQ(cycle::expected(cycle::place(63)).wait_us, 500'000u);
    EXPECT_EQ(cycle::expected(cycle::place(62)).wait_us, 100'000u);
    EXPECT_EQ(cycle::wire(Colour::blue).board_pin, "p23");
    EXPECT_EQ(cycle::wire(Colour::green).pwm_channel, 3u);
    EXPECT_EQ(cycle::colour_of_port_pin(2, 4), Colour::red);
    EXPECT_EQ(cycle::colour_of_pin("p25"), std::nullopt);
}

TEST(CycleFacts, TheTestPatternIsTheBitsOfI) {
    // i: red green blue, as the application sets them.
    const int table[9][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1},
                             {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    for (int i = 0; i < 9; ++i) {
        const cycle::Duties d = cycle::pattern_duties(i);
        EXPECT_EQ(d[cycle::index(Colour::red)], table[i][0]) << i;
        EXPECT_EQ(d[cycle::index(Colour::green)], table[i][1]) << i;
        EXPECT_EQ(d[cycle::index(Colour::blue)], table[i][2]) << i;
    }
}

TEST(Follower, FollowsTheCycleUntilAStepDiffersAndNamesIt) {
    const auto step = [](std::int64_t n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        return cycle::Step{0, static_cast<double>(e.wait_us), e.duty};
    };
    {
        cycle::Follower f;
        for (int n = 0; n < 144; ++n) {
            f.check(step(n));
        }
        EXPECT_TRUE(f.following());
        EXPECT_EQ(f.cycles(), 2);
        EXPECT_EQ(f.verdict(), "follows the halcyra cycle: 144 steps checked");
    }
    {
        // A test pattern of eight steps: step 71 is already the next sweep's first.
        cycle::Follower f;
        for (int n = 0; n < 71; ++n) {
            f.check(step(n));
        }
        f.check(step(72));
        ASSERT_FALSE(f.following());
        EXPECT_EQ(f.departed_at(), 71);
        EXPECT_EQ(f.verdict(),
                  "departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): "
                  "the LED shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has "
                  "red 0.00000, green 0.00000, blue 0.00000");
        f.check(step(73));
        EXPECT_EQ(f.departed_at(), 71) << "the first departure is the one named";
    }
    {
        // The same duties, a longer wait: known only as the step ends.
        cycle::Follower f;
        cycle::Step slow = step(0);
        f.begin(slow.duty);
        EXPECT_TRUE(f.following());
        f.end(200'000);
        EXPECT_EQ(f.departed_at(), 0);
        EXPECT_TRUE(halcyra::test::says(
            f.verdict(), "a wait of 200000.000 us where the cycle has 100000.000 us"))
            << f.verdict();
    }
    {
        // What --check holds a wait to: half a microsecond. One off either way departs.
        struct Case {
            std::int64_t step;
            double off_us;
            bool follows;
        };
        for (const Case& c :
             {Case{0, 0.4, true}, Case{0, -0.5, true}, Case{0, 1, false}, Case{5, -1, false},
              Case{63, 1, false}, Case{70, -1, false}, Case{72, 1, false}}) {
            cycle::Follower f;
            for (std::int64_t n = 0; n < c.step; ++n) {
                f.check(step(n));
            }
            cycle::Step s = step(c.step);
            s.wait_us += c.off_us;
            f.check(s);
            EXPECT_EQ(f.following(), c.follows) << "step " << c.step << ", " << c.off_us << " us";
        }
    }
    {
        // Within half a tick still follows; NaN never does.
        cycle::Follower f;
        cycle::Step s = step(0);
        s.duty[1] += 0.4 / 480'000;
        f.check(s);
        EXPECT_TRUE(f.following());
        s = step(1);
        s.duty[2] = std::nan("");
        f.check(s);
        EXPECT_EQ(f.departed_at(), 1);
    }
    {
        // A departure that five places would hide (0.999998 is 1.00000 to five): named with
        // as many as tell the two apart.
        cycle::Follower f;
        for (int n = 0; n < 64; ++n) {
            f.check(step(n));
        }
        cycle::Step red_on = step(64); // test-pattern step i = 1: red 1
        red_on.duty[cycle::index(cycle::Colour::red)] = 0.999998;
        f.check(red_on);
        EXPECT_EQ(f.verdict(),
                  "departs from the halcyra cycle at step 64 (cycle 1, test-pattern step i = 1): "
                  "the LED shows red 0.999998, green 0.000000, blue 0.000000 where the cycle has "
                  "red 1.000000, green 0.000000, blue 0.000000");
    }
}

} // namespace
