// The escape sequences the live view writes, and the colours it can ask a terminal for.
#pragma once

#include "halcyra/cycle.h"

#include <string>
#include <string_view>

namespace halcyra::view {

// The colours a terminal is told to show: 24-bit, or the 256-colour palette.
enum class Palette { truecolour, indexed256 };

// The nearest colour of the 256-colour palette: of its 6x6x6 cube (16 to 231, levels 0, 95,
// 135, 175, 215, 255) or its grey ramp (232 to 255, 8 to 238 by 10), by distance in RGB. The
// first sixteen are left out: every terminal gives them colours of its own.
int palette_index(cycle::Rgb colour);

// Escape sequences used by the live view.
namespace esc {
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view clear_line = "\x1b[2K";
inline constexpr std::string_view clear_right = "\x1b[K"; // the rest of the line
inline constexpr std::string_view clear_below = "\x1b[J"; // the rest of the screen
// What finish() and the interrupt path write: attributes reset, cursor shown.
inline constexpr std::string_view restore = "\x1b[0m\x1b[?25h";
// "\x1b[48;2;R;G;Bm", or with the 256-colour palette "\x1b[48;5;Nm"
std::string background(cycle::Rgb colour, Palette palette = Palette::truecolour);
// "\x1b[38;2;R;G;Bm", or "\x1b[38;5;Nm"
std::string foreground(cycle::Rgb colour, Palette palette = Palette::truecolour);
std::string cursor_up(int lines); // "\x1b[<n>A"
} // namespace esc

} // namespace halcyra::view
