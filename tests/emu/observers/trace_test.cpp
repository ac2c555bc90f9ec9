// The trace of small hand-written images on the machine: its waits, the order of one instant's
// events, every byte UART0 sent, and times that later clock changes leave alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "chip/machine.h"
#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "observers/trace.h"
#include "support/support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;

using emu_test::run_image;

TEST(Machine, TraceHasTheWaitsAndUartLines) {
    const std::string path = emu_test::temp_dir() + "/machine.trace";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        Machine m(load_with_checksum(image_path("wait")));
        TraceObserver trace(f, m.clock(), PinNames{});
        m.observe(&trace);
        m.run(emu_test::femtos(1));
        m.finish();
        std::fclose(f);
    }
    const auto parsed = halcyra::trace::parse_file(path);
    ASSERT_EQ(parsed.error, "");
    const auto steps = halcyra::cycle::steps(parsed.events);
    ASSERT_EQ(steps.size(), 3u);
    for (const auto& s : steps) {
        EXPECT_EQ(s.wait_us, 1000);
    }
}

// What happens at one instant is written in one order whatever order the chip published it
// in: the pins in the board's order (each pin's events as they came: its opening before its
// duty), then the wait that began there; a UART line at that instant after them.
TEST(Machine, TraceEventsAtOneInstantComeInTheBoardsOrder) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        const Clock clock(SysCtl::irc);
        PinNames names;
        names.board_name = [](ChipPin p) { return "q" + std::to_string(p.pin); };
        names.rank = [](ChipPin p) { return -static_cast<int>(p.pin); }; // q4 first
        TraceObserver trace(out, clock, names);
        const ChipPin q2{2, 2}, q3{2, 3}, q4{2, 4};
        trace.pwm_output(4, q2, 3, 20'000);
        trace.pwm_output(4, q3, 4, 20'000);
        trace.pwm_duty(4, q2, 3, 1, 0.25);
        trace.pwm_output(4, q4, 5, 20'000);
        trace.pwm_duty(4, q4, 5, 9, 0.75);
        trace.pwm_duty(4, q3, 4, 7, 0.5);
        Wait w;
        w.start = 4;
        w.ticks = 1000;
        w.tick_rate = {1'000'000, 1};
        trace.wait_end(w);
        trace.pwm_duty(8, q2, 3, 2, 0.5); // a later instant: after the wait
        trace.uart_byte(8, 'x');
        trace.uart_byte(8, '\n');
        trace.finished(8);
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    const std::string want = "1.000 open q4 20000 0\n"
                             "1.000 duty q4 9 0.75\n"
                             "1.000 open q3 20000 0\n"
                             "1.000 duty q3 7 0.5\n"
                             "1.000 open q2 20000 0\n"
                             "1.000 duty q2 1 0.25\n"
                             "1.000 wait - 1000.000 -\n"
                             "2.000 duty q2 2 0.5\n"
                             "2.000 uart - x -\n";
    ASSERT_GE(text.size(), want.size());
    EXPECT_EQ(text.substr(text.size() - want.size()), want) << text;
}

// The trace of what UART0 sent keeps every byte of every line: NUL inside a line or as the
// whole line, a CR of its own; a CR LF ends a line as an LF does; and what was sent after the
// last line end, before the halt, is there as the line the end of the run cut.
TEST(Machine, TraceKeepsEveryUartByteAndTheLineTheRunCut) {
    using namespace std::string_literals;
    const auto parsed = emu_test::traced("uart-bytes", 1.0);
    ASSERT_EQ(parsed.error, "") << "the reader (and halcyra-check) takes the trace";
    struct Line {
        std::string text;
        bool cut;
    };
    std::vector<Line> lines;
    for (const auto& e : parsed.events) {
        if (e.kind == halcyra::trace::Kind::uart) {
            lines.push_back({e.text, e.cut});
        }
    }
    const Line want[] = {{"A\0B"s, false}, {"\0"s, false}, {"C\rD", false}, {"end", true}};
    ASSERT_EQ(lines.size(), std::size(want));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, want[i].text) << i;
        EXPECT_EQ(lines[i].cut, want[i].cut) << i;
    }
    EXPECT_TRUE(emu_test::traced("uart", 1.0).events.back().text == "hi")
        << "a whole line is not cut";
}

// An image that never sends a line end: its line is written in pieces of 16 KiB, each at the
// time of its last byte, every byte kept in order, and the last piece cut by the run's end.
TEST(Machine, ALineThatNeverEndsIsTracedInPiecesOfBoundedSize) {
    const auto parsed = emu_test::traced("uart-no-line-end", 7.0); // 6,250 characters a second
    ASSERT_EQ(parsed.error, "");
    std::string all;
    std::vector<std::size_t> sizes;
    double last_time = 0;
    bool cut = false;
    for (const auto& e : parsed.events) {
        if (e.kind == halcyra::trace::Kind::uart) {
            EXPECT_FALSE(cut) << "only the last piece is cut";
            EXPECT_GE(e.time_us, last_time);
            last_time = e.time_us;
            sizes.push_back(e.text.size());
            all += e.text;
            cut = e.cut;
        }
    }
    EXPECT_TRUE(cut);
    ASSERT_GE(sizes.size(), 3u) << all.size() << " bytes in all";
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], 16u * 1024) << i;
    }
    EXPECT_LE(sizes.back(), 16u * 1024);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], i % 2 == 0 ? 'a' : 'b') << i;
    }
}

// The trace writes the pin events of one moment together, once the moment is over: their time
// is the one they had, however often the image changed its clock since (the clock keeps only
// its last two segments). The PWM outputs start before the first clock change.
TEST(Machine, TraceTimesDoNotMoveWithLaterClockChanges) {
    const auto trace_of = [](double seconds) {
        const std::string path = emu_test::temp_dir() + "/clock-changes.trace";
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        Machine m(load_with_checksum(image_path("clock-changes")));
        PinNames names;
        names.rank = [](ChipPin p) { return static_cast<int>(p.port * 32 + p.pin); };
        TraceObserver trace(f, m.clock(), names);
        m.observe(&trace);
        EXPECT_EQ(m.run(emu_test::femtos(seconds)), Stop::bound);
        m.finish();
        std::fclose(f);
        return halcyra::trace::parse_file(path);
    };
    const auto before = trace_of(0.0007); // a few clock changes after PWM1 starts
    const auto after = trace_of(0.01);    // thousands
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(after.error, "");
    ASSERT_EQ(before.events.size(), 4u);
    ASSERT_EQ(after.events.size(), before.events.size());
    for (std::size_t i = 0; i < before.events.size(); ++i) {
        EXPECT_EQ(after.events[i].time_us, before.events[i].time_us) << i;
        EXPECT_EQ(after.events[i].pin, before.events[i].pin) << i;
    }
}
