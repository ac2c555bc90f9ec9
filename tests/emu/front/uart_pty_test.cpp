// UART0 on a pseudo-terminal (--uart pty), with the bad-pin fixture, whose only output is its
// fatal error before it halts: the path alone on standard output and how to open it on
// standard error; the run waits for a reader, so the message arrives whole from its first
// byte, and the halted chip keeps the terminal open until the reader closes it. With an image
// that never stops sending: readers that stop reading, and readers that come after another.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "halcyra/text.h"
#include "output.h"
#include "run.h"
#include "support/support.h"

namespace {

using std::chrono::milliseconds;

using halcyra::test::read_until;

std::vector<std::string> emulator_argv(const std::string& image,
                                       const std::vector<std::string>& options) {
    std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM, image, "--uart", "pty"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The emulator with --uart pty, and the terminal's path from the line it prints first.
struct Emulator {
    explicit Emulator(const std::string& image, const std::vector<std::string>& options = {"-q"})
        : child(emulator_argv(image, options)) {
        const std::string out = child.wait_for_output("\n", milliseconds(10000));
        path = out.substr(0, out.find('\n'));
    }
    halcyra::test::Child child;
    std::string path;
};

const std::string bad_pin = std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/bad-pin.elf";

TEST(UartPty, ThePathAloneOnStandardOutputAndTheMonitorCommandOnStandardError) {
    Emulator emu(bad_pin);
    ASSERT_TRUE(halcyra::test::begins(emu.path, "/dev/pts/")) << emu.path;
    EXPECT_EQ(emu.child.out(), emu.path + "\n") << "standard output holds the path alone";
    // Standard error's first line, written just after the path, before anything opens the
    // terminal.
    const std::string hint = "halcyra-emu: open it with make monitor PORT=" + emu.path + "\n";
    for (int i = 0; i < 200 && emu.child.err().size() < hint.size(); ++i) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(emu.child.err().substr(0, hint.size()), hint) << emu.child.err();
    EXPECT_TRUE(emu.child.running());
    emu.child.signal(SIGINT);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 130);
    EXPECT_EQ(emu.child.out(), emu.path + "\n") << "nothing more on standard output with -q";
}

TEST(UartPty, TheMessageWaitsForItsReaderAndTheHaltedChipForItToClose) {
    Emulator emu(bad_pin);
    ASSERT_TRUE(halcyra::test::begins(emu.path, "/dev/pts/")) << emu.path;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.child.running()) << "nothing has opened the terminal, so the core has not run";

    const int fd = open(emu.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << emu.path;
    const std::string text = read_until(fd, "pinmap not found for peripheral", milliseconds(10000));
    EXPECT_TRUE(halcyra::test::begins(text, "pinmap not found for peripheral"))
        << "the message, from its first byte: " << text;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.child.running()) << "the halted chip keeps its serial port open for the reader";

    close(fd);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 21)
        << "the halt's status, once the reader has closed the terminal";
    EXPECT_TRUE(halcyra::test::says(emu.child.err(), "core halted with interrupts off"));
}

TEST(UartPty, CtrlCBeforeAnyReaderEndsTheRunUnrun) {
    Emulator emu(bad_pin);
    ASSERT_TRUE(halcyra::test::begins(emu.path, "/dev/pts/"));
    emu.child.signal(SIGINT);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 130);
    EXPECT_TRUE(
        halcyra::test::says(emu.child.err(), "interrupted before anything opened /dev/pts/"));
}

// An image that sends "hi\n" for ever at 62,500 baud, as a binary with its boot checksum.
std::string endless_uart() {
    const std::string path = halcyra::test::temp_path("uart-endless.bin");
    emu_test::write_file(path,
                         emu_test::load_with_checksum(emu_test::image_path("uart-endless")).flash);
    return path;
}

