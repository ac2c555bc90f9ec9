// --gtkw FILE: a GTKWave save file for the VCD of --vcd, from the application's facts: the
// LED's three pins named by their colour and drawn in it, zoomed to one halcyra cycle.
#pragma once

#include <string>

#include "front/options.h"
#include "observers/vcd_gtkw.h"

namespace halcyra::emu::front {

// The view of the VCD at `vcd_path` that the save file gives, and the signals in it.
GtkwView gtkw_view(const std::string& vcd_path, const VcdTimescale& timescale);
std::vector<GtkwSignal> gtkw_signals();

// Writes options.gtkw_path; "" or what went wrong.
std::string write_gtkw(const Options& options);

} // namespace halcyra::emu::front
