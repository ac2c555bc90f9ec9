// The error stream captured in a string instead of UART0.
#include "lpc1768/peripherals.h"
#include "ram_board.h"

namespace halcyra::test {
std::string& console_text() {
    static std::string text;
    return text;
}
} // namespace halcyra::test

namespace lpc1768 {
void console_write(const char* text, std::size_t length) {
    halcyra::test::console_text().append(text, length);
}
} // namespace lpc1768
