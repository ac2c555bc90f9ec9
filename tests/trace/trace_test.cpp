// The trace format: what the writer writes the reader reads back, bad lines are reported
// with their line number, and steps come out the same whether duties change at the write
// (simulated board) or at a later period boundary (emulator).
#include "halcyra/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace halcyra::trace;

std::string written(void (*body)(Writer&)) {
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

TEST(TraceFormat, ReadsBackWhatTheWriterWrote) {
    const std::string text = written([](Writer& w) {
        w.open(0, "p22", 20000);
        w.write(0, "p22", 0.24999997f, 0.24999997f);
        w.width(1.5, "p23", 20, 1.0);
        w.duty(2.25, "p24", 480000, 1.0);
        w.wait(3, 100000);
        w.uart(4, "pinmap not found\n");
    });
    const ParseResult r = parsed(text);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.events.size(), 6u);
    EXPECT_EQ(r.events[0].kind, Kind::open);
    EXPECT_EQ(r.events[1].kind, Kind::write);
    EXPECT_EQ(std::stof(r.events[1].value), 0.24999997f) << "the float survives the round trip";
    EXPECT_EQ(r.events[2].kind, Kind::width);
    EXPECT_EQ(r.events[2].time_us, 1.5);
    EXPECT_EQ(r.events[3].kind, Kind::duty);
    EXPECT_EQ(r.events[3].value, "480000");
    EXPECT_EQ(r.events[4].kind, Kind::wait);
    EXPECT_FALSE(r.events[4].duty.has_value());
    EXPECT_EQ(r.events[5].kind, Kind::uart);
    EXPECT_EQ(r.events[5].value, "pinmap\\x20not\\x20found\\n") << "one field, spaces escaped";
}

TEST(TraceFormat, ReportsTheFirstBadLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0 write p22 1\n", "line 1: expected 5 fields"},
        {"# c\n0 write p22 1 1 extra\n", "line 2: expected 5 fields"},
        {"x write p22 1 1\n", "line 1: bad time 'x'"},
        {"0 write p22 1 one\n", "line 1: bad duty 'one'"},
        {"0 wait - -5 -\n", "line 1: bad wait length"},
        {"0 wait - nan -\n", "line 1: bad wait length"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.text).error, c.error) << c.text;
    }
    EXPECT_EQ(parsed("0 later-event p22 x 0.5\n").error, "") << "unknown events are kept";
}

TEST(TraceSteps, ShowTheDutiesInForceAtTheEndOfEachWait) {
    // The emulator reports a wait with its start time, and the duties latched during it
    // come later in the file with later times.
    const ParseResult r = parsed("0 open p22 20000 0\n"
                                 "0 wait - 100000 -\n"
                                 "15000 duty p22 120000 0.25\n"
                                 "15000 duty p24 480000 1\n"
                                 "100000 wait - 100000 -\n"
                                 "100000 write p23 0.5 0.5\n" // after the first wait's end
                                 "115000 duty p22 0 0\n");
    ASSERT_EQ(r.error, "");
    const auto s = steps(r.events);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].duty[red], 0.25);
    EXPECT_EQ(s[0].duty[green], 1.0);
    EXPECT_EQ(s[0].duty[blue], 0.0) << "a write at the wait's end belongs to the next step";
    EXPECT_EQ(s[1].duty[red], 0.0);
    EXPECT_EQ(s[1].duty[blue], 0.5);
    EXPECT_EQ(s[1].start_us, 100000);
}

TEST(TraceCycles, SplitsWholeCyclesAndNamesAStepThatLeavesTheShape) {
    const CycleShape shape{2, 100, 1, 500};
    auto make = [](std::initializer_list<double> waits) {
        std::vector<Step> v;
        for (double w : waits) {
            v.push_back(Step{0, w, {}});
        }
        return v;
    };
    const Cycles good = split_cycles(make({100, 100, 500, 100, 100, 500, 100}), shape);
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.cycles.size(), 2u) << "the unfinished third cycle is left out";
    const Cycles bad = split_cycles(make({100, 100, 500, 100, 250, 500}), shape);
    EXPECT_NE(bad.error.find("step 4"), std::string::npos) << bad.error;
    EXPECT_EQ(bad.cycles.size(), 2u) << "the steps are still split for comparison";

    CycleCounter counter(shape);
    int cycles = 0;
    for (double w : {100.0, 100.0, 500.0, 100.0}) {
        cycles = counter.on_wait(w);
    }
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(counter.step_in_cycle(), 1);
}

} // namespace
