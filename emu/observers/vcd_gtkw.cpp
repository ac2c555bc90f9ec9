#include "observers/vcd_gtkw.h"

#include <cmath>

#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

constexpr int tree_width = 180;  // [sst_width]: the signal search tree
constexpr int names_width = 150; // [signals_width]: the signals' names
// What else the window's width holds: the borders, the panes' handles and padding, the
// vertical scroll bar (measured on GTKWave 3.3.118 at its default theme: a 1400-pixel window
// has a wave pane of 952).
constexpr int frame_width = 118;
// GTKWave's time per pixel is its "time per frame", 2^-zoom units, over 200 pixels a frame.
constexpr double pixels_per_frame = 200;

// The wave pane's flags for a one-bit wire: binary values, names right-justified.
constexpr int flags_wire = 0x28;

} // namespace

int gtkw_wave_width(int width) {
    return width - tree_width - names_width - frame_width;
}

double gtkw_zoom(const GtkwView& view) {
    const double units = view.span_s * 1e15 / static_cast<double>(view.timescale.femtos);
    return -std::log2(units / gtkw_wave_width(view.width) * pixels_per_frame);
}

std::string gtkw_save_file(const GtkwView& view, const std::vector<GtkwSignal>& signals) {
    using text::format;
    std::string out = "[*]\n[*] halcyra-emu " HALCYRA_VERSION ": GTKWave save file\n[*]\n";
    out += format("[dumpfile] \"%s\"\n", view.dumpfile.c_str());
    out += "[timestart] 0\n";
    out += format("[size] %d %d\n[pos] -1 -1\n", view.width, view.height);
    // The zoom, then the primary marker and the 26 named ones, none placed.
    out += format("*%.6f -1", gtkw_zoom(view));
    for (int marker = 0; marker < 26; ++marker) {
        out += " -1";
    }
    out += "\n[treeopen] board.\n";
    out +=
        format("[sst_width] %d\n[signals_width] %d\n[sst_expanded] 1\n", tree_width, names_width);
    out += "[sst_vpaned_height] 120\n";
    for (const GtkwSignal& s : signals) {
        out += format("@%x\n[color] %d\n+{%s} board.%s\n", flags_wire, static_cast<int>(s.colour),
                      s.alias.c_str(), s.name.c_str());
    }
    out += "[pattern_trace] 1\n[pattern_trace] 0\n";
    return out;
}

} // namespace halcyra::emu
