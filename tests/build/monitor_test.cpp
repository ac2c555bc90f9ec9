// make monitor's script, tools/serial/monitor.sh, with the real picocom on a pseudo-terminal
// standing in for the board's serial port (the kind of port the emulator's --uart pty gives):
// the line is set to 9600 8N1 without flow control, what the board sends is shown, what is
// typed is sent, Ctrl-A Ctrl-X leaves, the other side closing the port ends the session with
// one line and success; a port that is no serial port is refused before picocom starts.
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace test = halcyra::test;
using std::chrono::milliseconds;

const std::string script = HALCYRA_SOURCE_DIR "/tools/serial/monitor.sh";

using halcyra::test::read_until;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// A pseudo-terminal pair: the board's end (master) and the port's path (the slave's).
struct Board {
    int master = -1;
    int slave = -1;
    std::string port;
    Board() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            port = name;
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        }
    }
    ~Board() {
        if (master >= 0) {
            ::close(master);
        }
        if (slave >= 0) {
            ::close(slave);
        }
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
};

// The script on the port in a terminal of its own (forkpty): its pid, and the terminal.
struct Session {
    pid_t pid = -1;
    int terminal = -1;
};
Session start_monitor(const std::string& port) {
    Session s;
    s.pid = ::forkpty(&s.terminal, nullptr, nullptr, nullptr);
    if (s.pid == 0) {
        ::execl("/bin/sh", "sh", script.c_str(), port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return s;
}

// Until the script has said, in one line, where it is and how to leave, and picocom has set
// the port's line: what the terminal showed up to then.
std::string until_ready(int terminal, const Board& board) {
    const std::string shown = read_until(terminal, "Ctrl-A Ctrl-X leaves\r\n");
    termios line{};
    for (int i = 0; i < 200; ++i) {
        if (::tcgetattr(board.master, &line) == 0 && cfgetospeed(&line) == B9600) {
            break;
        }
        ::usleep(25'000);
    }
    return shown;
}

// Its wait status once it has ended, within 5 s; -1 when it had not (it is killed then).
int wait_for_end(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        ::usleep(50'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(Monitor, RefusesWhatIsNotASerialPort) {
    const std::string file = test::temp_path("not-a-port");
    const std::string dir = test::temp_path("folder");
    ASSERT_EQ(test::run({"/bin/sh", "-c", "printf x >\"$0\" && mkdir \"$1\"", file, dir}).exit_code,
              0);
    struct Case {
        std::string port;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "no port given"},
        {test::temp_path("ttyACM9"), "does not exist; is the board plugged in?"},
        {"/dev/pts/987654", "does not exist; is the emulator that printed it still running?"},
        {file, "is not a character device"},
        {dir, "is not a character device"},
        {"/dev/null", "is not a serial port or a terminal"},
    };
    for (const Case& c : cases) {
        const auto r = test::run({"/bin/sh", script, c.port});
        EXPECT_EQ(r.exit_code, 1) << "port '" << c.port << "': " << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, c.message)) << "port '" << c.port << "': " << r.err;
        EXPECT_FALSE(halcyra::test::says(r.out, "picocom")) << "picocom started on " << c.port;
    }
    const auto usage = test::run({"/bin/sh", script});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_TRUE(halcyra::test::says(usage.err, "usage: monitor.sh PORT")) << usage.err;
    test::run({"/bin/rm", "-rf", file, dir});
}

TEST(Monitor, TalksToTheBoardAt9600_8N1) {
    Board board;
    ASSERT_FALSE(board.port.empty()) << "no pseudo-terminal";
    // Start from settings that are all wrong, so that picocom has to set every one.
    termios wrong{};
    ASSERT_EQ(::tcgetattr(board.slave, &wrong), 0);
    cfsetispeed(&wrong, B115200);
    cfsetospeed(&wrong, B115200);
    wrong.c_cflag = (wrong.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    wrong.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(::tcsetattr(board.slave, TCSANOW, &wrong), 0);

    const auto [pid, terminal] = start_monitor(board.port);
    ASSERT_GE(pid, 0);
    // One line, the script's, in place of picocom's banner.
    const std::string banner = until_ready(terminal, board);
    EXPECT_EQ(banner, "monitor.sh: " + board.port +
                          " at 9600 baud 8N1, no flow control; Ctrl-A Ctrl-X leaves\r\n");

    termios line{};
    ASSERT_EQ(::tcgetattr(board.master, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u) << "no parity";
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << "one stop bit";
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << "no hardware flow control";
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u) << "no software flow control";

    // The board's fatal-error line, as the firmware sends it (CR LF), reaches the screen.
    const std::string message = "halcyra: fatal error: pin p21 has no PWM output";
    write_all(board.master, message + "\r\n");
    const std::string shown = read_until(terminal, message);
    EXPECT_TRUE(halcyra::test::says(shown, message)) << shown;

    // A key typed goes out to the board as it is.
    write_all(terminal, "k");
    const std::string sent = read_until(board.master, "k");
    EXPECT_EQ(sent, "k");

    // Ctrl-A Ctrl-X leaves picocom, which ends with success and no word of its own.
    write_all(terminal, "\x01\x18");
    const int status = wait_for_end(pid);
    const std::string goodbye = read_until(terminal, "picocom", milliseconds(200));
    EXPECT_FALSE(halcyra::test::says(goodbye, "picocom")) << goodbye;
    ::close(terminal);
    ASSERT_NE(status, -1) << "picocom did not leave on Ctrl-A Ctrl-X";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The other side closes the port while picocom reads it, as the emulator does when it ends
// (Ctrl-C, the end of its run): the session ends with one line that says so, none of picocom's
// complaints about the vanished port, and success, so that make adds no error of its own.
TEST(Monitor, TheOtherSideClosingEndsTheSessionWithOneLine) {
    Board board;
    ASSERT_FALSE(board.port.empty()) << "no pseudo-terminal";
    const auto [pid, terminal] = start_monitor(board.port);
    ASSERT_GE(pid, 0);
    until_ready(terminal, board);
    write_all(board.master, "halted\r\n");
    EXPECT_TRUE(halcyra::test::says(read_until(terminal, "halted"), "halted"));

    ::close(board.master);
    board.master = -1;
    ::close(board.slave); // the test's own hold on the port: picocom's is the only one left
    board.slave = -1;
    const std::string end = read_until(terminal, "\n", milliseconds(10000)) +
                            read_until(terminal, "no more", milliseconds(1000));
    const int status = wait_for_end(pid);
    ::close(terminal);
    ASSERT_NE(status, -1) << "the monitor did not end when the other side closed: " << end;
    ASSERT_TRUE(WIFEXITED(status)) << end;
    EXPECT_EQ(WEXITSTATUS(status), 0) << end;
    const std::string line =
        "monitor.sh: the other side closed " + board.port + " (the emulator has ended)";
    EXPECT_TRUE(halcyra::test::says(end, line)) << end;
    for (const char* complaint : {"FATAL", "read zero bytes", "term_exitfunc", "failed"}) {
        EXPECT_FALSE(halcyra::test::says(end, complaint)) << complaint << " in: " << end;
    }
}

// How picocom ends decides what the script says: either message it gives when the port's other
// side has gone (which one depends on how the close meets its read) is the session's normal
// end; any other fatal error is shown as picocom gave it, with its status. A stand-in picocom
// on PATH gives each ending in turn.
TEST(Monitor, EitherWayPicocomSeesThePortGoIsTheNormalEnd) {
    Board board;
    ASSERT_FALSE(board.port.empty()) << "no pseudo-terminal";
    const std::string dir = test::temp_path("fake-picocom");
    ASSERT_EQ(test::run({"/bin/mkdir", "-p", dir}).exit_code, 0);
    struct Case {
        const char* message; // picocom's last line on standard error, before it exits 1
        int status;
        const char* shown;
    };
    const std::string gone = "monitor.sh: the other side closed " + board.port;
    const std::vector<Case> cases = {
        {"FATAL: read zero bytes from port", 0, gone.c_str()},
        {"FATAL: read from port failed: Input/output error", 0, gone.c_str()},
        {"FATAL: cannot lock /dev/ttyACM0: Resource temporarily unavailable", 1,
         "FATAL: cannot lock /dev/ttyACM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string fake = dir + "/picocom";
        {
            std::ofstream out(fake, std::ios::trunc);
            out << "#!/bin/sh\nprintf '%s\\r\\n' '" << c.message
                << "' 'term_exitfunc: reset failed for dev UNKNOWN: Input/output error' >&2\n"
                   "exit 1\n";
        }
        ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        const auto r = test::run({"/usr/bin/env", "PATH=" + dir + ":" + (path ? path : ""),
                                  "/bin/sh", script, board.port});
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, c.shown)) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "monitor.sh: " + board.port +
                                 " at 9600 baud 8N1, no flow control; Ctrl-A Ctrl-X leaves\n" +
                                 gone + " (the emulator has ended)\n");
        }
    }
    test::run({"/bin/rm", "-rf", dir});
}

