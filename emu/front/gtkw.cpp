/*
 * Turns the run's options and the cycle's facts into the text of a GTKWave save file and writes it
 * out. write_gtkw() joins the view (which VCD, its time unit, how much time to show) with one
 * signal per wire and hands both to gtkw_save_file(). The run calls it after the VCD has been
 * closed.
 */
#include "front/gtkw.h"

#include <cstdio>
#include <filesystem>

#include "halcyra/cycle.h"
#include "halcyra/trace.h"

namespace halcyra::emu::front {

namespace {

GtkwColour trace_colour(cycle::Colour c) {
    switch (c) {
    case cycle::Colour::red:
        return GtkwColour::red;
    case cycle::Colour::green:
        return GtkwColour::green;
    case cycle::Colour::blue:
        return GtkwColour::blue;
    }
    return GtkwColour::normal;
}

} // namespace

GtkwView gtkw_view(const std::string& vcd_path, const VcdTimescale& timescale) {
    GtkwView view;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(vcd_path, error);
    // Absolute, so that the save file names the same VCD whatever directory it is opened from;
    // vcd_path stands as given when that fails.
    view.dumpfile = error ? vcd_path : absolute.lexically_normal().string();
    view.timescale = timescale;
    // One cycle from reset, and a little more: the first cycle starts after the image's
    // start-up (some 0.65 ms), so its last step ends just past the cycle's length.
    const double cycle_s = (cycle::shape.sweep_steps * double{cycle::shape.sweep_wait_us} +
                            cycle::shape.pattern_steps * double{cycle::shape.pattern_wait_us}) /
                           1e6;
    view.span_s = cycle_s * 1.02;
    return view;
}

std::vector<GtkwSignal> gtkw_signals() {
    std::vector<GtkwSignal> signals;
    signals.reserve(cycle::wiring.size());
    for (const cycle::Wire& w : cycle::wiring) {
        // The first field must equal the name run.cpp gives the VcdObserver, also board_pin, or
        // the view would name a signal the VCD lacks.
        signals.push_back(
            {std::string(w.board_pin),
             std::string(cycle::name(w.colour)) + " (" + std::string(w.board_pin) + ")",
             trace_colour(w.colour)});
    }
    return signals;
}

std::string write_gtkw(const Options& options) {
    const std::string text = gtkw_save_file(
        gtkw_view(options.vcd_path,
                  vcd_timescale(options.vcd_timescale).value_or(vcd_default_timescale)),
        gtkw_signals());
    std::FILE* f = std::fopen(options.gtkw_path.c_str(), "w");
    if (f == nullptr) {
        return "cannot write " + options.gtkw_path;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    return trace::close_output(f, options.gtkw_path);
}

} // namespace halcyra::emu::front
