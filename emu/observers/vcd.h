// The waveform of the board's named pins as a VCD file.
#pragma once

#include <cstdio>
#include <vector>

#include "chip/events.h"
#include "observers/vcd_writer.h"

namespace halcyra::emu {

class VcdObserver : public Observer {
public:
    struct Signal {
        ChipPin pin;
        std::string name;
    };
    // The signals in the order they are declared (and, at one moment, written). Times are
    // rounded to the timescale's unit, half up.
    VcdObserver(std::FILE* out, const Clock& clock, std::vector<Signal> signals,
                const VcdTimescale& timescale = vcd_default_timescale);
    void pin_level(Cycles at, ChipPin pin, Level level) override;
    void reset(Cycles at) override;
    void finished(Cycles at) override;
    bool wants_levels() const override { return true; }

private:
    static std::vector<std::string> names(const std::vector<Signal>& signals);
    std::uint64_t stamp(Cycles at) const;
    void flush_moment();

    VcdWriter writer_;
    const Clock& clock_;
    std::vector<Signal> signals_;
    Femtos unit_;
    std::uint64_t moment_ = 0; // in the timescale's unit
    std::vector<std::pair<std::size_t, Level>> pending_;
};

} // namespace halcyra::emu
