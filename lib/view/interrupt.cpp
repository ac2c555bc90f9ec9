#include "halcyra/view/interrupt.h"

#include <csignal>
#include <cstddef>

#include "drawing.h"
#include <unistd.h>

namespace halcyra::view {

namespace {

// The descriptor of the live view with a colour frame on screen, or -1.
volatile std::sig_atomic_t drawing_fd = -1;
// The number of the first signal that came, or 0.
volatile std::sig_atomic_t signal_seen = 0;
volatile std::sig_atomic_t interrupt_exits = 1;

extern "C" void on_interrupt(int number) {
    if (interrupt_exits != 0 || signal_seen != 0) {
        restore_terminal();
        _exit(128 + number);
    }
    // The host ends where it next looks; its finish() restores the terminal.
    signal_seen = number;
}

void handle(int number) {
    struct sigaction old {};
    if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        return; // ignored from the start: it is not this program's to take
    }
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    // Neither signal interrupts the other's handler: the first one decides the status.
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    act.sa_flags = SA_RESTART;
    sigaction(number, &act, nullptr);
}

} // namespace

void restore_terminal() noexcept {
    const int fd = drawing_fd;
    if (fd < 0) {
        return;
    }
    static constexpr char sequence[] = "\x1b[0m\x1b[?25h\n";
    const char* p = sequence;
    std::size_t left = sizeof sequence - 1;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            return; // nothing more can be done from here
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    drawing_fd = -1;
}

void install_interrupt_handler(InterruptAction action) {
    interrupt_exits = action == InterruptAction::exit ? 1 : 0;
    handle(SIGINT);
    handle(SIGTERM);
}

bool interrupted() noexcept {
    return signal_seen != 0;
}

int signal_status() noexcept {
    const int number = signal_seen;
    return number != 0 ? 128 + number : interrupted_status;
}

void drawing_on(int fd) noexcept {
    drawing_fd = fd;
}

void drawing_off(int fd) noexcept {
    if (drawing_fd == fd) {
        drawing_fd = -1;
    }
}

} // namespace halcyra::view
