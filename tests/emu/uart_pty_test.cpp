// UART0 on a pseudo-terminal (--uart pty), with the bad-pin fixture, whose only output is its
// fatal error before it halts: the path alone on standard output and how to open it on
// standard error; the run waits for a reader, so the message arrives whole from its first
// byte, and the halted chip keeps the terminal open until the reader closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace {

using std::chrono::milliseconds;

using halcyra::test::read_until;

// The emulator with --uart pty, and the terminal's path from the line it prints first.
struct Emulator {
    explicit Emulator(const std::string& image)
        : child({HALCYRA_EMU_PROGRAM, image, "--uart", "pty", "-q"}) {
        const std::string out = child.wait_for_output("\n", milliseconds(10000));
        path = out.substr(0, out.find('\n'));
    }
    halcyra::test::Child child;
    std::string path;
};

const std::string bad_pin = std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/bad-pin.elf";

TEST(UartPty, ThePathAloneOnStandardOutputAndTheMonitorCommandOnStandardError) {
    Emulator emu(bad_pin);
    ASSERT_EQ(emu.path.rfind("/dev/pts/", 0), 0u) << emu.path;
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
    ASSERT_EQ(emu.path.rfind("/dev/pts/", 0), 0u) << emu.path;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.child.running()) << "nothing has opened the terminal, so the core has not run";

    const int fd = open(emu.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << emu.path;
    const std::string text = read_until(fd, "pinmap not found for peripheral", milliseconds(10000));
    EXPECT_EQ(text.rfind("pinmap not found for peripheral", 0), 0u)
        << "the message, from its first byte: " << text;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.child.running()) << "the halted chip keeps its serial port open for the reader";

    close(fd);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 21)
        << "the halt's status, once the reader has closed the terminal";
    EXPECT_NE(emu.child.err().find("core halted with interrupts off"), std::string::npos);
}

TEST(UartPty, CtrlCBeforeAnyReaderEndsTheRunUnrun) {
    Emulator emu(bad_pin);
    ASSERT_EQ(emu.path.rfind("/dev/pts/", 0), 0u);
    emu.child.signal(SIGINT);
    EXPECT_EQ(emu.child.wait(milliseconds(10000)), 130);
    EXPECT_NE(emu.child.err().find("interrupted before anything opened /dev/pts/"),
              std::string::npos);
}

} // namespace
