// Small hand-written images on the whole machine: faults, halts, busy-waits against the
// clocks the image set up, and UART output.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "machine.h"
#include "support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;

namespace {

struct Outcome {
    Stop stop;
    std::optional<Fault> fault;
    std::vector<WaitRecord> waits;
    std::vector<std::string> lines;
    double seconds;
    double cclk_mhz;
};

Outcome run_image(const std::string& name, RunLimits limits = {}) {
    MachineOptions options;
    options.echo_uart = false;
    Machine m(load_with_checksum(image_path(name)), options);
    limits.cycles = 0;
    if (!limits.duration_s) {
        limits.duration_s = 1.0;
    }
    const Stop stop = m.run(limits);
    return {stop, m.fault(), m.waits(), m.uart_lines(), m.seconds(), m.sysctl().cclk().mhz()};
}

} // namespace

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
        const Outcome r = run_image(k.image);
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
        EXPECT_EQ(e.status(), Exit::bad_checksum);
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
        const Outcome r = run_image(k.image);
        EXPECT_EQ(r.stop, Stop::halted) << k.image << (r.fault ? r.fault->report() : "");
        EXPECT_DOUBLE_EQ(r.cclk_mhz, k.cclk_mhz) << k.image;
        ASSERT_EQ(r.waits.size(), 3u) << k.image;
        for (const WaitRecord& w : r.waits) {
            // measured from the first to the last counter read: within one tick
            EXPECT_NEAR(w.length_us, k.wait_us, k.wait_us / 1000) << k.image;
        }
        EXPECT_GT(r.waits[1].start_us, r.waits[0].start_us + k.wait_us) << k.image;
    }
}

TEST(Machine, BusyWaitCostsOnePollPerTick) {
    MachineOptions options;
    Machine m(load_with_checksum(image_path("wait")), options);
    RunLimits limits;
    limits.cycles = 0;
    limits.duration_s = 1.0;
    ASSERT_EQ(m.run(limits), Stop::halted);
    // From the end of one wait to the end of the next: 1000 ticks of a 4-instruction poll
    // loop and the few instructions around it. Ten million instructions at 96 MHz would be
    // polling every core cycle instead.
    ASSERT_EQ(m.waits().size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(m.waits()[i].instructions, 4u * 1000) << i;
        EXPECT_LE(m.waits()[i].instructions, 4u * 1001 + 16) << i;
    }
}

TEST(Machine, FastPollsGiveTheSameReadsAsTheMmioPath) {
    struct Case {
        const char* image;
        bool fast; // whether the poll loop qualifies
    };
    const Case cases[] = {
        {"wait", true}, {"wait-wrap", true}, {"wait-no-pll", true}, {"wait-store", false}};
    for (const Case& k : cases) {
        std::vector<std::vector<WaitRecord>> waits;
        std::vector<Cycles> end;
        for (bool fast : {true, false}) {
            MachineOptions options;
            options.fast_poll = fast;
            Machine m(load_with_checksum(image_path(k.image)), options);
            RunLimits limits;
            limits.cycles = 0;
            limits.duration_s = 1;
            EXPECT_EQ(m.run(limits), Stop::halted) << k.image;
            EXPECT_EQ(m.fast_polls() > 0, fast && k.fast) << k.image;
            waits.push_back(m.waits());
            end.push_back(m.cycles());
        }
        EXPECT_EQ(end[0], end[1]) << k.image;
        ASSERT_EQ(waits[0].size(), 3u) << k.image;
        ASSERT_EQ(waits[1].size(), 3u) << k.image;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(waits[0][i].start_us, waits[1][i].start_us) << k.image;
            EXPECT_EQ(waits[0][i].length_us, waits[1][i].length_us) << k.image;
            EXPECT_EQ(waits[0][i].instructions, waits[1][i].instructions) << k.image;
        }
    }
}

TEST(Machine, DurationLimitEndsTheRunCleanly) {
    RunLimits limits;
    limits.duration_s = 0.0015;
    const Outcome r = run_image("wait", limits);
    EXPECT_EQ(r.stop, Stop::duration);
    EXPECT_NEAR(r.seconds, 0.0015, 2e-6);
    EXPECT_EQ(r.waits.size(), 0u); // the wait in progress is not reported
}

TEST(Machine, UartLinesReachThePinOnlyWhenRouted) {
    const Outcome routed = run_image("uart");
    EXPECT_EQ(routed.stop, Stop::halted) << (routed.fault ? routed.fault->report() : "");
    ASSERT_EQ(routed.lines.size(), 1u);
    EXPECT_EQ(routed.lines[0], "hi");
    // three characters of 10 bits at 1 MHz / 416 = 2403.8 baud, the FIFO taking the last two
    EXPECT_GT(routed.seconds, 3 * 10 / 2403.85);
    EXPECT_LT(routed.seconds, 3 * 10 / 2403.85 + 0.001);
    const Outcome unrouted = run_image("uart-unrouted");
    EXPECT_EQ(unrouted.stop, Stop::halted);
    EXPECT_TRUE(unrouted.lines.empty());
}

TEST(Machine, TraceHasTheWaitsAndUartLines) {
    const std::string path = emu_test::temp_dir() + "/machine.trace";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        MachineOptions options;
        options.trace = f;
        options.echo_uart = false;
        Machine m(load_with_checksum(image_path("wait")), options);
        RunLimits limits;
        limits.cycles = 0;
        limits.duration_s = 1;
        m.run(limits);
        std::fclose(f);
    }
    const auto parsed = halcyra::trace::parse_file(path);
    ASSERT_EQ(parsed.error, "");
    const auto steps = halcyra::cycle::steps(parsed.events);
    ASSERT_EQ(steps.size(), 3u);
    for (const auto& s : steps) {
        EXPECT_NEAR(s.wait_us, 1000, 1);
    }
}