// Without read and write permission on the port, the script says which group to join. Root
// may open any port, so as root the script runs as nobody.
TEST(Monitor, NamesTheGroupOfAPortItMayNotOpen) {
    Board board;
    ASSERT_FALSE(board.port.empty()) << "no pseudo-terminal";
    ASSERT_EQ(::fchmod(board.slave, 0), 0);
    std::vector<std::string> argv = {"/bin/sh", script, board.port};
    std::string copy_dir;
    if (::geteuid() == 0) {
        // A copy where nobody can read it, wherever the source tree is, with the scripts'
        // shared part beside it as in tools/.
        copy_dir = test::temp_path("monitor");
        ASSERT_EQ(test::run({"/bin/sh", "-c",
                             "mkdir -m 755 \"$0\" \"$0/serial\" \"$0/build\" \"$0/build/lib\" && "
                             "cp \"$1\" \"$0\"/serial/ && cp \"$2\" \"$0\"/build/lib/",
                             copy_dir, script, HALCYRA_SOURCE_DIR "/tools/build/lib/script.sh"})
                      .exit_code,
                  0);
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                "--clear-groups",   "/bin/sh",       copy_dir + "/serial/monitor.sh",
                board.port};
    }
    const auto r = test::run(argv);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(halcyra::test::says(r.err, "no permission to open " + board.port)) << r.err;
    EXPECT_TRUE(halcyra::test::says(r.err, "join its group (")) << r.err;
    EXPECT_FALSE(halcyra::test::says(r.out, "picocom")) << "picocom started";
    if (!copy_dir.empty()) {
        test::run({"/bin/rm", "-rf", copy_dir});
    }
}

} // namespace
