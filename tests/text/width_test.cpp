// How the three programs' lines meet a terminal and a pipe. A report (the emulator's and the
// simulated board's summaries, the checker's report) is folded at a word to the terminal it
// is shown on, and used to its width; piped, it is not folded at all, and the terminal's
// lines joined again are the pipe's. Its verdict, the last line, is whole on both. A message
// or a refusal on standard error is one line, `program: what: why`, on a terminal as in a
// pipe, over runs that end in every way (a cycle followed, a departure, a halt with UART0's
// line, a fault, images refused, usage errors, a trace that fails its check).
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
// The simulated board with the application's test pattern cut to 8 steps, where the edit
// still applies to src/main.cpp (tests/system builds it).
const std::string edited_sim = std::string(HALCYRA_SIM_DIR) + "/halcyra-sim-pattern-8";
const std::string fixture(const std::string& name) {
    return firmware + "/fixtures/" + name;
}

using halcyra::test::lines;

std::string last_line(const std::string& text) {
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all.back();
}

// The widest line but the last, the verdict.
std::size_t widest_but_verdict(const std::string& text) {
    const std::vector<std::string> all = lines(text);
    std::size_t widest = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        widest = std::max(widest, text::columns(all[i]));
    }
    return widest;
}

// The lines of a report shown `width` wide that are wider than it, though they could have
// been folded (they hold a space before the edge); the verdict, the last line, is never
// folded.
std::string folded_too_wide(const std::string& text, std::size_t width) {
    std::string found;
    const std::vector<std::string> all = lines(text);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const std::string& line = all[i];
        if (text::columns(line) <= width) {
            continue;
        }
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        const std::size_t space = line.find(' ', indent);
        if (space != std::string::npos && space < width) {
            found += std::to_string(text::columns(line)) + ": " + line + "\n";
        }
    }
    return found;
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

struct Traces {
    std::string sim, emu, edited, bad;
};
const Traces& traces() {
    static const Traces t = [] {
        Traces r{test::temp_path("sim.trace"), test::temp_path("emu.trace"),
                 test::temp_path("edited.trace"), test::temp_path("bad.trace")};
        test::run({HALCYRA_SIM, "--quiet", "--cycles", "2", "--trace", r.sim});
        test::run({HALCYRA_EMU, image, "--quiet", "--cycles", "2", "--trace", r.emu});
        test::run({HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--quiet", "--cycles", "2",
                   "--trace", r.edited});
        std::ofstream(r.bad) << "# halcyra-trace 1\n# time_us event pin value duty\nnonsense\n";
        return r;
    }();
    return t;
}

