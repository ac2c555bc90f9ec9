// The machine as a debugger drives it: single steps, breakpoints and stops at any instruction
// must leave the run exactly as it would have been without them (the same instructions, the
// same waits), also where Unicorn runs several instructions as one (an IT block) or stops
// between two translated blocks, and also inside a poll loop the machine would skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chip/machine.h"
#include "halcyra/text.h"
#include "image/loader.h"
#include "run.h"
#include "support/support.h"

using namespace halcyra::emu;
using emu_test::femtos;
using halcyra::text::hex;

namespace {

std::string firmware_image() {
    return std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
}

#define REQUIRE_FIRMWARE()                                                                         \
    if (!std::filesystem::exists(firmware_image())) {                                              \
        FAIL() << firmware_image() << " not built: make firmware first";                           \
    }

MachineOptions debugging() {
    MachineOptions o;
    o.debug = true;
    return o;
}

// The waits as the machine published them, and what an observer may ask of it meanwhile.
struct WaitLog : Observer {
    Machine* machine = nullptr;
    bool stop_at_each_wait = false;
    std::vector<Wait> ended;
    int begun = 0;
    void wait_begin(Cycles, unsigned) override {
        ++begun;
        if (stop_at_each_wait) {
            machine->request_stop();
        }
    }
    void wait_end(const Wait& w) override { ended.push_back(w); }
};

void expect_same_waits(const std::vector<Wait>& got, const std::vector<Wait>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << "wait " << i;
        EXPECT_EQ(got[i].ticks, want[i].ticks) << "wait " << i;
        EXPECT_EQ(got[i].instructions, want[i].instructions) << "wait " << i;
    }
}

struct Plain {
    std::vector<Wait> waits;
    std::uint64_t instructions = 0;
    Cycles cycles = 0;
};

Plain plain_run(const Image& image, double seconds) {
    Machine m(image);
    WaitLog w;
    m.observe(&w);
    m.run(femtos(seconds));
    return {w.ended, m.instructions(), m.cycles()};
}

constexpr std::uint32_t wait_loop_load = 0xA0; // wait.s: the poll loop's ldr r6, [r0, #8]

} // namespace

TEST(Debugging, SteppingCountsEachInstructionOnceAlsoThroughItBlocks) {
    REQUIRE_FIRMWARE();
    const Image image = load_image(firmware_image());
    const Plain plain = plain_run(image, 0.35);
    Machine m(image, debugging());
    WaitLog w;
    m.observe(&w);
    // From the reset vector through the start-up, the constructors and main's first float
    // arithmetic (the soft-float helpers are full of IT blocks) into the first poll loop.
    int it_blocks = 0;
    while (w.begun == 0) {
        const std::uint64_t before = m.instructions();
        ASSERT_EQ(m.step(), Stop::step) << "at PC " << hex(m.registers()[15]);
        ASSERT_GE(m.instructions(), before + 1);
        // Unicorn runs an IT block as one instruction: a step over one takes all of it.
        it_blocks += m.instructions() > before + 1 ? 1 : 0;
    }
    EXPECT_GT(it_blocks, 10);
    EXPECT_EQ(m.run(femtos(0.35)), Stop::bound);
    EXPECT_EQ(m.instructions(), plain.instructions);
    EXPECT_EQ(m.cycles(), plain.cycles);
    expect_same_waits(w.ended, plain.waits);
}

TEST(Debugging, AStopBetweenTwoBlocksGoesOnFromTheSecond) {
    REQUIRE_FIRMWARE();
    // An observer's stop comes as the next translated block is entered, before it runs. The
    // core must go on from that block, not from the branch that led into it, which Unicorn's
    // PC still shows there.
    const Image image = load_image(firmware_image());
    std::vector<std::uint32_t> stop_pcs[2];
    std::uint64_t instructions[2] = {};
    for (const bool debug : {false, true}) {
        MachineOptions options;
        options.debug = debug;
        Machine m(image, options);
        WaitLog w;
        w.machine = &m;
        w.stop_at_each_wait = true;
        m.observe(&w);
        while (m.run(femtos(0.35)) == Stop::requested) {
            stop_pcs[debug].push_back(m.registers()[15]);
        }
        EXPECT_EQ(m.stop(), Stop::bound);
        instructions[debug] = m.instructions();
    }
    EXPECT_EQ(stop_pcs[1], stop_pcs[0]);
    ASSERT_EQ(stop_pcs[0].size(), 4u);
    EXPECT_EQ(instructions[1], instructions[0]);
    EXPECT_EQ(instructions[0], plain_run(image, 0.35).instructions);
}

