// Small hand-written images on the whole machine: faults, halts, busy-waits against the
// clocks the image set up, and UART output.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "chip/machine.h"
#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "observers/trace.h"
#include "support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;

using emu_test::run_image;

TEST(Machine, EachFaultEndsTheRunWithOneReport) {
    struct Case {
        const char* image;
        const char* what;
        std::uint32_t pc;
        std::optional<std::uint32_t> address;
    };
    const Case cases[] = {
        {"udf", "undefined instruction", 0x100, std::nullopt},
        {"svc", "supervisor call (SVC #3)", 0x100, std::nullopt},
        {"bkpt", "breakpoint (BKPT #7)", 0x100, std::nullopt},
        {"unmapped-read", "read of unmapped memory", 0x100, 0x5000'0000},
        {"flash-write", "write to flash", 0x100, 0x200},
        {"wfi-enabled", "WFI with interrupts enabled", 0x100, std::nullopt},
        {"halfword-write", "2-byte write to a word-wide register", 0x100, 0x400F'C0C4},
        {"unmapped-fetch", "instruction fetch from unmapped memory", 0x3000'0000, 0x3000'0000},
        {"timer-emr", "TIMER0: read of TIMER0 register at offset 0x03C", 0x100, 0x4000'403C},
        {"pwm-mcr", "PWM1 MCR 0x12345678", 0x100, 0x4001'8014},
        {"nvic", "SCS: read of SCS register at offset 0x100", 0x100, 0xE000'E100},
        {"gpio", "read of unmapped memory", 0x100, 0x2009'C000},
        {"uart-rbr", "the receiver is not modelled", 0x100, 0x4000'C000},
    };
    for (const Case& k : cases) {
        const emu_test::Outcome r = run_image(k.image);
        ASSERT_EQ(r.stop, Stop::fault) << k.image;
        ASSERT_TRUE(r.fault) << k.image;
        EXPECT_NE(r.fault->what.find(k.what), std::string::npos)
            << k.image << ": " << r.fault->what;
        EXPECT_EQ(r.fault->pc, k.pc) << k.image << ": " << r.fault->report();
        EXPECT_EQ(r.fault->address, k.address) << k.image << ": " << r.fault->report();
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
        {"quirk-1", 1.0, Stop::halted, "core spinning on a branch to itself", std::nullopt},
        {"quirk-2", 1.0, Stop::bound, "", std::nullopt},
        {"quirk-2-one-tick", 0.001, Stop::bound, "", std::nullopt},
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
        {"quirk-8", 1.0, Stop::fault, "instruction fetch from 0xFFFFFFF8, in the system region",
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
        EXPECT_LE(r.seconds, k.seconds + 31e-6) << "within the bound";
        if (k.stop == Stop::bound) {
            EXPECT_GE(r.seconds, k.seconds) << "to the bound";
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
