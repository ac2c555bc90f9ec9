// The fast paths against the passes run one by one, on small hand-written images: the same
// waits, counts and times, loop shape by loop shape.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chip/machine.h"
#include "support/support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;

using emu_test::run_image;

TEST(Machine, FastPathsGiveExactlyWhatThePassesOneByOneGive) {
    struct Case {
        const char* image;
        // False only for wait-store, which must then show neither served nor skipped polls.
        bool pure; // whether the poll loop qualifies
    };
    const Case cases[] = {
        {"wait", true}, {"wait-wrap", true}, {"wait-no-pll", true}, {"wait-store", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        std::vector<emu_test::Outcome> runs;
        // Path 0 turns both options off, path 1 sets fast_poll alone and path 2 sets both. Run 0
        // is therefore the reference the other two are held to.
        for (const int path : {0, 1, 2}) { // one by one, served reads, fast-forward
            MachineOptions options;
            options.fast_poll = path != 0;
            options.fast_forward = path == 2;
            runs.push_back(run_image(k.image, 1, options));
            EXPECT_EQ(runs.back().stop, Stop::halted);
        }
        // Equality with `pure` checks both directions: a loop that qualifies must use the
        // shortcut, and one that does not must never take it. Without this the comparisons below
        // could pass with the fast paths idle.
        EXPECT_EQ(runs[1].fast_polls > 0, k.pure);
        EXPECT_EQ(runs[2].skipped_polls > 0, k.pure);
        EXPECT_EQ(runs[2].fast_polls, 0u) << "a loop that can be worked out is not served";
        // Starts at 1 because run 0 is what the others are compared with.
        for (std::size_t p = 1; p < runs.size(); ++p) {
            EXPECT_EQ(runs[p].cycles, runs[0].cycles) << p;
            EXPECT_EQ(runs[p].instructions, runs[0].instructions) << p;
            ASSERT_EQ(runs[p].log.waits.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(runs[p].log.waits[i].start, runs[0].log.waits[i].start) << p;
                EXPECT_EQ(runs[p].log.waits[i].ticks, runs[0].log.waits[i].ticks) << p;
                // Passes that were skipped still have to be counted as instructions of their wait,
                // as if the core had run them.
                EXPECT_EQ(runs[p].log.waits[i].instructions, runs[0].log.waits[i].instructions)
                    << p;
            }
        }
    }
}

// Poll loops of many shapes (images/loops.s), each run pass by pass, with its reads served
// by the block hook, and fast-forwarded: everything the machine publishes and counts is the
// same. `expect` says which shortcut a loop of that shape takes.
TEST(Machine, PollLoopShapesComeOutTheSameSkippedAsPassByPass) {
    // The values describe the fast-forward run only. `any` leaves the shortcut open and still
    // requires equal results.
    enum Expect { skipped, served, per_pass, any };
    struct Case {
        // The fields from `shape` to `two` select the image, since its name is built from them.
        // `expect` and `what` serve only the checks and the trace.
        int shape, timer, fast, pr;
        // Kept as text because it goes into the image name exactly as spelt, hexadecimal included.
        const char* start;
        int ticks, two;
        Expect expect;
        const char* what;
    };
    // The starts near a boundary are chosen with the ticks. 0xFFFFFF00 + 1000 wraps to 0x2E8: now
    // - start still counts up from 0, but now < deadline is already false at the start, so there
    // may be nothing to skip. Likewise 0x7FFFFF00 + 1000 is 0x800002E8, which is negative when
    // signed. Those two deadline cases are therefore `any`.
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
        // The first case gives "loop-1-t3-f0-pr23-s0-n1000-two0". The name has to match an
        // existing image, so a new row here needs an image with the same parameters.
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
        // Ending on the bound is allowed because some loops never leave, such as shape 11. A fault
        // is not, and its report is printed if there is one.
        ASSERT_TRUE(ff.stop == Stop::halted || ff.stop == Stop::bound)
            << (ff.fault ? ff.fault->report() : "");
        switch (k.expect) {
        case skipped:
            // Equal results alone would not show that the shortcut was taken, so the counters are
            // checked as well.
            EXPECT_GT(ff.skipped_polls, 0u);
            break;
        case served:
            // Served means the loop qualifies for quick reads but its exit is not worked out, so
            // no pass may be skipped even with fast_forward on.
            EXPECT_EQ(ff.skipped_polls, 0u);
            EXPECT_GT(ff.fast_polls, 0u);
            break;
        case per_pass:
            // A zero sum means that neither shortcut was used.
            EXPECT_EQ(ff.skipped_polls + ff.fast_polls, 0u);
            break;
        case any:
            break;
        }
        // Here the fast-forward run is the one held against the other two, so a mismatch shows
        // which of them it departs from.
        for (std::size_t p = 0; p < 2; ++p) {
            SCOPED_TRACE(p == 0 ? "against pass by pass" : "against served reads");
            EXPECT_EQ(ff.stop, runs[p].stop);
            // For a run that ends on the bound, this requires skipping to stop at the same cycle
            // as running each pass.
            EXPECT_EQ(ff.cycles, runs[p].cycles);
            EXPECT_EQ(ff.instructions, runs[p].instructions);
            // The count is compared with the other run and not with a fixed number, since a loop
            // that never leaves need not complete its waits. Stopping here on a mismatch keeps the
            // indexing below in range.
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
