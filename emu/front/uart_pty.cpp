#include "front/uart_pty.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "halcyra/text.h"
#include "halcyra/view/interrupt.h"

namespace halcyra::emu::front {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("cannot open a pseudo-terminal for UART0: " + what + ": " +
                             std::strerror(errno));
}

constexpr auto poll_interval = std::chrono::milliseconds(20);
// How long a reader that has the terminal open but leaves its buffer full (about 20 KiB on
// Linux) is given to take a character before it is dropped. Once one has been dropped, later
// ones are dropped at once until the reader takes one again: a suspended monitor costs the
// run this once, not once a character.
constexpr int stall_ms = 100;

} // namespace

UartPty::UartPty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0) {
        fail("posix_openpt");
    }
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        fail("grantpt or unlockpt");
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        fail("ptsname");
    }
    path_ = name;
    // The line as the board's: raw bytes, 9600 baud, 8 data bits, no parity, one stop bit.
    termios line{};
    if (tcgetattr(master_, &line) == 0) {
        cfmakeraw(&line);
        cfsetispeed(&line, B9600);
        cfsetospeed(&line, B9600);
        tcsetattr(master_, TCSANOW, &line);
    }
    // Until the other end has been opened once, the master does not tell whether it is: open
    // and close it here, after which the master reports a hang-up until a reader opens it.
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        fail(path_);
    }
    close(slave);
    // A write never blocks: a full terminal is a reader not taking what is sent.
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail("fcntl");
    }
}

UartPty::~UartPty() {
    if (master_ >= 0) {
        close(master_);
    }
}

void UartPty::announce(std::FILE* out) const {
    std::fprintf(out, "%s\n", path_.c_str());
    std::fflush(out);
    std::fprintf(stderr, "%s\n",
                 text::message("halcyra-emu", "open it with make monitor PORT=" + path_).c_str());
}

bool UartPty::reader_there() const {
    pollfd p{master_, 0, 0};
    int n = 0;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
        // a signal is no answer (poll is not restarted after one)
    }
    return n >= 0 && (p.revents & POLLHUP) == 0;
}

bool UartPty::wait_until(bool reader) const {
    while (reader_there() != reader) {
        if (view::interrupted()) {
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

bool UartPty::wait_for_reader() const {
    return wait_until(true);
}

bool UartPty::hold_until_closed() const {
    return wait_until(false);
}

void UartPty::discard_unread() const {
    // What waits for the reader is queued on the terminal's side: flushed from there (the
    // master's own flush leaves it). Opening it for a moment does not count as a reader.
    const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
}

void UartPty::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    ++sent_;
    if (!reader_there()) {
        if (had_reader_) {
            discard_unread();
        }
        had_reader_ = false;
        stalled_ = false;
        ++unread_;
        return;
    }
    had_reader_ = true;
    for (;;) {
        const ssize_t n = write(master_, &byte, 1);
        if (n == 1) {
            stalled_ = false;
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && !stalled_ && !view::interrupted()) {
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, stall_ms) > 0 && (p.revents & POLLOUT) != 0) {
                continue; // the reader took some: room for this one
            }
            stalled_ = true;
        }
        break; // full, or the reader gone as it was written
    }
    ++untaken_;
}

std::string UartPty::summary_line() const {
    if (unread_ + untaken_ == 0) {
        return {};
    }
    using text::grouped;
    std::string why;
    if (unread_ > 0) {
        why = grouped(unread_) + " while nothing had it open";
    }
    if (untaken_ > 0) {
        why += (why.empty() ? "" : ", ") + grouped(untaken_) + " that its reader did not take";
    }
    return "  UART0 on " + path_ + ": " + grouped(unread_ + untaken_) + " of " + grouped(sent_) +
           " characters dropped (" + why + ")\n";
}

} // namespace halcyra::emu::front
