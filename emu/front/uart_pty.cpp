#include "front/uart_pty.h"

#include "halcyra/text.h"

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

#include "halcyra/view/interrupt.h"

namespace halcyra::emu::front {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("cannot open a pseudo-terminal for UART0: " + what + ": " +
                             std::strerror(errno));
}

constexpr auto poll_interval = std::chrono::milliseconds(20);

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
}

UartPty::~UartPty() {
    if (master_ >= 0) {
        close(master_);
    }
}

void UartPty::announce() const {
    std::printf("%s\n", path_.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n",
                 text::wrap("halcyra-emu: open it with make monitor PORT=" + path_).c_str());
}

bool UartPty::reader_there() const {
    pollfd p{master_, 0, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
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

void UartPty::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    // Once the reader has closed the terminal nobody drains it: a write would fill it and
    // then block for ever.
    lost_ = lost_ || !reader_there();
    while (!lost_) {
        const ssize_t n = write(master_, &byte, 1);
        if (n == 1) {
            return;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            lost_ = true; // the reader has gone: the image goes on without one
        }
    }
}

} // namespace halcyra::emu::front
