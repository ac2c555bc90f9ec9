// --expect-uart and --fail-uart: a run that ends as soon as UART0 has sent a text, for CI.
// On the bad-pin fixture, whose one line on UART0 is its fatal error before it halts, and on
// a test image that sends three lines with the three kinds of line end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "run.h"

#include "front/exit.h"
#include "support/support.h"

using namespace emu_test;
using halcyra::emu::Exit;

namespace {

int status(Exit e) {
    return static_cast<int>(e);
}

const std::string bad_pin = std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/bad-pin.elf";
const std::string message = "pinmap not found for peripheral";

// The virtual time the summary's run line gives, or -1.
double run_seconds(const std::string& out) {
    const auto at = out.find("run: ");
    return at == std::string::npos ? -1 : std::stod(out.substr(at + 5));
}

TEST(UartWatch, TheBadPinFixturesMessageEndsTheRun) {
    const Result plain = run_emu({bad_pin});
    ASSERT_EQ(plain.status, status(Exit::halted)) << plain.err;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string summary; // the summary's last line
        bool halts;          // the run still goes on to the halt
    };
    const Case cases[] = {
        // Seen: the run ends at once, before the firmware's line end and its halt.
        {{"--expect-uart", message},
         status(Exit::ok),
         "UART0 sent 'pinmap not found for peripheral' (--expect-uart) at 0.030780 s: the run "
         "passes",
         false},
        {{"--fail-uart", message},
         status(Exit::failed),
         "UART0 sent 'pinmap not found for peripheral' (--fail-uart) at 0.030780 s: the run "
         "fails",
         false},
        // The first of the two that comes decides.
        {{"--expect-uart", message, "--fail-uart", "pinmap"},
         status(Exit::failed),
         "UART0 sent 'pinmap' (--fail-uart) at 0.004780 s: the run fails",
         false},
        // A bound that comes first: 4, whichever option waits.
        {{"--expect-uart", message, "--duration", "0.02"},
         status(Exit::no_uart_text),
         "UART0 did not send 'pinmap not found for peripheral' (--expect-uart) by the end of "
         "the run at 0.020000 s",
         false},
        {{"--fail-uart", message, "--duration", "0.02"},
         status(Exit::no_uart_text),
         "UART0 did not send 'pinmap not found for peripheral' (--fail-uart) by the end of the "
         "run at 0.020000 s",
         false},
        // Never sent, and the halt comes first: the halt's own status.
        {{"--expect-uart", "pinmap found"},
         status(Exit::halted),
         "UART0 did not send 'pinmap found' (--expect-uart) by the end of the run at 0.034942 s",
         true},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(bad_pin);
        const Result r = run_emu(args);
        const std::string what = testing::PrintToString(k.args);
        EXPECT_EQ(r.status, k.status) << what << "\n" << r.err;
        ASSERT_FALSE(r.out.empty()) << what;
        const std::string last = r.out.substr(r.out.rfind("\n  ", r.out.size() - 2) + 3);
        EXPECT_EQ(last, k.summary + "\n") << what << "\n" << r.out;
        EXPECT_EQ(r.err.find("core halted") != std::string::npos, k.halts) << what << r.err;
        if (!k.halts) {
            EXPECT_LT(run_seconds(r.out), run_seconds(plain.out)) << what;
        }
        // What UART0 sent up to there (the firmware ends its line with CR LF), on a line of
        // its own before anything else.
        const std::string sent = r.err.substr(0, r.err.find_first_of("\r\n"));
        EXPECT_FALSE(sent.empty()) << what;
        EXPECT_EQ(sent, message.substr(0, sent.size())) << what << "\n" << r.err;
        EXPECT_FALSE(halcyra::test::says(r.err, "peripheralhalcyra")) << r.err;
    }
}

