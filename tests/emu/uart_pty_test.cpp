// UART0 on a pseudo-terminal (--uart pty), with the bad-pin fixture, whose only output is its
// fatal error before it halts: the run waits for a reader, so the message arrives whole from
// its first byte, and the halted chip keeps the terminal open until the reader closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using std::chrono::milliseconds;

// The emulator running with --uart pty, its standard output and error on pipes.
class Emulator {
public:
    explicit Emulator(const std::string& image) {
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM, image, "--uart", "pty", "-q"};
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Emulator() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The first line of standard output: the terminal's path.
    std::string path() { return read_until(out_, "\n", milliseconds(10000)); }
    bool running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Its exit status, once it has ended (-1 when killed or still running after 10 s).
    int status() {
        for (int i = 0; i < 1000; ++i) {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return -1;
    }
    std::string errors() { return read_until(err_, "\x04", milliseconds(500)); }
    void interrupt() const { kill(pid_, SIGINT); }

    // Reads from fd until `text` has come, the other end is gone or the time is up.
    static std::string read_until(int fd, const std::string& text, milliseconds timeout) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (got.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char c = 0;
            if (read(fd, &c, 1) != 1) {
                break;
            }
            got += c;
        }
        return got;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

const std::string bad_pin = std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/bad-pin.elf";

TEST(UartPty, TheMessageWaitsForItsReaderAndTheHaltedChipForItToClose) {
    Emulator emu(bad_pin);
    std::string path = emu.path();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    path.pop_back(); // the newline
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.running()) << "nothing has opened the terminal, so the core has not run";

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    const std::string text =
        Emulator::read_until(fd, "pinmap not found for peripheral", milliseconds(10000));
    EXPECT_EQ(text, "pinmap not found for peripheral") << "the message, from its first byte";
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(emu.running()) << "the halted chip keeps its serial port open for the reader";

    close(fd);
    EXPECT_EQ(emu.status(), 21) << "the halt's status, once the reader has closed the terminal";
    EXPECT_NE(emu.errors().find("core halted with interrupts off"), std::string::npos);
}

TEST(UartPty, CtrlCBeforeAnyReaderEndsTheRunUnrun) {
    Emulator emu(bad_pin);
    ASSERT_EQ(emu.path().rfind("/dev/pts/", 0), 0u);
    emu.interrupt();
    EXPECT_EQ(emu.status(), 130);
    EXPECT_NE(emu.errors().find("interrupted before anything opened /dev/pts/"), std::string::npos);
}

} // namespace
