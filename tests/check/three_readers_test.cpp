// One verdict, three readers: halcyra-emu --check on a run, halcyra-check on its trace and
// halcyra-check --capture on its waveform (and on a 4 MHz capture of it, as an analyser with a
// sample of jitter takes it) name the same first departing step with the same reason, for the
// shipped application and every edit of it (cmake/edited.cmake). A failed check states its
// reason in its last line.
#include "analyser.h"
#include "emulated.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace halcyra;

struct Application {
    const char* name; // "shipped", or the edit's
    // The verdict all three give: how the follower words it.
    std::string verdict;
};

const std::vector<Application>& applications() {
    static const std::vector<Application> table = {
        {"shipped", "follows the halcyra cycle"},
        {"pattern-8",
         "departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): the LED "
         "shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has red 0.00000, green "
         "0.00000, blue 0.00000"},
        {"sweep-200ms",
         "departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): a wait of "
         "200000.000 us where the cycle has 100000.000 us"},
        {"red-duty-999999", "follows the halcyra cycle"},
        {"red-duty-999998",
         "departs from the halcyra cycle at step 64 (cycle 1, test-pattern step i = 1): the LED "
         "shows red 0.999998, green 0.000000, blue 0.000000 where the cycle has red 1.000000, "
         "green 0.000000, blue 0.000000"},
        // the capture's swapped wiring follows the sweep, but not the test pattern: no wiring
        // is blamed
        {"green-blue-swapped",
         "departs from the halcyra cycle at step 1 (cycle 1, sweep step k = 1): the LED shows "
         "red 0.99750, green 0.29448, blue 0.20802 where the cycle has red 0.99750, green "
         "0.20802, blue 0.29448"},
        {"blue-offset",
         "departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): the LED shows "
         "red 1.00000, green 0.25000, blue 0.25487 where the cycle has red 1.00000, green "
         "0.25000, blue 0.25000"},
        {"sweep-62",
         "departs from the halcyra cycle at step 62 (cycle 1, sweep step k = 62): the LED shows "
         "red 0.00000, green 0.00000, blue 0.00000 where the cycle has red 0.99827, green "
         "0.28684, blue 0.21488"},
        // the capture's p22-p23 swap follows the test pattern, but not the sweep
        {"pattern-blue-bit-0",
         "departs from the halcyra cycle at step 64 (cycle 1, test-pattern step i = 1): the LED "
         "shows red 0.00000, green 0.00000, blue 1.00000 where the cycle has red 1.00000, green "
         "0.00000, blue 0.00000"},
    };
    return table;
}

std::string image_of(const Application& a) {
    return std::string(a.name) == "shipped" ? test::shipped_image() : test::edited_image(a.name);
}

// A departure's step and the kind of its reason, its figures left out: a capture measures a
// duty to its own resolution, and words it with as many places as tell it from the cycle's.
std::string step_and_reason(const std::string& verdict) {
    for (const char* reason : {"the LED shows ", "a wait of "}) {
        const std::size_t at = verdict.find(reason);
        if (at != std::string::npos) {
            return verdict.substr(0, at + std::string(reason).size());
        }
    }
    return verdict;
}

