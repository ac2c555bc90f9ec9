// Small hand-written images on the whole machine: faults, halts, busy-waits against the
// clocks the image set up, UART output, code written at run time and what the core lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "chip/machine.h"
#include "chip/thumb.h"
#include "halcyra/text.h"
#include "halcyra/trace.h"
#include "output.h"
#include "support/support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;
using halcyra::text::hex;

using emu_test::run_image;

// What a model refuses or the machine does not model ends the run with one report. A fault
// the core takes (UDF, SVC, BKPT, a fetch from reserved memory) is entered instead, at the
// vector these images leave 0: the handler's first instruction is an INVSTATE fault, at the
// priority of HardFault, and the core locks up; the first entry names the fault and its PC.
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
        {"svc", "supervisor call (SVC #3)", 0x102, std::nullopt}, // returns past it
        {"bkpt", "breakpoint (BKPT #7)", 0x100, std::nullopt},
        {"unmapped-read", "read of AHB peripherals (Ethernet, GPDMA, USB), which is not modelled",
         0x100, 0x5000'0000, "4-byte read"},
        {"flash-write", "write to flash", 0x100, 0x200, "4-byte write"},
        {"wfi-enabled", "WFI with interrupts enabled", 0x100, std::nullopt},
        {"halfword-write", "2-byte write to a word-wide register", 0x100, 0x400F'C0C4,
         "2-byte write"},
        {"unmapped-fetch", "instruction fetch from reserved memory 0x30000000", 0x3000'0000,
         std::nullopt},
        {"timer-emr", "TIMER0: read of TIMER0 register at offset 0x03C", 0x100, 0x4000'403C,
         "4-byte read"},
        {"pwm-mcr", "PWM1 MCR 0x12345678", 0x100, 0x4001'8014, "4-byte write"},
        {"nvic", "SCS: read of SCS register at offset 0x100", 0x100, 0xE000'E100, "4-byte read"},
        {"gpio", "read of GPIO, which is not modelled", 0x100, 0x2009'C000, "4-byte read"},
        {"uart-rbr", "the receiver is not modelled", 0x100, 0x4000'C000, "4-byte read"},
        {"unmapped-write", "write to AHB peripherals (Ethernet, GPDMA, USB), which is not modelled",
         0x100, 0x5000'0000, "4-byte write"},
        {"unaligned-peripheral-read", "PWM1: unaligned peripheral read", 0x100, 0x4001'801A,
         "4-byte read"},
        {"unaligned-peripheral-write", "PWM1: unaligned peripheral write", 0x100, 0x4001'8019,
         "2-byte write"},
        {"unaligned-halfword-read", "PWM1: unaligned peripheral read", 0x100, 0x4001'801B,
         "2-byte read"},
        // UART0 takes byte writes: this Unicorn's bytes of an unaligned word are refused too
        {"unaligned-uart-write", "UART0: unaligned peripheral write", 0x100, 0x4000'C00D,
         "4-byte write"},
        {"unaligned-alias-read", "bit-band alias at an address that is not word-aligned", 0x100,
         0x4230'0002, "4-byte read"},
        // an unmodelled register faults whether its block is powered or not (TIMER2 is not,
        // at reset)
        {"unpowered-emr-read", "TIMER2: read of TIMER2 register at offset 0x03C", 0x100,
         0x4009'003C, "4-byte read"},
        {"unpowered-emr-write", "TIMER2: write of TIMER2 register at offset 0x03C", 0x100,
         0x4009'003C, "4-byte write"},
    };
    for (const Case& k : cases) {
        const emu_test::Outcome r = run_image(k.image);
        ASSERT_TRUE(r.fault) << k.image;
        const std::string name = k.image;
        const bool taken =
            name == "udf" || name == "svc" || name == "bkpt" || name == "unmapped-fetch";
        ASSERT_EQ(!r.log.entries.empty(), taken) << k.image << ": " << r.fault->report();
        if (taken) {
            const ExceptionEntry& e = r.log.entries.front();
            EXPECT_EQ(r.stop, Stop::lockup) << k.image << ": " << r.fault->report();
            EXPECT_TRUE(halcyra::test::says(e.what, k.what)) << k.image << ": " << e.what;
            EXPECT_EQ(hex(e.pc), hex(k.pc)) << k.image;
            EXPECT_NE(r.fault->what.find("core locked up"), std::string::npos) << r.fault->what;
            EXPECT_NE(r.fault->what.find("vector 3, 0x00000000) without the Thumb bit"),
                      std::string::npos)
                << r.fault->what;
            EXPECT_EQ(*k.access, '\0') << k.image << ": no access to name";
            continue;
        }
        ASSERT_EQ(r.stop, Stop::fault) << k.image;
        EXPECT_TRUE(halcyra::test::says(r.fault->what, k.what)) << k.image << ": " << r.fault->what;
        EXPECT_EQ(r.fault->pc, k.pc) << k.image << ": " << r.fault->report();
        EXPECT_EQ(r.fault->address, k.address) << k.image << ": " << r.fault->report();
        if (*k.access != '\0') {
            // the direction and width of the access, in the report and in the fault itself
            EXPECT_TRUE(halcyra::test::says(r.fault->report(), std::string(", ") + k.access + ")"))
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
        EXPECT_TRUE(halcyra::test::says(std::string(e.what()), "ISP bootloader"));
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
    const auto parsed = emu_test::traced(image, 20'000);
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
        EXPECT_TRUE(halcyra::test::says(spin.fault->what, "branch to itself"))
            << spin.fault->report();
        EXPECT_EQ(spin.fault->pc, 0x1000'1000u);
        EXPECT_LT(spin.seconds, 0.001);
        // the same from a store that begins two bytes below the code and reaches into it
        const emu_test::Outcome below = run_image("code-below", 1.0, options);
        EXPECT_EQ(below.stop, Stop::halted);
        ASSERT_TRUE(below.fault);
        EXPECT_NE(below.fault->what.find("branch to itself"), std::string::npos)
            << below.fault->report();
        EXPECT_EQ(below.fault->pc, 0x1000'1000u);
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
        // a fault the core takes: entered at vector 3, which these images leave 0, so the
        // handler's first instruction faults at HardFault's priority (a lockup); `what` is
        // the entry's what and cause
        {"quirk-6", 1.0, Stop::lockup,
         "branch to 0x10000100 without the Thumb bit (bit 0 clear): a UsageFault "
         "(CFSR.INVSTATE), escalated (HFSR.FORCED)",
         0x1000'0100},
        {"quirk-15", 1.0, Stop::lockup, "branch to 0x20000000 without the Thumb bit", 0x2000'0000},
        {"quirk-7", 1.0, Stop::lockup,
         "instruction fetch from 0x40000000, in peripheral space, which is execute-never: a "
         "MemManage fault (CFSR.IACCVIOL), escalated (HFSR.FORCED)",
         0x4000'0000},
        {"quirk-8", 1.0, Stop::lockup,
         "instruction fetch from 0xFFFFFFF8, in the system region, which is execute-never (a "
         "branch to an exception-return value in Thread mode is an ordinary branch): a MemManage "
         "fault (CFSR.IACCVIOL), escalated (HFSR.FORCED)",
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
        if (k.stop == Stop::lockup) {
            ASSERT_FALSE(r.log.entries.empty());
            const ExceptionEntry& e = r.log.entries.front();
            const std::string said = e.what + ": " + e.cause;
            EXPECT_NE(said.find(k.what), std::string::npos) << said;
            EXPECT_EQ(hex(e.pc), hex(*k.pc));
            EXPECT_EQ(e.number, 3u);
            continue;
        }
        if (*k.what != '\0') {
            ASSERT_TRUE(r.fault);
            EXPECT_TRUE(halcyra::test::says(r.fault->what, k.what)) << r.fault->what;
            EXPECT_FALSE(halcyra::test::says(r.fault->what, "undefined instruction"));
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
// So for what it checks that the model does not: an access that needs an aligned address is a
// UsageFault on one that is not, and a write to SP that would set its bits 1:0 is refused.
TEST(Machine, TheCoreRefusesWhatACortexM3LacksAndRunsWhatItHas) {
    const std::string dsp = " (ARMv7E-M DSP extension, which the Cortex-M3 does not have)";
    const std::string fp =
        " (coprocessor or floating point: the Cortex-M3 has no coprocessor and no FPU)";
    const auto unaligned = [](const char* insn, const char* needs) {
        return std::string("unaligned ") + insn + " (it needs a " + needs + "-aligned address)";
    };
    const std::string sp_rule =
        ": SP's bits 1:0 always read 0 on the part, and a write that sets them is not modelled";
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
        {"isa-vadd-f32", "coprocessor instruction 0xEE30 0A81" + fp, 0},
        {"isa-vadd-f32-first", "coprocessor instruction 0xEE30 0A81" + fp, 0},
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
        // the DSP extension's extends without an add, beside their adding kin above
        {"isa-uxtb16", "undefined instruction 0xFA3F F381" + dsp, 0},
        {"isa-sxtb16", "undefined instruction 0xFA2F F381" + dsp, 0},
        // what needs an aligned address, on one that is not
        {"isa-ldrd-unaligned", unaligned("LDRD", "word"), 0},
        {"isa-ldrd-unaligned-first", unaligned("LDRD", "word"), 0},
        {"isa-strd-unaligned", unaligned("STRD", "word"), 0},
        {"isa-ldm-unaligned", unaligned("LDM", "word"), 0},
        {"isa-stm-unaligned", unaligned("STM", "word"), 0},
        {"isa-ldmdb-unaligned", unaligned("LDMDB", "word"), 0},
        {"isa-ldrex-unaligned", unaligned("LDREX", "word"), 0},
        {"isa-strex-unaligned", unaligned("STREX", "word"), 0},
        {"isa-ldrexh-unaligned", unaligned("LDREXH", "halfword"), 0},
        {"isa-strexh-unaligned", unaligned("STREXH", "halfword"), 0},
        // ... and on one that is, beside those that need none (SRAM reads 0xA5 at reset)
        {"isa-ldrd", "", 0xA5A5'A5A5},
        {"isa-ldrexh", "", 0xA5A5},
        {"isa-ldrexb", "", 0xA5},
        {"isa-ldr-unaligned", "", 0xA5A5'A5A5},
        // writes to SP that would set its bits 1:0
        {"isa-mov-sp", "instruction 0x46BD writes SP as 0x10001001" + sp_rule, 0},
        {"isa-add-sp",
         "instruction 0xF10D 0D02 moves SP by an offset that is not a multiple of 4" + sp_rule, 0},
        {"isa-msr-msp", "instruction 0xF386 8808 writes SP as 0x10001002" + sp_rule, 0},
        {"isa-ldr-sp", "instruction 0xF8D8 D000 writes SP as 0xA5A5A5A5" + sp_rule, 0},
        {"isa-mov-sp-aligned", "", 0x1000'1000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const bool first = std::string_view(k.image).ends_with("-first");
        Machine m(load_with_checksum(image_path(k.image)));
        emu_test::Log log;
        m.observe(&log);
        const Stop stop = m.run(emu_test::femtos(0.01));
        const auto regs = m.registers();
        if (k.what.empty()) {
            EXPECT_EQ(stop, Stop::halted);
            ASSERT_TRUE(m.fault());
            EXPECT_TRUE(halcyra::test::says(m.fault()->what, "core halted with interrupts off"))
                << m.fault()->what;
            EXPECT_EQ(hex(regs[3]), hex(k.r3));
            continue;
        }
        ASSERT_TRUE(m.fault());
        if (!k.what.starts_with("instruction ")) {
            // A fault the core takes: the UsageFault, escalated to HardFault, whose vector is
            // 0 here; its first instruction is an INVSTATE fault there, a lockup.
            EXPECT_EQ(stop, Stop::lockup) << m.fault()->report();
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].what, k.what);
            EXPECT_EQ(hex(log.entries[0].pc), hex(0x100)) << "the return address";
            EXPECT_EQ(hex(log.entries[0].frame), hex(0x1000'8000 - 32));
            EXPECT_EQ(hex(regs[15]), hex(0xFFFF'FFFE)) << "the PC of a core locked up";
            // four ldr, movs, b; movs, movs in the instruction's block unless it starts it;
            // the instruction itself, as the core counts an undefined instruction; and the
            // handler's first, the INVSTATE fault
            EXPECT_EQ(m.instructions(), first ? 8u : 10u);
            EXPECT_EQ(regs[4], first ? 0u : 1u) << "the block's instructions before it ran";
            EXPECT_EQ(regs[3], 0u) << "the instruction did not run";
            EXPECT_EQ(regs[13], 0x1000'8000u - 32) << "SP is the frame's";
            std::vector<std::uint8_t> r3;
            ASSERT_TRUE(m.read_memory(0x1000'8000 - 32 + 12, 4, r3));
            EXPECT_EQ(r3, (std::vector<std::uint8_t>{0, 0, 0, 0})) << "the stacked R3";
            continue;
        }
        EXPECT_EQ(stop, Stop::fault);
        EXPECT_EQ(m.fault()->what, k.what);
        EXPECT_EQ(m.fault()->pc, 0x100u);
        EXPECT_EQ(regs[15], 0x100u) << "the PC on the instruction";
        // four ldr, movs, b; movs, movs in the instruction's block unless it starts it; and
        // the instruction itself, as the core counts an undefined instruction
        EXPECT_EQ(m.instructions(), first ? 7u : 9u);
        EXPECT_EQ(m.cycles(), m.instructions());
        EXPECT_EQ(regs[4], first ? 0u : 1u) << "the block's instructions before it ran";
        EXPECT_EQ(regs[3], 0u) << "the instruction did not run";
        EXPECT_EQ(regs[13], 0x1000'8000u) << "nor wrote SP";
    }
}

// Each encoding that reads or writes memory (images/access.s, a slot each, in this order),
// against unmapped memory: the report, and the PC a debugger reads at the stop, name the
// faulting instruction itself, outside an IT block and inside one, with and without a
// debugger (whose code hook runs before every instruction).
TEST(Machine, AFaultingAccessNamesItsInstructionForEveryEncoding) {
    struct Case {
        const char* insn;
        bool write;
    };
    const Case cases[] = {
        {"str r3, [r1, r2]", true},
        {"strh r3, [r1, r2]", true},
        {"strb r3, [r1, r2]", true},
        {"ldrsb r3, [r1, r2]", false},
        {"ldr r3, [r1, r2]", false},
        {"ldrh r3, [r1, r2]", false},
        {"ldrb r3, [r1, r2]", false},
        {"ldrsh r3, [r1, r2]", false},
        {"str r3, [r1, #4]", true},
        {"ldr r3, [r1, #4]", false},
        {"strb r3, [r1, #5]", true},
        {"ldrb r3, [r1, #5]", false},
        {"strh r3, [r1, #6]", true},
        {"ldrh r3, [r1, #6]", false},
        {"str r3, [sp, #8]", true},
        {"ldr r3, [sp, #8]", false},
        {"push {r3}", true},
        {"pop {r3}", false},
        {"stmia r1!, {r2, r3}", true},
        {"ldmia r1!, {r2, r3}", false},
        {"str.w r3, [r1, #0x123]", true},
        {"ldr.w r3, [r1, #0x123]", false},
        {"ldrb.w r3, [r1, #0x123]", false},
        {"ldrsh.w r3, [r1, #0x122]", false},
        {"ldr.w r3, [r1, #-8]", false},
        {"ldr.w r3, [r1, #8]!", false},
        {"ldr.w r3, [r1], #8", false},
        {"str.w r3, [r1], #-8", true},
        {"strt r3, [r1, #4]", true},
        {"ldrt r3, [r1, #4]", false},
        {"ldr.w r3, [r1, r2, lsl #2]", false},
        {"strh.w r3, [r1, r2, lsl #1]", true},
        {"ldrd r2, r3, [r1, #8]", false},
        {"strd r2, r3, [r1, #-8]!", true},
        {"ldrd r2, r3, [r1], #8", false},
        {"ldmia.w r1, {r2, r3, r4}", false},
        {"stmdb r1!, {r2, r3, r4}", true},
        {"push.w {r2, r3, r4, lr}", true},
        {"pop.w {r2, r3, r4, pc}", false},
        {"ldrex r3, [r1]", false},
        {"ldrexb r3, [r1]", false},
        {"ldrexh r3, [r1]", false},
        {"tbb [r1, r2]", false},
        {"tbh [r1, r2, lsl #1]", false},
    };
    for (const char* image : {"access", "access-it"}) {
        const Image loaded = load_with_checksum(image_path(image));
        for (const bool debug : {false, true}) {
            for (std::size_t n = 0; n < std::size(cases); ++n) {
                const Case& k = cases[n];
                SCOPED_TRACE(std::string(image) + (debug ? ", debugged: " : ": ") + k.insn);
                MachineOptions options;
                options.debug = debug;
                Machine m(loaded, options);
                const std::uint32_t slot = 0x200 + 0x40 * static_cast<std::uint32_t>(n);
                const std::uint32_t at = slot + 0x10;
                // The slot's instruction is the case's: its access, in the case's direction.
                const auto access = thumb::access_of(
                    std::span<const std::uint8_t>(loaded.flash).subspan(at, 4), at, {});
                ASSERT_TRUE(access) << hex(at);
                ASSERT_EQ(access->write, k.write);
                ASSERT_TRUE(m.set_register(15, slot | 1));
                emu_test::Log log;
                m.observe(&log);
                const Stop stop = m.run(emu_test::femtos(0.001));
                ASSERT_TRUE(m.fault());
                const std::string_view insn = k.insn;
                if (insn.starts_with("push") || insn.starts_with("stmdb") ||
                    insn.find("#-8]") != std::string_view::npos) {
                    // Below the AHB peripherals: reserved memory, a BusFault the core takes
                    // (imprecise for a store), and locks up in, vector 3 being 0.
                    ASSERT_EQ(stop, Stop::lockup) << m.fault()->report();
                    ASSERT_FALSE(log.entries.empty());
                    EXPECT_NE(
                        log.entries[0].what.find(std::string(k.write ? "write to" : "read of") +
                                                 " reserved memory 0x4FFFFF"),
                        std::string::npos)
                        << log.entries[0].what;
                    if (k.write) {
                        EXPECT_NE(log.entries[0].what.find("by the instruction at " + hex(at)),
                                  std::string::npos)
                            << log.entries[0].what;
                    } else {
                        EXPECT_EQ(hex(log.entries[0].pc), hex(at)) << "a precise BusFault";
                    }
                    continue;
                }
                ASSERT_EQ(stop, Stop::fault);
                EXPECT_EQ(m.fault()->what,
                          std::string(k.write ? "write to" : "read of") +
                              " AHB peripherals (Ethernet, GPDMA, USB), which is not modelled");
                EXPECT_EQ(m.fault()->write, k.write);
                EXPECT_EQ(hex(m.fault()->pc), hex(at)) << m.fault()->report();
                EXPECT_EQ(hex(m.registers()[15]), hex(at)) << "the PC a debugger reads";
            }
        }
    }
}

// A fault the core takes carries what taking it needs (chip/exception.h) and is taken: the
// fault, its CFSR bit, the address MMFAR or BFAR would hold (none for a UsageFault, nor for an
// instruction access), the IT state the stacked xPSR keeps; escalated to HardFault, as these
// images leave SHCSR as reset does, and entered at vector 3. Where vector 3 has no Thumb bit
// (0, as the images have it), the HardFault handler's first instruction faults: a lockup.
TEST(Machine, AFaultTheCoreTakesCarriesWhatTakingItNeeds) {
    struct Case {
        const char* image;
        FaultException exception;
        unsigned cfsr_bit;
        std::uint32_t pc;
        std::uint8_t itstate = 0;
        std::uint32_t vector3 = 0; // written into the vector table, or 0 as the images have it
    };
    const Case cases[] = {
        {"udf", FaultException::usage, cfsr::undefinstr, 0x100},
        {"udf", FaultException::usage, cfsr::undefinstr, 0x100, 0, 0x0000'00C9},
        {"isa-smlad", FaultException::usage, cfsr::undefinstr, 0x100},
        {"isa-ldrd-unaligned", FaultException::usage, cfsr::unaligned, 0x100},
        {"isa-ldrd-unaligned-it", FaultException::usage, cfsr::unaligned, 0x100, 0x08},
        {"quirk-6", FaultException::usage, cfsr::invstate, 0x1000'0100},
        {"quirk-7", FaultException::mem_manage, cfsr::iaccviol, 0x4000'0000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.image) + (k.vector3 != 0 ? ", with a HardFault handler" : ""));
        Image image = load_with_checksum(image_path(k.image));
        if (k.vector3 != 0) {
            std::memcpy(image.flash.data() + 12, &k.vector3, 4);
            image = with_boot_checksum(image);
        }
        const emu_test::Outcome o = emu_test::run_image(image, 0.01);
        ASSERT_FALSE(o.log.entries.empty()) << (o.fault ? o.fault->report() : "no fault");
        const ExceptionEntry& e = o.log.entries.front();
        EXPECT_EQ(e.number, 3u);
        EXPECT_EQ(hex(e.pc), hex(k.pc));
        EXPECT_EQ(hex(e.handler), hex(k.vector3));
        EXPECT_NE(e.cause.find(std::string("(CFSR.") + cfsr_name(k.cfsr_bit) + ")"),
                  std::string::npos)
            << e.cause;
        EXPECT_NE(e.cause.find("escalated (HFSR.FORCED)"), std::string::npos) << e.cause;
        EXPECT_EQ(e.stacking_failed, 0u);
        if (k.vector3 == 0) {
            // The handler's vector without the Thumb bit: its first instruction is INVSTATE,
            // inside HardFault.
            ASSERT_EQ(o.stop, Stop::lockup);
            ASSERT_TRUE(o.fault);
            ASSERT_TRUE(o.fault->exception);
            EXPECT_EQ(o.fault->exception->cfsr_bit, cfsr::invstate);
            EXPECT_NE(o.fault->what.find("core locked up"), std::string::npos) << o.fault->what;
            EXPECT_NE(o.fault->what.find("the HardFault handler's vector (vector 3"),
                      std::string::npos)
                << o.fault->what;
            EXPECT_EQ(o.log.entries.size(), 1u);
        }
    }
    // What a model refuses is no fault the core takes, and no exception is entered for it.
    const emu_test::Outcome refused = run_image("pwm-mcr");
    ASSERT_TRUE(refused.fault);
    EXPECT_FALSE(refused.fault->exception);
    EXPECT_EQ(refused.stop, Stop::fault);
    EXPECT_TRUE(refused.log.entries.empty());
}

// A reset vector without the Thumb bit: the core takes an INVSTATE UsageFault at its first
// instruction, escalated to HardFault; no lockup unless the handler faults too (here it does:
// vector 3 is 0, without the Thumb bit too).
TEST(Machine, AResetVectorWithoutTheThumbBitIsAnInvstateFault) {
    Image image = load_with_checksum(image_path("udf"));
    image.flash[4] &= 0xFE;
    Machine m(with_boot_checksum(image));
    EXPECT_EQ(m.stop(), Stop::exception) << "raised at reset, taken as the run starts";
    emu_test::Log log;
    m.observe(&log);
    ASSERT_EQ(m.run(emu_test::femtos(0.001)), Stop::lockup);
    ASSERT_EQ(log.entries.size(), 1u);
    const ExceptionEntry& e = log.entries[0];
    EXPECT_EQ(e.what, "reset vector 0x00000020 without the Thumb bit (bit 0 clear)");
    EXPECT_EQ(e.cause, "a UsageFault (CFSR.INVSTATE), escalated (HFSR.FORCED)");
    EXPECT_EQ(e.number, 3u);
    EXPECT_EQ(hex(e.pc), hex(0x20));
    const Fault& f = *m.fault();
    EXPECT_NE(f.what.find("in the HardFault handler (entered for reset vector 0x00000020"),
              std::string::npos)
        << f.what;
    EXPECT_EQ(hex(m.registers()[15]), hex(0xFFFF'FFFE));
}
