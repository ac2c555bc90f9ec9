// A GTKWave save file (.gtkw) for a VCD this emulator wrote: GTKWave opens the waveform with
// the given signals in the wave pane, each under a name of its own and in a colour, zoomed so
// that the pane shows a span of time from 0. What the signals are called and how long a span
// is worth seeing is the caller's (the front end's, from lib/cycle).
#pragma once

#include <string>
#include <vector>

#include "observers/vcd_writer.h"

namespace halcyra::emu {

// GTKWave's trace colours, as its save files number them.
enum class GtkwColour : int { normal = 0, red = 1, orange = 2, yellow = 3, green = 4, blue = 5 };

struct GtkwSignal {
    std::string name;  // the VCD's signal ("p22"), in the scope "board"
    std::string alias; // what the wave pane calls it ("red (p22)")
    GtkwColour colour = GtkwColour::normal;
};

struct GtkwView {
    std::string dumpfile; // the VCD, as GTKWave is to open it (an absolute path)
    VcdTimescale timescale = vcd_default_timescale;
    double span_s = 1;              // the time the wave pane shows, from 0
    int width = 1400, height = 420; // the window, in pixels
};

// The wave pane's width in a window of `width` pixels: what the signal tree and the names
// leave (their widths are set in the file), less the frame and scroll bar.
int gtkw_wave_width(int width);
// The zoom of the save file that makes the pane show `span_s`: GTKWave shows 2^-zoom units of
// the timescale per 200 pixels.
double gtkw_zoom(const GtkwView& view);

// The save file's text.
std::string gtkw_save_file(const GtkwView& view, const std::vector<GtkwSignal>& signals);

} // namespace halcyra::emu
