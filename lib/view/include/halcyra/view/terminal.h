// What the live view learns of the terminal it writes to, and the style it draws in there.
#pragma once

#include "halcyra/view/escapes.h"

#include <cstdio>
#include <string>

namespace halcyra::view {

enum class ColourMode {
    automatic, // colour on a terminal that can show it (see style_for)
    always,
    never,
};

// What the live view knows of the stream it writes to. LiveView reads it with
// probe_terminal() as it starts and again at every frame, so a resize (SIGWINCH) takes effect
// at the next frame; tests give their own.
struct Terminal {
    bool is_terminal = false; // isatty
    int columns = 0;          // the width; 0 when unknown
    std::string term;         // TERM; empty when unset
    std::string colorterm;    // COLORTERM
    bool no_color = false;    // NO_COLOR set to a non-empty value
};
// isatty and TIOCGWINSZ on the stream's descriptor (COLUMNS when that gives no width), and the
// environment.
Terminal probe_terminal(std::FILE* out);

// How the live view draws on a terminal.
struct Style {
    bool colour = false;
    Palette palette = Palette::truecolour;
};
// Automatic: colour on a terminal whose TERM is set and not "dumb", with NO_COLOR unset or
// empty; always and never as they say. 24-bit colour when COLORTERM is "truecolor" or
// "24bit", the 256-colour palette otherwise.
Style style_for(const Terminal& terminal, ColourMode mode);

// Decides the automatic mode for a stream: style_for(probe_terminal(out), automatic).
bool colour_wanted(std::FILE* out);

} // namespace halcyra::view
