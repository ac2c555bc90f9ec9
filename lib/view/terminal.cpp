/*
 * Collects what the stream and the environment say about the terminal, then derives a style from
 * it. probe_terminal() does all the reading; style_for() depends only on its arguments.
 */
#include "halcyra/view/terminal.h"

#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace halcyra::view {

Terminal probe_terminal(std::FILE* out) {
    Terminal terminal;
    const int fd = out != nullptr ? fileno(out) : -1;
    if (fd >= 0) {
        terminal.is_terminal = isatty(fd) == 1;
        winsize size{};
        if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
            terminal.columns = size.ws_col;
        }
    }
    // A reported width of 0 is treated like no answer, and COLUMNS is tried instead.
    if (terminal.columns <= 0) {
        const char* columns = std::getenv("COLUMNS");
        if (columns != nullptr) {
            char* end = nullptr;
            // "80" gives 80, while "80x", "0" and "100000" give 0. The upper bound also rejects
            // the value strtol returns on overflow, before the cast to int.
            const long n = std::strtol(columns, &end, 10);
            terminal.columns =
                end != columns && *end == '\0' && n > 0 && n < 100'000 ? static_cast<int>(n) : 0;
        }
    }
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    terminal.term = variable("TERM");
    terminal.colorterm = variable("COLORTERM");
    terminal.no_color = !variable("NO_COLOR").empty();
    return terminal;
}

Style style_for(const Terminal& terminal, ColourMode mode) {
    Style style;
    // Chosen in each mode, so that forced colour has a palette too.
    style.palette = terminal.colorterm == "truecolor" || terminal.colorterm == "24bit"
                        ? Palette::truecolour
                        : Palette::indexed256;
    switch (mode) {
    case ColourMode::always:
        style.colour = true;
        break;
    case ColourMode::never:
        style.colour = false;
        break;
    case ColourMode::automatic:
        style.colour = terminal.is_terminal && !terminal.no_color && !terminal.term.empty() &&
                       terminal.term != "dumb";
        break;
    }
    return style;
}

bool colour_wanted(std::FILE* out) {
    return style_for(probe_terminal(out), ColourMode::automatic).colour;
}

} // namespace halcyra::view