// Under --quiet the reason for a status other than 0 is said on standard error, once.
TEST(UartWatch, QuietRunsSayWhyTheyFail) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--expect-uart", message}, status(Exit::ok), message + "\n"},
        {{"--fail-uart", "not found"},
         status(Exit::failed),
         "pinmap not found\nhalcyra-emu: UART0 sent 'not found' (--fail-uart) at 0.015180 s: the "
         "run fails\n"},
        {{"--expect-uart", "found", "--duration", "0.005"},
         status(Exit::no_uart_text),
         "pinmap\nhalcyra-emu: UART0 did not send 'found' (--expect-uart) by the end of the run "
         "at 0.005000 s\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"--quiet", bad_pin});
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, k.status) << testing::PrintToString(k.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.err) << testing::PrintToString(k.args);
    }
}

// Line ends: CR LF, LF and a lone CR in what UART0 sends all match a line end of the text, in
// whichever form it is given; the text matched across them.
TEST(UartWatch, TextsAreMatchedAcrossLineEnds) {
    const std::string dir = temp_dir();
    const std::string bin = dir + "/uart-lines.bin";
    write_file(bin, load_with_checksum(image_path("uart-lines")).flash);
    struct Case {
        std::string text;
        bool seen;
    };
    const Case cases[] = {
        {"ready", true},
        {"ready\nset", true},
        {"ready\r\nset", true},
        {"ready\rset", true},
        {"set\ngo", true},
        {"set\r\ngo", true},
        {"ready\nset\ngo\n", true},
        {"go\n", true},
        {"readyset", false},
        {"ready\n\nset", false},
        {"ready set", false},
        {"go\n\n", false},
    };
    for (const Case& k : cases) {
        const Result r = run_emu({"--expect-uart", k.text, "--quiet", bin});
        EXPECT_EQ(r.status, k.seen ? status(Exit::ok) : status(Exit::halted))
            << testing::PrintToString(k.text) << "\n"
            << r.err;
    }
}

// A run that waits for a text ends on Ctrl-C or SIGTERM as any run does, with the signal's
// status, not with 4 (its bound before the text): the signal is not the run's bound. Where the
// text was sent before the signal, the text's status holds.
TEST(UartWatch, ASignalBeforeTheTextEndsTheRunWithTheSignalsStatus) {
    const std::string image = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
    struct Case {
        std::vector<std::string> args;
        int signal;
        int status;
    };
    const Case cases[] = {
        {{"--expect-uart", "a text the image never sends", "--forever"}, SIGINT, 130},
        {{"--expect-uart", "a text the image never sends", "--forever"}, SIGTERM, 143},
        {{"--fail-uart", "a text the image never sends", "--duration", "1e6"}, SIGINT, 130},
        {{"--fail-uart", "a text the image never sends", "--quiet", "--duration", "1e6"},
         SIGTERM,
         143},
    };
    for (const Case& k : cases) {
        std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM, image};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        halcyra::test::Child emu(argv);
        ASSERT_TRUE(emu.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        emu.signal(k.signal);
        const int got = emu.wait(std::chrono::seconds(20));
        EXPECT_EQ(got, k.status) << testing::PrintToString(k.args) << ": " << emu.err();
        const bool quiet = std::find(k.args.begin(), k.args.end(), "--quiet") != k.args.end();
        EXPECT_EQ(emu.out().find("halcyra-emu summary") != std::string::npos, !quiet) << emu.out();
    }
}

TEST(UartWatch, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--expect-uart", ""}, "--expect-uart: an empty text"},
        {{"--fail-uart", ""}, "--fail-uart: an empty text"},
        {{"--expect-uart", "x", "--gdb", "0"},
         "halcyra-emu: --expect-uart ends the run when UART0 sends its text, --gdb when the "
         "debugger is done: give one of them"},
        {{"--fail-uart", "x", "--gdb", "0"},
         "halcyra-emu: --fail-uart ends the run when UART0 sends its text, --gdb when the "
         "debugger is done: give one of them"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(bad_pin);
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, status(Exit::usage)) << testing::PrintToString(k.args);
        EXPECT_TRUE(halcyra::test::says(r.err, k.err)) << r.err;
    }
}

} // namespace
