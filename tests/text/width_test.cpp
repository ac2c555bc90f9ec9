// Every line the three programs print by default, on standard output and standard error,
// fits text::line_width (60) columns: their summaries, verdicts and messages, over runs that
// end in every way (a cycle followed, a departure, a halt with UART0's line, a fault, images
// refused, usage errors, a trace that fails its check). The live view and --help are not
// default output, and are not run here.
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "halcyra/text.h"

namespace {

using namespace halcyra;

const std::string firmware = HALCYRA_FIRMWARE_DIR;
const std::string image = firmware + "/halcyra.elf";
const std::string fixture(const std::string& name) {
    return firmware + "/fixtures/" + name;
}

struct Case {
    std::vector<std::string> argv;
    int status; // what it exits with: the run is the one meant
};

// The lines of `text` wider than the width, each with its width.
std::string too_wide(const std::string& text) {
    std::string found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (text::columns(line) > text::line_width) {
            found += std::to_string(text::columns(line)) + ": " + line + "\n";
        }
    }
    return found;
}

void check_all(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        const test::Run r = test::run(k.argv);
        const std::string what = testing::PrintToString(k.argv);
        EXPECT_EQ(r.exit_code, k.status) << what << "\n" << r.out << r.err;
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << what << " printed nothing to check";
        EXPECT_EQ(too_wide(r.out), "") << what << ", standard output";
        EXPECT_EQ(too_wide(r.err), "") << what << ", standard error";
    }
}

// A raw image that runs straight into an undefined instruction: the vector table's SP and
// reset vector, its checksum in word 7, and UDF at 0x100.
std::string fault_image() {
    std::vector<std::uint8_t> bytes(0x104, 0);
    const std::uint32_t words[7] = {0x1000'8000, 0x101, 0, 0, 0, 0, 0};
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        sum += words[i];
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
        }
    }
    for (std::size_t b = 0; b < 4; ++b) {
        bytes[28 + b] = static_cast<std::uint8_t>((0u - sum) >> (8 * b));
    }
    bytes[0x100] = 0x00; // UDF #0: 0xDE00
    bytes[0x101] = 0xDE;
    const std::string path = test::temp_path("udf.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(OutputWidth, EveryLineOfTheEmulatorFits) {
    const std::string vcd = test::temp_path("width.vcd");
    check_all({
        {{HALCYRA_EMU, image}, 0},
        {{HALCYRA_EMU, image, "--max-steps", "3", "--vcd", vcd, "--gtkw", vcd + ".gtkw"}, 0},
        {{HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--check"}, 1},            // a departure
        {{HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--check", "--quiet"}, 1}, // said why
        {{HALCYRA_EMU, fixture("edited-sweep-200ms.elf"), "--cycles", "1"}, 0},
        {{HALCYRA_EMU, fixture("wrong-clock.elf"), "--duration", "3"}, 0},
        {{HALCYRA_EMU, fixture("timer-wrap.elf"), "--cycles", "1"}, 0},
        {{HALCYRA_EMU, fixture("bad-pin.elf")}, 21}, // UART0's line, then the halt
        {{HALCYRA_EMU, fault_image()}, 22},          // a fault taken, and a lockup in its handler
        {{HALCYRA_EMU, fixture("fault-overflow.elf")}, 21}, // the handler's report, the halt
        {{HALCYRA_EMU, fixture("crp1.elf")}, 16},           // refused as it is loaded
        {{HALCYRA_EMU, fixture("crp1.elf"), "--allow-crp", "--duration", "0.5"}, 0},
        {{HALCYRA_EMU, fixture("crp1.elf"), "--gdb", "0"}, 2},
        {{HALCYRA_EMU, fixture("bad-checksum.bin")}, 15},
        {{HALCYRA_EMU, test::temp_path("a-file-that-is-not-there-with-a-long-name.elf")}, 10},
        {{HALCYRA_EMU, image, "--cycles", "2", "--max-duration", "1"}, 3}, // giving up
        {{HALCYRA_EMU, fixture("bad-pin.elf"), "--expect-uart", "pinmap", "--duration", "0.001",
          "--quiet"},
         4},
        {{HALCYRA_EMU, fixture("bad-pin.elf"), "--fail-uart", "not found for peripheral"}, 1},
        {{HALCYRA_EMU, image, "--duration", "1e7", "--vcd", vcd}, 2}, // usage errors
        {{HALCYRA_EMU, image, "--vcd", vcd, "--vcd-timescale", "1 millisecond"}, 2},
        {{HALCYRA_EMU, image, "--cycles", "a-count-that-is-no-number-at-all"}, 2},
        {{HALCYRA_EMU, image, "--gdb", "not-a-host-and-port-for-a-debugger"}, 2},
    });
}

TEST(OutputWidth, EveryLineOfTheSimulatedBoardFits) {
    std::vector<Case> cases = {
        {{HALCYRA_SIM}, 0},
        {{HALCYRA_SIM, "--cycles", "2"}, 0},
        {{HALCYRA_SIM, "--duration", "nan"}, 2},
        {{HALCYRA_SIM, "--speed", "-1"}, 2},
        {{HALCYRA_SIM, "--frobnicate-the-board-in-a-way-no-option-does"}, 2},
        {{HALCYRA_SIM, "--trace", test::temp_path("a/folder/that/is/not/there/sim.trace")}, 2},
    };
    // The edited applications on the simulated board, when the edit still applies to
    // src/main.cpp: a departure, said in the summary and, quiet, on standard error.
    const std::string edited = std::string(HALCYRA_SIM_DIR) + "/halcyra-sim-pattern-8";
    if (std::filesystem::exists(edited)) {
        cases.push_back({{edited, "--check"}, 1});
        cases.push_back({{edited, "--check", "--quiet"}, 1});
    }
    check_all(cases);
}

TEST(OutputWidth, EveryLineOfTheCheckerFits) {
    const std::string sim_trace = test::temp_path("sim.trace");
    const std::string emu_trace = test::temp_path("emu.trace");
    const std::string edited_trace = test::temp_path("edited.trace");
    const std::string bad_trace = test::temp_path("bad.trace");
    ASSERT_EQ(test::run({HALCYRA_SIM, "--quiet", "--cycles", "2", "--trace", sim_trace}).exit_code,
              0);
    ASSERT_EQ(
        test::run({HALCYRA_EMU, image, "--quiet", "--cycles", "2", "--trace", emu_trace}).exit_code,
        0);
    ASSERT_EQ(test::run({HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--quiet", "--cycles", "2",
                         "--trace", edited_trace})
                  .exit_code,
              0);
    std::ofstream(bad_trace) << "# halcyra-trace 1\n# time_us event pin value duty\nnonsense\n";
    check_all({
        {{HALCYRA_CHECK, sim_trace}, 0},
        {{HALCYRA_CHECK, emu_trace, "--reference", sim_trace}, 0},
        {{HALCYRA_CHECK, edited_trace}, 1}, // its problems, a line each
        {{HALCYRA_CHECK, edited_trace, "--reference", sim_trace}, 1},
        {{HALCYRA_CHECK, bad_trace}, 2},
        {{HALCYRA_CHECK, test::temp_path("no-such-trace-anywhere-at-all.trace")}, 2},
        {{HALCYRA_CHECK, sim_trace, "--tolerance", "2"}, 2},
        {{HALCYRA_CHECK, sim_trace, "--an-option-the-checker-has-never-had"}, 2},
    });
}

} // namespace
