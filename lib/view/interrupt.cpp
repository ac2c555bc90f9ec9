#include "halcyra/view/interrupt.h"

#include <csignal>
#include <cstddef>

#include "drawing.h"
#include <unistd.h>

namespace halcyra::view {

namespace {

// The descriptor of the live view with a colour frame on screen, or -1.
volatile std::sig_atomic_t drawing_fd = -1;
volatile std::sig_atomic_t interrupt_seen = 0;
volatile std::sig_atomic_t interrupt_exits = 1;

extern "C" void on_interrupt(int /*signal*/) {
    if (interrupt_exits != 0 || interrupt_seen != 0) {
        restore_terminal();
        _exit(interrupted_status);
    }
    // The host ends at the end of the step; its finish() restores the terminal.
    interrupt_seen = 1;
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
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(SIGINT, &act, nullptr);
    sigaction(SIGTERM, &act, nullptr);
}

bool interrupted() noexcept {
    return interrupt_seen != 0;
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
