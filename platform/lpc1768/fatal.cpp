// Fatal errors: a message on the error stream, then the core stops for good.
#include "lpc1768/peripherals.h"

namespace lpc1768 {

void fatal_error(const char* message) {
    std::size_t length = 0;
    while (message[length] != '\0') {
        ++length;
    }
    console_write(message, length);
    console_write("\n", 1);
    halt_core();
}

} // namespace lpc1768
