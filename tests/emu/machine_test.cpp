// Small hand-written images on the whole machine: faults, halts, busy-waits against the
// clocks the image set up, and UART output.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "chip/machine.h"
#include "halcyra/cycle.h"
#include "halcyra/text.h"
#include "halcyra/trace.h"
#include "observers/trace.h"
#include "support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;
using halcyra::text::hex;

using emu_test::run_image;

TEST(Machine, EachFaultEndsTheRunWithOneReport) {
    struct Case {
        const char* image;
        const char* what;
        std::uint32_t pc;
        std::optional<std::uint32_t> address;
        const char* access = ""; // the access as the report gives it, when it names one
    };
    const Case cases[] = {
        {"udf", "undefined instruction", 0x100, std::nullopt},
        {"svc", "supervisor call (SVC #3)", 0x100, std::nullopt},
        {"bkpt", "breakpoint (BKPT #7)", 0x100, std::nullopt},
        {"unmapped-read", "read of unmapped memory", 0x100, 0x5000'0000, "4-byte read"},
        {"flash-write", "write to flash", 0x100, 0x200, "4-byte write"},
        {"wfi-enabled", "WFI with interrupts enabled", 0x100, std::nullopt},
        {"halfword-write", "2-byte write to a word-wide register", 0x100, 0x400F'C0C4,
         "2-byte write"},
        {"unmapped-fetch", "instruction fetch from unmapped memory", 0x3000'0000, 0x3000'0000},
        {"timer-emr", "TIMER0: read of TIMER0 register at offset 0x03C", 0x100, 0x4000'403C,
         "4-byte read"},
        {"pwm-mcr", "PWM1 MCR 0x12345678", 0x100, 0x4001'8014, "4-byte write"},
        {"nvic", "SCS: read of SCS register at offset 0x100", 0x100, 0xE000'E100, "4-byte read"},
        {"gpio", "read of unmapped memory", 0x100, 0x2009'C000, "4-byte read"},
        {"uart-rbr", "the receiver is not modelled", 0x100, 0x4000'C000, "4-byte read"},
    };
    for (const Case& k : cases) {
        const emu_test::Outcome r = run_image(k.image);
        ASSERT_EQ(r.stop, Stop::fault) << k.image;
        ASSERT_TRUE(r.fault) << k.image;
        EXPECT_NE(r.fault->what.find(k.what), std::string::npos)
            << k.image << ": " << r.fault->what;
        EXPECT_EQ(r.fault->pc, k.pc) << k.image << ": " << r.fault->report();
        EXPECT_EQ(r.fault->address, k.address) << k.image << ": " << r.fault->report();
        if (*k.access != '\0') {
            // the direction and width of the access, in the report and in the fault itself
            EXPECT_NE(r.fault->report().find(std::string(", ") + k.access + ")"), std::string::npos)
                << k.image << ": " << r.fault->report();
            EXPECT_EQ(r.fault->write, std::string(k.access).ends_with("write")) << k.image;
        }
    }
}

TEST(Machine, RefusesAnImageWithoutTheBootChecksum) {
    Image image = load_image(image_path("wait"));
    try {
        Machine m(image);
        FAIL() << "started an image the boot ROM would not";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.kind(), LoadError::Kind::bad_checksum);
        EXPECT_NE(std::string(e.what()).find("ISP bootloader"), std::string::npos);
    }
}

TEST(Machine, BusyWaitsFollowTheClocksTheImageSetUp) {
    struct Case {
        const char* image;
        double cclk_mhz;
        double wait_us; // 1000 ticks of TIMER3
    };
    const Case cases[] = {
        {"wait", 96, 1000},         // PLL0: 96 MHz, PCLK 24 MHz / 24 = 1 MHz
        {"wait-wrap", 96, 1000},    // the counter wraps in the first wait
        {"wait-no-pll", 4, 24'000}, // internal RC: PCLK 1 MHz / 24
    };
    for (const Case& k : cases) {
        const emu_test::Outcome r = run_image(k.image);
        EXPECT_EQ(r.stop, Stop::halted) << k.image << (r.fault ? r.fault->report() : "");
        EXPECT_DOUBLE_EQ(r.cclk_mhz, k.cclk_mhz) << k.image;
        ASSERT_EQ(r.log.waits.size(), 3u) << k.image;
        for (const Wait& w : r.log.waits) {
            // the ticks the timer counted, at the rate the image programmed
            EXPECT_EQ(w.ticks, 1000u) << k.image;
            EXPECT_DOUBLE_EQ(static_cast<double>(w.length_ns()) / 1e3, k.wait_us) << k.image;
        }
        EXPECT_GT(r.log.waits[1].start, r.log.waits[0].start) << k.image;
    }
}

TEST(Machine, BusyWaitCostsOnePollPerTick) {
    // From the end of one wait to the end of the next: 1000 ticks of a 4-instruction poll
    // loop and the few instructions around it, whether each pass ran or was skipped. Ten
    // million instructions at 96 MHz would be polling every core cycle instead.
    for (const bool fast : {true, false}) {
        MachineOptions options;
        options.fast_poll = fast;
        const emu_test::Outcome r = run_image("wait", 1.0, options);
        ASSERT_EQ(r.stop, Stop::halted);
        ASSERT_EQ(r.log.waits.size(), 3u);
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_GE(r.log.waits[i].instructions, 4u * 1000) << i;
            EXPECT_LE(r.log.waits[i].instructions, 4u * 1001 + 16) << i;
        }
    }
}

TEST(Machine, FastPathsGiveExactlyWhatThePassesOneByOneGive) {
    struct Case {
        const char* image;
        bool pure; // whether the poll loop qualifies
    };
    const Case cases[] = {
        {"wait", true}, {"wait-wrap", true}, {"wait-no-pll", true}, {"wait-store", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        std::vector<emu_test::Outcome> runs;
        for (const int path : {0, 1, 2}) { // one by one, served reads, fast-forward
            MachineOptions options;
            options.fast_poll = path != 0;
            options.fast_forward = path == 2;
            runs.push_back(run_image(k.image, 1, options));
            EXPECT_EQ(runs.back().stop, Stop::halted);
        }
        EXPECT_EQ(runs[1].fast_polls > 0, k.pure);
        EXPECT_EQ(runs[2].skipped_polls > 0, k.pure);
        EXPECT_EQ(runs[2].fast_polls, 0u) << "a loop that can be worked out is not served";
        for (std::size_t p = 1; p < runs.size(); ++p) {
            EXPECT_EQ(runs[p].cycles, runs[0].cycles) << p;
            EXPECT_EQ(runs[p].instructions, runs[0].instructions) << p;
            ASSERT_EQ(runs[p].log.waits.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(runs[p].log.waits[i].start, runs[0].log.waits[i].start) << p;
                EXPECT_EQ(runs[p].log.waits[i].ticks, runs[0].log.waits[i].ticks) << p;
                EXPECT_EQ(runs[p].log.waits[i].instructions, runs[0].log.waits[i].instructions)
                    << p;
            }
        }
    }
}

TEST(Machine, DurationLimitEndsTheRunAtTheBoundToTheCycle) {
    for (const bool fast : {true, false}) {
        MachineOptions options;
        options.fast_poll = fast;
        const emu_test::Outcome r = run_image("wait", 0.0015, options);
        EXPECT_EQ(r.stop, Stop::bound);
        EXPECT_GE(r.seconds, 0.0015);
        EXPECT_LT(r.seconds, 0.0015 + 1.1e-8) << "within a core cycle of the bound";
        EXPECT_EQ(r.log.waits.size(), 0u) << "the wait in progress is not reported";
    }
}

TEST(Machine, UartLinesReachThePinOnlyWhenRouted) {
    const emu_test::Outcome routed = run_image("uart");
    EXPECT_EQ(routed.stop, Stop::halted) << (routed.fault ? routed.fault->report() : "");
    ASSERT_EQ(routed.log.lines.size(), 1u);
    EXPECT_EQ(routed.log.lines[0], "hi");
    // three characters of 10 bits at 1 MHz / 416 = 2403.8 baud, the FIFO taking the last two
    EXPECT_GT(routed.seconds, 3 * 10 / 2403.85);
    EXPECT_LT(routed.seconds, 3 * 10 / 2403.85 + 0.001);
    const emu_test::Outcome unrouted = run_image("uart-unrouted");
    EXPECT_EQ(unrouted.stop, Stop::halted);
    EXPECT_TRUE(unrouted.log.lines.empty());
}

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

namespace {

// The trace an image writes in `seconds`, and what the reader makes of it.
halcyra::trace::ParseResult traced(const std::string& image, double seconds) {
    const std::string path = emu_test::temp_dir() + "/" + image + ".trace";
    std::FILE* f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    {
        Machine m(load_with_checksum(image_path(image)));
        TraceObserver trace(f, m.clock(), PinNames{});
        m.observe(&trace);
        m.run(emu_test::femtos(seconds));
        m.finish();
    }
    std::fclose(f);
    return halcyra::trace::parse_file(path);
}

} // namespace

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
    const auto parsed = traced("uart-bytes", 1.0);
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
    EXPECT_TRUE(traced("uart", 1.0).events.back().text == "hi") << "a whole line is not cut";
}

// An image that never sends a line end: its line is written in pieces of 16 KiB, each at the
// time of its last byte, every byte kept in order, and the last piece cut by the run's end.
TEST(Machine, ALineThatNeverEndsIsTracedInPiecesOfBoundedSize) {
    const auto parsed = traced("uart-no-line-end", 7.0); // 6,250 characters a second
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

// A wait longer than the counter's 2^32 ticks: a != loop (the counter negated, plus the
// deadline) on TIMER0 at the 4 MHz CCLK, five ticks a pass, steps over its deadline and comes
// round again, fast-forwarded. The wait is as long as the
// time it took, its wraps counted: in the event, the trace and the summary's figures.
TEST(Machine, AWaitLongerThanTheCounterWrapKeepsItsLength) {
    const char* image = "loop-10-t0-f1-pr0-s0-n1003-two0";
    const emu_test::Outcome r = run_image(image, 20'000);
    ASSERT_EQ(r.stop, Stop::halted) << (r.fault ? r.fault->report() : "");
    ASSERT_EQ(r.log.waits.size(), 3u);
    constexpr std::uint64_t wrap = 1ULL << 32;
    for (std::size_t i = 0; i < r.log.waits.size(); ++i) {
        const Wait& w = r.log.waits[i];
        SCOPED_TRACE(i);
        EXPECT_GT(w.ticks, wrap);
        EXPECT_EQ(w.ticks % wrap, 1003u) << "the counter stops at the deadline";
        // A tick is a core cycle: the wait spans as many cycles as ticks, give or take the
        // few instructions between two waits.
        const Cycles next = i + 1 < r.log.waits.size() ? r.log.waits[i + 1].start : r.cycles;
        EXPECT_GE(next - w.start, w.ticks);
        EXPECT_LT(next - w.start, w.ticks + 40);
        EXPECT_EQ(w.length_ns(), w.ticks * 250) << "ticks of 250 ns";
    }
    const auto parsed = traced(image, 20'000);
    ASSERT_EQ(parsed.error, "");
    std::size_t n = 0;
    for (const auto& e : parsed.events) {
        if (e.kind == halcyra::trace::Kind::wait) {
            ASSERT_LT(n, r.log.waits.size());
            EXPECT_EQ(e.value, halcyra::trace::microseconds(r.log.waits[n++].length_ns()));
            EXPECT_GT(std::stod(e.value), 1'073'741'824.0) << "2^32 ticks of 0.25 us";
        }
    }
    EXPECT_EQ(n, 3u);
}

// Poll loops of many shapes (images/loops.s), each run pass by pass, with its reads served
// by the block hook, and fast-forwarded: everything the machine publishes and counts is the
// same. `expect` says which shortcut a loop of that shape takes.
TEST(Machine, PollLoopShapesComeOutTheSameSkippedAsPassByPass) {
    enum Expect { skipped, served, per_pass, any };
    struct Case {
        int shape, timer, fast, pr;
        const char* start;
        int ticks, two;
        Expect expect;
        const char* what;
    };
    const Case cases[] = {
        {1, 3, 0, 23, "0", 1000, 0, skipped, "now - start < n, unsigned"},
        {2, 3, 0, 23, "0", 1000, 0, skipped, "now < deadline"},
        {3, 3, 0, 23, "0", 1000, 0, skipped, "now != deadline"},
        {4, 3, 0, 23, "0", 1000, 0, skipped, "now - deadline < 0 by the sign bit"},
        {5, 3, 0, 23, "0", 1000, 0, skipped, "now < deadline, signed"},
        {6, 3, 0, 23, "0", 1000, 0, skipped, "now - start <= n"},
        {7, 3, 0, 23, "0", 1000, 0, skipped, "now <= deadline, signed"},
        {8, 3, 0, 23, "0", 1000, 0, skipped, "the counter in another register, offset"},
        {9, 3, 0, 23, "0", 1000, 0, skipped, "deadline - now > 0: the counter on the right"},
        {10, 3, 0, 23, "0", 1000, 0, skipped, "the counter negated"},
        {11, 3, 0, 23, "0", 1000, 0, skipped, "never leaves: skipped to the bound"},
        {1, 3, 0, 23, "0xFFFFFF00", 1000, 0, skipped, "wrap-safe across the 32-bit wrap"},
        {2, 3, 0, 23, "0xFFFFFF00", 1000, 0, any, "now < deadline, the deadline wrapped"},
        {5, 3, 0, 23, "0x7FFFFF00", 1000, 0, any, "signed, across the sign change"},
        {1, 0, 1, 0, "0", 5000, 0, skipped, "a tick shorter than a pass: 5 ticks a pass"},
        {3, 0, 1, 0, "0", 1000, 0, skipped, "!= with 5 ticks a pass: it may step over"},
        {3, 0, 1, 3, "0", 700, 0, skipped, "!= with 2 ticks a pass"},
        {1, 0, 0, 2, "0", 1000, 1, skipped, "two timers with different prescalers"},
        {20, 3, 0, 23, "0", 1000, 0, per_pass, "a store in the loop"},
        {21, 3, 0, 23, "0", 1000, 0, per_pass, "the base register changes"},
        {22, 3, 0, 23, "0", 1000, 0, per_pass, "a count kept from pass to pass"},
        {23, 3, 0, 23, "0", 1000, 0, served, "flags of a shift: not worked out"},
        {24, 3, 0, 23, "0", 1000, 0, skipped, "in SRAM, rewritten between waits"},
        {25, 3, 0, 23, "0", 1000, 0, skipped, "in SRAM, rewritten within a wait"},
    };
    for (const Case& k : cases) {
        const std::string name = "loop-" + std::to_string(k.shape) + "-t" +
                                 std::to_string(k.timer) + "-f" + std::to_string(k.fast) + "-pr" +
                                 std::to_string(k.pr) + "-s" + k.start + "-n" +
                                 std::to_string(k.ticks) + "-two" + std::to_string(k.two);
        SCOPED_TRACE(name + ": " + k.what);
        std::vector<emu_test::Outcome> runs;
        for (const int path : {0, 1, 2}) { // pass by pass, served, fast-forward
            MachineOptions options;
            options.fast_poll = path != 0;
            options.fast_forward = path == 2;
            runs.push_back(run_image(name, 1.0, options));
        }
        const emu_test::Outcome& ff = runs[2];
        ASSERT_TRUE(ff.stop == Stop::halted || ff.stop == Stop::bound)
            << (ff.fault ? ff.fault->report() : "");
        switch (k.expect) {
        case skipped:
            EXPECT_GT(ff.skipped_polls, 0u);
            break;
        case served:
            EXPECT_EQ(ff.skipped_polls, 0u);
            EXPECT_GT(ff.fast_polls, 0u);
            break;
        case per_pass:
            EXPECT_EQ(ff.skipped_polls + ff.fast_polls, 0u);
            break;
        case any:
            break;
        }
        for (std::size_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(p == 0 ? "against pass by pass" : "against served reads");
            EXPECT_EQ(ff.stop, runs[p].stop);
            EXPECT_EQ(ff.cycles, runs[p].cycles);
            EXPECT_EQ(ff.instructions, runs[p].instructions);
            ASSERT_EQ(ff.log.waits.size(), runs[p].log.waits.size());
            for (std::size_t i = 0; i < ff.log.waits.size(); ++i) {
                EXPECT_EQ(ff.log.waits[i].start, runs[p].log.waits[i].start) << i;
                EXPECT_EQ(ff.log.waits[i].first_value, runs[p].log.waits[i].first_value) << i;
                EXPECT_EQ(ff.log.waits[i].ticks, runs[p].log.waits[i].ticks) << i;
                EXPECT_EQ(ff.log.waits[i].instructions, runs[p].log.waits[i].instructions) << i;
            }
        }
    }
}

// Code the image writes into SRAM and runs there (images/code.s): a store into code that ran
// drops what was learnt of it (its translation, its count, its `b .`, its proven poll loop),
// as a debugger's write does, on each of the three paths.
TEST(Machine, CodeWrittenAtRunTimeRunsAndCountsAsWritten) {
    for (const int path : {0, 1, 2}) { // pass by pass, served, fast-forward
        SCOPED_TRACE(path);
        MachineOptions options;
        options.fast_poll = path != 0;
        options.fast_forward = path == 2;
        // `b .` written over `bx lr`: the core spins there at once
        const emu_test::Outcome spin = run_image("code-spin", 1.0, options);
        EXPECT_EQ(spin.stop, Stop::halted);
        ASSERT_TRUE(spin.fault);
        EXPECT_NE(spin.fault->what.find("branch to itself"), std::string::npos)
            << spin.fault->report();
        EXPECT_EQ(spin.fault->pc, 0x1000'1000u);
        EXPECT_LT(spin.seconds, 0.001);
        // a loop's second version, written over the first, runs and counts as it does where
        // nothing ran before
        const emu_test::Outcome over = run_image("code-rewritten", 1.0, options);
        const emu_test::Outcome beside = run_image("code-beside", 1.0, options);
        EXPECT_EQ(over.stop, Stop::halted);
        EXPECT_EQ(beside.stop, Stop::halted);
        EXPECT_EQ(over.instructions, beside.instructions);
        EXPECT_EQ(over.cycles, beside.cycles);
        // a poll loop of 3000 ticks, then one of 1000 in its place
        const emu_test::Outcome poll = run_image("code-poll", 1.0, options);
        EXPECT_EQ(poll.stop, Stop::halted);
        ASSERT_EQ(poll.log.waits.size(), 2u);
        EXPECT_EQ(poll.log.waits[0].ticks, 3001u);
        EXPECT_EQ(poll.log.waits[1].ticks, 1001u);
    }
}

// What an image can do that the chip takes in its own way (images/quirks.s): each run ends
// within its bound with one report, or none, naming what happened and where.
TEST(Machine, QuirksEndWithinTheirBoundNamedForWhatTheyAre) {
    struct Case {
        const char* image;
        double seconds;
        Stop stop;
        const char* what; // in the report, or "" for none
        std::optional<std::uint32_t> pc;
    };
    // The code starts at 0x20, after the eight words of the vector table.
    const Case cases[] = {
        // MR0 latched as 0 at a boundary the core passes touching nothing: found by the
        // counter read after it, which begins a wait; as 1, a period of one tick
        {"quirk-1", 1.0, Stop::fault,
         "PWM1 MR0 = 0 latched at a period boundary in PWM mode: PWM mode counts from 1", 0x60},
        {"quirk-1-one-tick", 1.0, Stop::halted, "core spinning on a branch to itself",
         std::nullopt},
        {"quirk-2", 1.0, Stop::bound, "", std::nullopt},
        // the jump of 12 days over periods of one tick; with MR0 = 0, refused as PWM1 starts
        {"quirk-2-one-tick", 0.001, Stop::bound, "", std::nullopt},
        {"quirk-2-mr0-zero", 0.001, Stop::fault,
         "PWM1 starts counting in PWM mode with MR0 = 0: PWM mode counts from 1", 0x52},
        // the two reads run 2147 s on (the period of 2^64 edges never ends), then b .
        {"quirk-3", 5000, Stop::halted, "core spinning on a branch to itself", std::nullopt},
        {"quirk-4", 1.0, Stop::fault, "WFE with interrupts enabled", 0x22},
        {"quirk-5", 1.0, Stop::halted, "core halted with interrupts off (WFI", 0x2C},
        {"quirk-6", 1.0, Stop::fault,
         "branch to 0x10000100 without the Thumb bit (bit 0 clear): the core takes an INVSTATE "
         "UsageFault, which is disabled after reset and so escalates to HardFault",
         0x1000'0100},
        {"quirk-15", 1.0, Stop::fault, "branch to 0x20000000 without the Thumb bit", 0x2000'0000},
        {"quirk-7", 1.0, Stop::fault, "instruction fetch from 0x40000000, in peripheral space",
         0x4000'0000},
        {"quirk-8", 1.0, Stop::fault,
         "instruction fetch from 0xFFFFFFF8, in the system region, which is execute-never: a "
         "MemManage fault, which is disabled after reset and so escalates to HardFault (a branch "
         "to an exception-return value in Thread mode is an ordinary branch)",
         0xFFFF'FFF8},
        {"quirk-9", 1.0, Stop::fault, "SC: FLASHCFG FLASHTIM 9 is reserved", std::nullopt},
        {"quirk-13", 1000, Stop::halted, "core spinning on a branch to itself (b .)", std::nullopt},
        {"quirk-14", 1.0, Stop::halted, "core halted with interrupts off", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const emu_test::Outcome r = run_image(k.image, k.seconds);
        EXPECT_EQ(r.stop, k.stop) << (r.fault ? r.fault->report() : "");
        // to the core cycle: on the RTC oscillator (quirk-2) a cycle is 30.5 us
        EXPECT_LE(r.seconds, k.seconds) << "within the bound";
        if (k.stop == Stop::bound) {
            EXPECT_GT(r.seconds, k.seconds - 31e-6) << "at the last cycle before the bound";
            EXPECT_FALSE(r.fault);
        }
        if (*k.what != '\0') {
            ASSERT_TRUE(r.fault);
            EXPECT_NE(r.fault->what.find(k.what), std::string::npos) << r.fault->what;
            EXPECT_EQ(r.fault->what.find("undefined instruction"), std::string::npos);
        }
        if (k.pc) {
            EXPECT_EQ(r.fault->pc, *k.pc) << r.fault->report();
        }
    }
    // b . is reported at once, not when the default bound of 1000 s runs out.
    EXPECT_LT(run_image("quirk-13", 1000).seconds, 0.01);
}

// The stack's high-water mark counts the stack, not the program's data at the bottom of SRAM,
// when the image says where that data is (an ELF file); a binary cannot say.
TEST(Machine, TheStackDepthLeavesOutTheProgramsData) {
    Image elf = load_with_checksum(image_path("stack-over-data"));
    ASSERT_FALSE(elf.segments.empty());
    Image bin = elf;
    bin.segments.clear();
    Machine from_elf(elf), from_bin(bin);
    from_elf.run(emu_test::femtos(0.001));
    from_bin.run(emu_test::femtos(0.001));
    ASSERT_EQ(from_elf.stop(), Stop::halted);
    EXPECT_TRUE(from_elf.knows_its_data());
    EXPECT_EQ(from_elf.stack_depth(), 16u) << "push {r0-r3}";
    EXPECT_FALSE(from_bin.knows_its_data());
    EXPECT_EQ(from_bin.stack_depth(), 0x8000u) << "down to the data's first word at the bottom";
}

// A range is inside a region only if all of it is: its end is taken in 64 bits, so that an
// address and a length whose 32-bit sum wraps round to a mapped address are refused.
TEST(Machine, MemoryRangesThatWrapTheAddressSpaceAreRefused) {
    const Machine m(load_with_checksum(image_path("udf")));
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(m.read_memory(0x1000'0000, 16, out));
    EXPECT_FALSE(m.read_memory(0x1000'0000, 0xF000'0010, out)) << "wraps to 0x00000010";
    EXPECT_FALSE(m.read_memory(0xFFFF'FFF0, 0x20, out));
    EXPECT_FALSE(m.read_memory(0x0007'FFF0, 0x20, out)) << "runs past the end of flash";
}

TEST(Machine, TheCoreIgnoresTheLowBitsOfTheInitialSp) {
    Machine m(load_with_checksum(image_path("quirk-14")));
    EXPECT_EQ(m.initial_sp(), 0x1000'8000u);
    m.run(emu_test::femtos(1));
    std::vector<std::uint8_t> word;
    ASSERT_TRUE(m.read_memory(0x1000'0000, 4, word));
    EXPECT_EQ(word, (std::vector<std::uint8_t>{0x00, 0x80, 0x00, 0x10})) << "SP after the pushes";
}

TEST(Machine, AFaultLeavesTheChipAsItWasBeforeTheRefusedWrite) {
    Machine m(load_with_checksum(image_path("quirk-9")));
    EXPECT_EQ(m.run(emu_test::femtos(1)), Stop::fault);
    EXPECT_FALSE(m.chip().sc.pll_connected()) << "FLASHTIM was refused before the connect";
}

// The core is a Cortex-M3 (images/isa.s). What it lacks of what this Unicorn's model
// translates is an undefined instruction, reported at its PC as any other, with the
// instructions before it in its block run and counted and none after it; what it has runs.
TEST(Machine, TheCoreRefusesWhatACortexM3LacksAndRunsWhatItHas) {
    const std::string dsp = " (ARMv7E-M DSP extension, which the Cortex-M3 does not have)";
    const std::string fp =
        " (coprocessor or floating point: the Cortex-M3 has no coprocessor and no FPU)";
    struct Case {
        const char* image;
        std::string what; // the report, or "" for an instruction that runs
        std::uint32_t r3; // its result, where it runs
    };
    const Case cases[] = {
        // the DSP extension: the model runs these
        {"isa-smlad", "undefined instruction 0xFB21 5302" + dsp, 0},
        {"isa-smlad-first", "undefined instruction 0xFB21 5302" + dsp, 0},
        {"isa-smuad", "undefined instruction 0xFB21 F302" + dsp, 0},
        {"isa-smlsd", "undefined instruction 0xFB41 5302" + dsp, 0},
        {"isa-smlald", "undefined instruction 0xFBC1 34C2" + dsp, 0},
        {"isa-smlawb", "undefined instruction 0xFB31 5302" + dsp, 0},
        {"isa-ssat16", "undefined instruction 0xF321 0303" + dsp, 0},
        {"isa-usat16", "undefined instruction 0xF3A1 0304" + dsp, 0},
        {"isa-usad8", "undefined instruction 0xFB71 F302" + dsp, 0},
        {"isa-sxtab", "undefined instruction 0xFA42 F381" + dsp, 0},
        {"isa-uxtah", "undefined instruction 0xFA12 F381" + dsp, 0},
        {"isa-smusd", "undefined instruction 0xFB41 F302" + dsp, 0},
        // ... and refuses these itself
        {"isa-qadd", "undefined instruction 0xFA82 F381" + dsp, 0},
        {"isa-pkhbt", "undefined instruction 0xEAC1 0302" + dsp, 0},
        // ARMv8-M's load-acquire and store-release, which the model refuses
        {"isa-lda", "undefined instruction 0xE8DD 3FAF", 0},
        {"isa-stl", "undefined instruction 0xE8CD 1FAF", 0},
        // VFP, where the model would stop with an exception of its own
        {"isa-vadd-f32", "undefined instruction 0xEE30 0A81" + fp, 0},
        {"isa-vadd-f32-first", "undefined instruction 0xEE30 0A81" + fp, 0},
        // what the Cortex-M3 has, some in the same encoding groups as the above
        {"isa-sdiv", "", 0xFFFF'FFFD},
        {"isa-udiv", "", 0x7FFF'FFFC},
        {"isa-ssat", "", 0xFFFF'FFFC},
        {"isa-ssat-asr", "", 0xFFFF'FFFC},
        {"isa-usat", "", 0},
        {"isa-sxth-w", "", 0xFFFF'FFF9},
        {"isa-uxtb-w", "", 0xF9},
        {"isa-mls", "", 16},
        {"isa-smull", "", 0xFFFF'FFF2},
        {"isa-clz", "", 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const bool first = std::string_view(k.image).ends_with("-first");
        Machine m(load_with_checksum(image_path(k.image)));
        const Stop stop = m.run(emu_test::femtos(0.01));
        const auto regs = m.registers();
        if (k.what.empty()) {
            EXPECT_EQ(stop, Stop::halted);
            ASSERT_TRUE(m.fault());
            EXPECT_NE(m.fault()->what.find("core halted with interrupts off"), std::string::npos)
                << m.fault()->what;
            EXPECT_EQ(hex(regs[3]), hex(k.r3));
            continue;
        }
        EXPECT_EQ(stop, Stop::fault);
        ASSERT_TRUE(m.fault());
        EXPECT_EQ(m.fault()->what, k.what);
        EXPECT_EQ(m.fault()->pc, 0x100u);
        EXPECT_EQ(regs[15], 0x100u) << "the PC on the instruction";
        // ldr, movs, b; movs, movs in the instruction's block unless it starts it; and the
        // instruction itself, as the core counts an undefined instruction
        EXPECT_EQ(m.instructions(), first ? 4u : 6u);
        EXPECT_EQ(m.cycles(), m.instructions());
        EXPECT_EQ(regs[4], first ? 0u : 1u) << "the block's instructions before it ran";
        EXPECT_EQ(regs[3], 0u) << "the instruction did not run";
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
