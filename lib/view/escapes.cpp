/*
 * Builds terminal escape sequences as strings and writes nothing itself. The colour functions put
 * the three components in directly for 24-bit colour, and otherwise send the index palette_index()
 * finds.
 */
#include "halcyra/view/escapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "halcyra/text.h"

namespace halcyra::view {

using text::format;

int palette_index(cycle::Rgb colour) {
    static constexpr std::array<int, 6> levels = {0, 95, 135, 175, 215, 255};
    auto square = [](int v) { return v * v; };
    auto nearest_level = [&](int v) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < levels.size(); ++i) {
            // The strict comparison keeps the lower level on a tie: 115 lies 20 from both 95 and
            // 135 and gets 95.
            if (std::abs(v - levels[i]) < std::abs(v - levels[best])) {
                best = i;
            }
        }
        return best;
    };
    const std::size_t r = nearest_level(colour.r);
    const std::size_t g = nearest_level(colour.g);
    const std::size_t b = nearest_level(colour.b);
    const int cube_distance =
        square(colour.r - levels[r]) + square(colour.g - levels[g]) + square(colour.b - levels[b]);
    // The grey nearest to a colour is the one nearest to the mean of its components.
    const double mean = (colour.r + colour.g + colour.b) / 3.0;
    // The clamp is needed at both ends: a mean of 0 rounds to step -1 and one of 255 to step 25.
    const int step = std::clamp(static_cast<int>(std::lround((mean - 8) / 10)), 0, 23);
    const int grey = 8 + 10 * step;
    const int grey_distance =
        square(colour.r - grey) + square(colour.g - grey) + square(colour.b - grey);
    // On a tie the cube wins. For (128, 128, 128) the cube's 135 is 147 away in squares and grey
    // 128 is 0 away, giving 244.
    if (grey_distance < cube_distance) {
        return 232 + step;
    }
    // Red counts in 36s and green in 6s: (255, 0, 0) has r = 5 and gives 196.
    return 16 + static_cast<int>(36 * r + 6 * g + b);
}

namespace esc {
std::string background(cycle::Rgb colour, Palette palette) {
    return palette == Palette::truecolour
               ? format("\x1b[48;2;%d;%d;%dm", colour.r, colour.g, colour.b)
               : format("\x1b[48;5;%dm", palette_index(colour));
}
std::string foreground(cycle::Rgb colour, Palette palette) {
    return palette == Palette::truecolour
               ? format("\x1b[38;2;%d;%d;%dm", colour.r, colour.g, colour.b)
               : format("\x1b[38;5;%dm", palette_index(colour));
}
std::string cursor_up(int lines) {
    return format("\x1b[%dA", lines);
}
} // namespace esc

} // namespace halcyra::view