// Each report, piped and on terminals 50 and 120 columns wide.
TEST(OutputWidth, AReportFoldsToItsTerminalAndNotInAPipe) {
    const std::string vcd = test::temp_path("width.vcd");
    ASSERT_EQ(test::run({HALCYRA_EMU, image, "--cycles", "2", "--vcd", vcd, "-q"}).exit_code, 0);
    std::vector<std::vector<std::string>> reports = {
        {HALCYRA_EMU, image},
        {HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--check"}, // a departure, said last
        {HALCYRA_EMU, fixture("bad-pin.elf"), "--expect-uart", "pinmap not found"},
        {HALCYRA_EMU, fixture("timer-wrap.elf"), "--cycles", "1"},
        {HALCYRA_EMU, fixture("crp1.elf"), "--allow-crp", "--duration", "0.5"},
        {HALCYRA_CHECK, traces().edited, "--reference", traces().sim}, // its problems, then why
        {HALCYRA_CHECK, "--capture", vcd},
    };
    if (std::filesystem::exists(edited_sim)) {
        reports.push_back({edited_sim, "--cycles", "1", "--check"});
    }
    for (const std::vector<std::string>& argv : reports) {
        const std::string what = testing::PrintToString(argv);
        const test::Run piped = test::run(argv);
        ASSERT_FALSE(piped.out.empty()) << what << piped.err;
        // Lines wider than any rule of a fixed width would let through, not folded.
        EXPECT_GT(widest_but_verdict(piped.out), 60u) << what << piped.out;
        for (const std::size_t width : {50u, 120u}) {
            SCOPED_TRACE(what + " on a terminal of " + std::to_string(width) + " columns");
            const test::Run shown = test::run_on_terminal(argv, static_cast<int>(width));
            EXPECT_EQ(shown.exit_code, piped.exit_code) << shown.err;
            EXPECT_EQ(folded_too_wide(shown.out, width), "");
            EXPECT_EQ(test::unwrapped(shown.out, width), piped.out);
            EXPECT_EQ(last_line(shown.out), last_line(piped.out)) << "the verdict, whole";
            if (width == 120) {
                // The width is used: the 50-column report has lines more, and a line wider
                // than 80 columns stays so.
                const test::Run narrow = test::run_on_terminal(argv, 50);
                EXPECT_LT(lines(shown.out).size(), lines(narrow.out).size());
                EXPECT_GT(widest_but_verdict(shown.out), 80u);
            }
        }
    }
    std::remove(vcd.c_str());
}

// What each message says, piped and on a terminal 40 columns wide: the same line, whole.
TEST(OutputWidth, AMessageIsOneLineOnATerminalAsInAPipe) {
    struct Case {
        std::vector<std::string> argv;
        int status; // the run is the one meant
    };
    const std::string vcd = test::temp_path("width.vcd");
    const std::string missing =
        test::temp_path("a/folder/that/is/not/there/with/a/long/name/for/a/file.elf");
    const std::vector<Case> cases = {
        {{HALCYRA_EMU, fixture("edited-pattern-8.elf"), "--check", "--quiet"}, 1}, // said why
        {{HALCYRA_EMU, fixture("bad-pin.elf")}, 21}, // UART0's line, then the halt
        {{HALCYRA_EMU, fault_image()}, 22},          // a fault taken, and a lockup in its handler
        {{HALCYRA_EMU, fixture("fault-overflow.elf")}, 21}, // the handler's report, the halt
        {{HALCYRA_EMU, fixture("crp1.elf")}, 16},           // refused as it is loaded
        {{HALCYRA_EMU, fixture("crp1.elf"), "--gdb", "0"}, 2},
        {{HALCYRA_EMU, fixture("bad-checksum.bin")}, 15},
        {{HALCYRA_EMU, missing}, 10},
        {{HALCYRA_EMU, image, "--cycles", "2", "--max-duration", "1", "-q"}, 3}, // giving up
        {{HALCYRA_EMU, fixture("bad-pin.elf"), "--expect-uart", "pinmap", "--duration", "0.001",
          "--quiet"},
         4},
        {{HALCYRA_EMU, image, "--duration", "1e7", "--vcd", vcd}, 2}, // usage errors
        {{HALCYRA_EMU, image, "--vcd", vcd, "--vcd-timescale", "1 millisecond"}, 2},
        {{HALCYRA_EMU, image, "--cycles", "a-count-that-is-no-number-at-all"}, 2},
        {{HALCYRA_EMU, image, "--gdb", "not-a-host-and-port-for-a-debugger"}, 2},
        {{HALCYRA_EMU, image, "--trace", missing}, 30},
        {{HALCYRA_SIM, "--duration", "nan"}, 2},
        {{HALCYRA_SIM, "--frobnicate-the-board-in-a-way-no-option-does"}, 2},
        {{HALCYRA_SIM, "--trace", missing}, 2},
        {{HALCYRA_CHECK, traces().bad}, 2},
        {{HALCYRA_CHECK, missing}, 2},
        {{HALCYRA_CHECK, traces().sim, "--tolerance", "2"}, 2},
        {{HALCYRA_CHECK, traces().sim, "--an-option-the-checker-has-never-had"}, 2},
        {{HALCYRA_CHECK, "--capture", missing}, 2},
    };
    for (const Case& k : cases) {
        const std::string what = testing::PrintToString(k.argv);
        const test::Run piped = test::run(k.argv);
        EXPECT_EQ(piped.exit_code, k.status) << what << "\n" << piped.out << piped.err;
        std::vector<std::string> messages;
        for (std::string line : lines(piped.err)) {
            if (line.ends_with('\r')) {
                line.pop_back(); // UART0's line ends
            }
            if (std::string("pinmap not found for peripheral").rfind(line, 0) == 0 ||
                halcyra::test::begins(line, "unhandled exception: ")) {
                continue; // the image's own line on UART0, or as much of it as was sent
            }
            const std::string program = std::filesystem::path(k.argv[0]).filename().string();
            EXPECT_TRUE(halcyra::test::begins(line, program + ": "))
                << what << ": a line on standard error that is no message of its own: " << line;
            messages.push_back(line);
        }
        EXPECT_FALSE(messages.empty()) << what << " said nothing on standard error";
        // On a terminal, standard error too: each message is the pipe's line, whole.
        const test::Run shown = test::run_on_terminal(k.argv, 40, true);
        for (const std::string& m : messages) {
            EXPECT_TRUE(halcyra::test::says(shown.out, m + "\n"))
                << what << " on a 40-column terminal does not say, whole:\n"
                << m << "\nit shows:\n"
                << shown.out;
        }
    }
    std::remove(vcd.c_str());
}

} // namespace