// The summary's count of characters the UART sent, and its line on those dropped on the way
// to the terminal.
struct Dropped {
    std::uint64_t sent = 0;            // by the UART, its own line
    std::uint64_t dropped = 0, of = 0; // on the way to the terminal
    std::string why;
};
std::optional<Dropped> dropped_in(const std::string& summary, const std::string& path) {
    // The count of digits (thousands grouped or not) from `at`; `at` moves past it.
    const auto number = [&](std::size_t& at) -> std::optional<std::uint64_t> {
        std::string digits;
        for (; at < summary.size() &&
               (std::isdigit(static_cast<unsigned char>(summary[at])) != 0 || summary[at] == ',');
             ++at) {
            if (summary[at] != ',') {
                digits += summary[at];
            }
        }
        return digits.empty() ? std::nullopt : std::optional<std::uint64_t>(std::stoull(digits));
    };
    const std::string sent_end = " characters sent";
    const std::size_t uart = summary.find("  UART0: ");
    const std::size_t sent_at = summary.find(sent_end, uart);
    const std::string head = "  UART0 on " + path + ": ";
    std::size_t at = summary.find(head);
    if (uart == std::string::npos || sent_at == std::string::npos || at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t from = summary.rfind(", ", sent_at) + 2;
    const auto sent = number(from);
    at += head.size();
    const auto dropped = number(at);
    if (summary.compare(at, 4, " of ") != 0) {
        return std::nullopt;
    }
    at += 4;
    const auto of = number(at);
    const std::string middle = " characters dropped (";
    const std::size_t end = summary.find(")\n", at);
    if (!sent || !dropped || !of || summary.compare(at, middle.size(), middle) != 0 ||
        end == std::string::npos) {
        return std::nullopt;
    }
    at += middle.size();
    return Dropped{*sent, *dropped, *of, summary.substr(at, end - at)};
}

// Whether the terminal's input queue, as its reader `fd` sees it, fills and then stops growing
// for a while: the emulator runs faster than its characters' wall time, so it is then dropping
// what the queue cannot take. How soon depends on how fast this build of the emulator is.
bool fills_up(int fd, milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    int last = -1, still = 0;
    while (std::chrono::steady_clock::now() < until) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) {
            return false;
        }
        still = queued > 0 && queued == last ? still + 1 : 0;
        if (still == 10) {
            return true;
        }
        last = queued;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// A reader that has the terminal open and takes nothing (a suspended monitor) is a reader that
// does not take what is sent: the run does not wait on it, ends at its bound or on a signal as
// any other, and the summary counts what was dropped.
TEST(UartPty, AReaderThatStopsReadingHoldsNothingUp) {
    const std::string image = endless_uart();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int signal; // 0: none, the run ends at its bound
        int status;
    };
    const std::vector<Case> cases = {
        {"bounded", {"--duration", "20"}, 0, 0},
        {"for ever, Ctrl-C", {"--forever"}, SIGINT, 130},
        {"bounded, SIGTERM", {"--duration", "3e8"}, SIGTERM, 143},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Emulator emu(image, k.options);
        ASSERT_TRUE(halcyra::test::begins(emu.path, "/dev/pts/")) << emu.path;
        const int fd = open(emu.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << emu.path;
        if (k.signal != 0) {
            ASSERT_TRUE(fills_up(fd, milliseconds(15000))) << emu.child.err();
            ASSERT_TRUE(emu.child.running()) << emu.child.err();
            emu.child.signal(k.signal);
        }
        const int status = emu.child.wait(milliseconds(20000));
        close(fd);
        EXPECT_EQ(status, k.status) << (status == -1 ? "still running: killed" : "") << "\n"
                                    << emu.child.err();
        const std::optional<Dropped> d = dropped_in(emu.child.out(), emu.path);
        ASSERT_TRUE(d.has_value()) << emu.child.out();
        EXPECT_EQ(d->of, d->sent) << "every character the UART sent went to the terminal's side";
        EXPECT_GT(d->dropped, 0u);
        EXPECT_LT(d->dropped, d->of) << "the terminal took what its buffer holds";
        EXPECT_EQ(d->why, halcyra::text::grouped(d->dropped) + " that its reader did not take");
    }
}

// A reader that opens the terminal after another has closed it gets what is sent from then on;
// while nothing has it open, what is sent is dropped.
TEST(UartPty, AReaderAfterAnotherGetsWhatIsSentOnceItOpens) {
    // Paced to the wall clock, so that the readers are there while the run goes on.
    Emulator emu(endless_uart(), {"--forever", "--speed", "1"});
    ASSERT_TRUE(halcyra::test::begins(emu.path, "/dev/pts/")) << emu.path;
    for (int reader = 1; reader <= 3; ++reader) {
        SCOPED_TRACE("reader " + std::to_string(reader));
        const int fd = open(emu.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << emu.path;
        const std::string got = read_until(fd, "hi\nhi\nhi\nhi\n", milliseconds(10000));
        EXPECT_TRUE(halcyra::test::says(got, "hi\nhi\nhi\nhi\n")) << got;
        close(fd);
        // The emulator notices at its next character that nobody reads: some are dropped.
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_TRUE(emu.child.running()) << emu.child.err();
    emu.child.signal(SIGINT);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 130) << emu.child.err();
    const std::optional<Dropped> d = dropped_in(emu.child.out(), emu.path);
    ASSERT_TRUE(d.has_value()) << emu.child.out();
    EXPECT_TRUE(halcyra::test::says(d->why, " while nothing had it open")) << d->why;
}

} // namespace
