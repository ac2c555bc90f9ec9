// The system calls newlib needs: the standard streams on UART0 and a heap from the end of
// .bss to the end of SRAM. Everything else fails with an error number.
//
// The stack sits below .data and .bss at the bottom of SRAM, so the heap (from the end of
// .bss to the end of SRAM) can never run into it, and a stack overflow runs off the bottom
// of SRAM into unmapped space and faults instead of corrupting data.
#include "lpc1768/peripherals.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

extern "C" {
extern char __heap_start[];
extern char __heap_end[];

void* _sbrk(std::ptrdiff_t increment);
int _write(int fd, const char* data, int length);
int _read(int fd, char* data, int length);
int _close(int fd);
int _fstat(int fd, struct stat* st);
int _isatty(int fd);
int _lseek(int fd, int offset, int whence);
int _kill(int pid, int signal);
int _getpid();
[[noreturn]] void _exit(int status);
}

namespace {
char* heap_top = __heap_start;
bool is_std_stream(int fd) {
    return fd >= 0 && fd <= 2;
}
} // namespace

void* _sbrk(std::ptrdiff_t increment) {
    char* const old_top = heap_top;
    if (increment > __heap_end - heap_top || increment < __heap_start - heap_top) {
        errno = ENOMEM;
        return reinterpret_cast<void*>(-1);
    }
    heap_top += increment;
    return old_top;
}

int _write(int fd, const char* data, int length) {
    if (fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    if (length > 0) {
        lpc1768::console_write(data, static_cast<std::size_t>(length));
    }
    return length;
}

int _read(int fd, char* /*data*/, int /*length*/) {
    errno = is_std_stream(fd) ? ENOSYS : EBADF;
    return -1;
}

int _close(int /*fd*/) {
    errno = EBADF;
    return -1;
}

int _fstat(int fd, struct stat* st) {
    if (!is_std_stream(fd)) {
        errno = EBADF;
        return -1;
    }
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd) {
    if (is_std_stream(fd)) {
        return 1;
    }
    errno = EBADF;
    return 0;
}

int _lseek(int /*fd*/, int /*offset*/, int /*whence*/) {
    errno = ESPIPE;
    return -1;
}

int _kill(int /*pid*/, int /*signal*/) {
    errno = EINVAL;
    return -1;
}

int _getpid() {
    return 1;
}

void _exit(int /*status*/) {
    lpc1768::fatal_error("exit called");
}