// Every edit cmake/edited.cmake makes has its row.
TEST(ThreeReaders, TheTableHasEveryEditedApplication) {
    std::istringstream in(test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/cmake/edited.cmake"));
    std::vector<std::string> edits;
    bool in_list = false;
    for (std::string line; std::getline(in, line);) {
        in_list = in_list || line.rfind("set(HALCYRA_EDITS", 0) == 0;
        const std::size_t quote = line.find('"');
        if (in_list && quote != std::string::npos) {
            edits.push_back(line.substr(quote + 1, line.find('|') - quote - 1));
        }
        if (in_list && line.find(')') != std::string::npos && line.back() == ')') {
            break;
        }
    }
    ASSERT_GE(edits.size(), 8u);
    for (const std::string& e : edits) {
        EXPECT_TRUE(std::any_of(applications().begin(), applications().end(),
                                [&e](const Application& a) { return a.name == e; }))
            << e << " has no row";
    }
}

TEST(ThreeReaders, NameTheSameStepWithTheSameReason) {
    std::string skipped;
    for (const Application& a : applications()) {
        SCOPED_TRACE(a.name);
        const std::string image = image_of(a);
        if (access(image.c_str(), R_OK) != 0) {
            skipped += std::string(skipped.empty() ? "" : ", ") + a.name;
            continue;
        }
        const bool follows = a.verdict.rfind("follows", 0) == 0;
        const std::string trace = test::temp_path("three.trace");
        const std::string vcd = test::temp_path("three.vcd");
        const auto emu = test::run(
            {HALCYRA_EMU, image, "--cycles", "2", "--check", "--trace", trace, "--vcd", vcd});
        const auto traced = test::run({HALCYRA_CHECK, trace});
        const auto captured = test::check_capture(vcd);
        test::Analyser analyser;
        analyser.jitter = 1;
        analyser.ringing = true;
        analyser.length_s = 21.5;
        const std::string sr = test::capture(test::Waves::read(vcd), analyser, "three");
        const auto sampled = test::check_capture(sr);
        for (const std::string& f : {trace, vcd, sr}) {
            std::remove(f.c_str());
        }

        EXPECT_EQ(emu.exit_code, follows ? 0 : 1) << emu.err;
        EXPECT_TRUE(halcyra::test::begins(test::last_line(emu.out), "  " + a.verdict)) << emu.out;
        EXPECT_EQ(traced.exit_code, follows ? 0 : 1) << traced.out;
        EXPECT_EQ(test::last_line(traced.out), follows ? "ok" : "FAILED: " + a.verdict)
            << traced.out;
        EXPECT_EQ(captured.exit_code, follows ? 0 : 1) << captured.out << captured.err;
        EXPECT_TRUE(halcyra::test::begins(test::last_line(captured.out),
                                          (follows ? "ok: " : "FAILED: ") + a.verdict))
            << captured.out;
        EXPECT_EQ(sampled.exit_code, follows ? 0 : 1) << sampled.out << sampled.err;
        EXPECT_TRUE(
            halcyra::test::begins(step_and_reason(test::last_line(sampled.out)),
                                  (follows ? "ok: " : "FAILED: ") + step_and_reason(a.verdict)))
            << sampled.out;
        for (const std::string& out : {captured.out, sampled.out}) {
            EXPECT_FALSE(halcyra::test::says(out, "look ")) << "no wiring is blamed:\n" << out;
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped
                     << " not built: src/main.cpp no longer has the text the edit changes "
                        "(cmake/edited.cmake)";
    }
}

// --check also fails on a warning (a core clock above the part's rating): the summary's last
// line says so, with the warning, after the follower's verdict.
TEST(ThreeReaders, TheEmulatorsCheckStatesAWarningItFailsOnInItsLastLine) {
    const std::string elf = std::string(HALCYRA_EMU_TEST_IMAGES) + "/quirk-11.elf"; // 120 MHz
    ASSERT_EQ(access(elf.c_str(), R_OK), 0) << elf << ": the emulator tests' image is not there";
    // As flashed: the raw image, with the boot ROM's checksum in vector word 7.
    const std::string bin = test::temp_path("quirk-11.bin");
    ASSERT_EQ(test::run({HALCYRA_ARM_OBJCOPY, "-O", "binary", elf, bin}).exit_code, 0);
    std::string image = test::read_file(bin);
    ASSERT_GE(image.size(), 32u);
    std::uint32_t sum = 0;
    for (int w = 0; w < 7; ++w) {
        std::uint32_t word = 0;
        std::memcpy(&word, image.data() + 4 * w, 4);
        sum += word;
    }
    const std::uint32_t checksum = 0u - sum;
    std::memcpy(image.data() + 28, &checksum, 4);
    std::ofstream(bin, std::ios::binary) << image;
    const auto r = test::run({HALCYRA_EMU, bin, "--duration", "0.01", "--check"});
    std::remove(bin.c_str());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(test::last_line(r.out), "  --check fails on a warning: core clock 120 MHz, above the "
                                      "100 MHz the LPC1768 is rated for")
        << r.out;
}

} // namespace
