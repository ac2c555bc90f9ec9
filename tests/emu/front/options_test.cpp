// The command line's bound, end to end: --duration's text to the femtosecond, and the run it
// bounds ending at the last core cycle at or before it, counted in cycles.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "front/options.h"
#include "output.h"
#include "support/support.h"

using namespace halcyra::emu;

namespace {

// The options halcyra-emu makes of these arguments (a usage error fails the test).
front::Options parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "halcyra-emu");
    args.emplace_back("image.elf");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    auto result = front::parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(std::holds_alternative<front::Options>(result));
    return std::holds_alternative<front::Options>(result) ? std::get<front::Options>(result)
                                                          : front::Options{};
}

constexpr Femtos fs_per_s = fs_per_second;

} // namespace

TEST(Options, DurationTextIsReadToTheFemtosecond) {
    struct Case {
        const char* text;
        Femtos fs;
    };
    const Case cases[] = {
        {"0.0012345", Femtos{1'234'500'000'000}},
        {"1.000009", Femtos{1'000'009'000'000'000}},
        {"5e-7", Femtos{500'000'000}},
        {"1e-7", Femtos{100'000'000}},
        {"2", 2 * fs_per_s},
        {"2.", 2 * fs_per_s},
        {".5", fs_per_s / 2},
        {"0.000000000000001", 1},
        {"1.0000000000000000000", fs_per_s}, // zeros past the femtosecond cost nothing
        {"1E+2", 100 * fs_per_s},
        {"315360000", Femtos{315'360'000} * fs_per_s},
        {"007.25", Femtos{7'250'000'000'000'000}},
    };
    for (const Case& k : cases) {
        const front::ExactSeconds got = front::exact_seconds(k.text);
        EXPECT_EQ(got.problem, "") << k.text;
        EXPECT_TRUE(got.fs == k.fs) << k.text << ": " << static_cast<double>(got.fs.value_or(0));
    }
    struct Bad {
        const char* text;
        const char* problem;
    };
    const Bad bad[] = {
        {"1e-16", "--duration 1e-16: more digits than femtoseconds hold (15 decimals at most)"},
        {"0.0000000000000015", "more digits than femtoseconds hold"},
        {"0x1p-3", "--duration takes decimal seconds (such as 0.5, 2 or 5e-7), not '0x1p-3'"},
        {"1e", "takes decimal seconds"},
        {"e5", "takes decimal seconds"},
        {".", "takes decimal seconds"},
        {"1.5s", "takes decimal seconds"},
    };
    for (const Bad& k : bad) {
        const front::ExactSeconds got = front::exact_seconds(k.text);
        EXPECT_FALSE(got.fs) << k.text;
        EXPECT_TRUE(halcyra::test::says(got.problem, k.problem)) << k.text << ": " << got.problem;
    }
}

// On the 4 MHz internal RC a core cycle is 0.25 us. A loop that never leaves, so that only
// the bound ends the run: it ends on the last cycle that ends at or before the bound.
TEST(Options, ARunEndsAtTheLastCoreCycleAtOrBeforeItsBound) {
    struct Case {
        const char* duration;
        Cycles cycles;
    };
    const Case cases[] = {
        {"1e-7", 0},
        {"2.5e-7", 1},
        {"5e-7", 2},
        {"7.4e-7", 2},
        {"0.0012345", 4938},
        {"0.00123475", 4939},
        {"1.000009", 4'000'036},
        {"1.00000924", 4'000'036},
    };
    const Image image =
        emu_test::load_with_checksum(emu_test::image_path("loop-11-t3-f0-pr23-s0-n1000-two0"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.duration);
        const front::Options o = parsed({"--duration", k.duration});
        Machine m(image);
        EXPECT_EQ(m.run(front::run_bound(o)), Stop::bound);
        EXPECT_EQ(m.cycles(), k.cycles);
        EXPECT_LE(m.clock().fs(m.cycles()), *o.duration_fs) << "never past the bound";
    }
}