// A debugger's stop in a poll loop comes at every pass, one per tick of the waits' 1000, and
// the run is the one without it, nothing skipped: a breakpoint on the loop's load stops there;
// a write watchpoint on [sp], where wait-store.s stores every counter value it reads, stops
// before the store (GDB, on an ARM core, then steps over it itself), and a step makes it.
TEST(Debugging, AStopInAPollLoopComesAtEveryPassAndTheRunGoesOnAsWithout) {
    struct Row {
        const char* image;
        Stop stop;
        std::uint32_t pc; // of every stop
    };
    const Row rows[] = {
        {"wait", Stop::breakpoint, wait_loop_load},
        {"wait-store", Stop::watchpoint, wait_loop_load + 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        const Image image = emu_test::load_with_checksum(emu_test::image_path(row.image));
        const Plain plain = plain_run(image, 1);
        Machine m(image, debugging());
        WaitLog w;
        m.observe(&w);
        m.add_breakpoint(wait_loop_load);
        std::uint32_t sp = 0;
        if (row.stop == Stop::watchpoint) {
            ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
            m.remove_breakpoint(wait_loop_load);
            sp = m.registers()[13];
            ASSERT_EQ(m.add_watchpoint(sp, 4, Watch::write), "");
        }
        std::vector<int> hits(1);
        int all = 0;
        Stop why;
        while ((why = m.run(femtos(1))) == row.stop) {
            ASSERT_EQ(m.registers()[15], row.pc);
            hits.resize(w.ended.size() + 1);
            ++hits.back();
            if (row.stop != Stop::watchpoint) {
                continue;
            }
            ASSERT_EQ(m.watch_hit()->address, sp);
            if (++all == 2) {
                std::vector<std::uint8_t> before, after;
                ASSERT_TRUE(m.read_memory(sp, 4, before));
                ASSERT_EQ(m.step(), Stop::step);
                ASSERT_TRUE(m.read_memory(sp, 4, after));
                EXPECT_NE(before, after) << "the step made the store";
            }
        }
        EXPECT_EQ(why, Stop::halted);
        EXPECT_EQ(hits, (std::vector<int>{1000, 1000, 1000}));
        EXPECT_EQ(m.skipped_polls(), 0u);
        EXPECT_EQ(m.instructions(), plain.instructions);
        expect_same_waits(w.ended, plain.waits);
    }
}

TEST(Debugging, ABreakpointSetAfterTheLoopWasProvenIsStillHit) {
    // The machine proves a poll loop at its 8th read and skips to its exit at the 9th. A run
    // that stops in between (at a bound here; under GDB, a Ctrl-C) and then has a breakpoint
    // put in the loop must stop at the next pass rather than skip to the exit.
    const Image image = emu_test::load_with_checksum(emu_test::image_path("wait"));
    Femtos ninth_read = 0;
    {
        Machine m(image, debugging());
        m.add_breakpoint(wait_loop_load);
        for (int pass = 1; pass <= 8; ++pass) { // read 1 is the one before the loop
            ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
        }
        ninth_read = m.clock().fs(m.cycles());
    }
    Machine m(image, debugging());
    WaitLog w;
    m.observe(&w);
    ASSERT_EQ(m.run(ninth_read), Stop::bound);
    ASSERT_EQ(m.registers()[15], wait_loop_load);
    const double before = m.seconds();
    m.add_breakpoint(wait_loop_load);
    ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
    EXPECT_TRUE(w.ended.empty()) << "the loop was skipped to its exit";
    EXPECT_NEAR(m.seconds() - before, 1e-6, 1e-8) << "one pass: one tick of 1 us";
}

TEST(Debugging, CodeWrittenByTheDebuggerIsCountedAsItIsNow) {
    // In wait.s's poll loop (ldr, subs, cmp, bcc: four instructions a pass), subs and cmp
    // become one cmp.w of the same size: the loop's block keeps its size, a pass is now
    // three instructions, and the count follows.
    const Image image = emu_test::load_with_checksum(emu_test::image_path("wait"));
    Machine m(image, debugging());
    m.add_breakpoint(wait_loop_load);
    for (int pass = 0; pass < 20; ++pass) {
        ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
    }
    std::uint64_t before = m.instructions();
    ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
    EXPECT_EQ(m.instructions() - before, 4u);
    ASSERT_TRUE(m.write_memory(wait_loop_load + 2, {0xB6, 0xEB, 0x07, 0x0F})); // cmp.w r6, r7
    for (int pass = 0; pass < 3; ++pass) {
        before = m.instructions();
        ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
        EXPECT_EQ(m.instructions() - before, 3u) << pass;
    }
}

TEST(Debugging, AnItBlockIsOneStepAndABreakpointInItStopsAfterIt) {
    // it.s: itte at 0x104 makes 0x106 to 0x10A conditional; 0x10C follows the block.
    const Image image = emu_test::load_with_checksum(emu_test::image_path("it"));
    Machine plain(image);
    ASSERT_EQ(plain.run(femtos(1)), Stop::halted);
    Machine m(image, debugging());
    m.add_breakpoint(0x104);
    ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
    ASSERT_EQ(m.registers()[15], 0x104u);
    std::uint64_t before = m.instructions();
    ASSERT_EQ(m.step(), Stop::step);
    EXPECT_EQ(m.registers()[15], 0x10Cu);
    EXPECT_EQ(m.instructions() - before, 4u);
    m.remove_breakpoint(0x104);
    m.add_breakpoint(0x108);
    const std::uint32_t r3 = m.registers()[3];
    before = m.instructions();
    ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
    EXPECT_EQ(m.registers()[15], 0x10Cu) << "after the block";
    EXPECT_EQ(m.registers()[3], r3 + 2) << "0x108 ran";
    EXPECT_EQ(m.instructions() - before, 7u) << "bne, then a pass up to the block's end";
    m.remove_breakpoint(0x108);
    EXPECT_EQ(m.run(femtos(1)), Stop::halted);
    EXPECT_EQ(m.instructions(), plain.instructions());
}

TEST(Debugging, AnInstructionTheCoreLacksStopsTheRunAfterAStepOrABreakpointOnIt) {
    // isa-smlad: smlad at 0x100, the third instruction of the block from 0xFC.
    const Image image = emu_test::load_with_checksum(emu_test::image_path("isa-smlad"));
    // The core takes it: HardFault, whose vector (0) has no Thumb bit, so the handler's first
    // instruction locks the core up.
    Machine plain(image);
    ASSERT_EQ(plain.run(femtos(1)), Stop::lockup);
    {
        Machine m(image, debugging());
        while (m.registers()[15] != 0x100) {
            ASSERT_EQ(m.step(), Stop::step) << "at PC " << hex(m.registers()[15]);
        }
        EXPECT_FALSE(m.fault()) << "stepped onto it, not past it";
        Stop s = m.step();
        if (s == Stop::step) {
            EXPECT_EQ(hex(m.registers()[15]), hex(0)) << "a step into the handler";
            s = m.step();
        }
        EXPECT_EQ(s, Stop::lockup);
        ASSERT_TRUE(m.fault());
        EXPECT_EQ(m.fault()->report(), plain.fault()->report());
        EXPECT_EQ(m.instructions(), plain.instructions());
    }
    {
        Machine m(image, debugging());
        m.add_breakpoint(0x100);
        ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
        EXPECT_EQ(m.registers()[15], 0x100u);
        EXPECT_EQ(m.run(femtos(1)), Stop::lockup);
        EXPECT_EQ(m.fault()->report(), plain.fault()->report());
        EXPECT_EQ(m.instructions(), plain.instructions());
    }
    {
        // The debugger writes a mla over it (the same size): the core has that, and runs on.
        Machine m(image, debugging());
        m.add_breakpoint(0x100);
        ASSERT_EQ(m.run(femtos(1)), Stop::breakpoint);
        ASSERT_TRUE(m.write_memory(0x100, {0x01, 0xFB, 0x02, 0x53})); // mla r3, r1, r2, r5
        m.remove_breakpoint(0x100);
        EXPECT_EQ(m.run(femtos(1)), Stop::halted);
        EXPECT_EQ(m.registers()[3], 0xFFFF'FFF9u * 2 + 2) << "-7 * 2 + 2";
    }
}
