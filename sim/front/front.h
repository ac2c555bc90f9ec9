// The front end of halcyra-sim: the command line (on the run options it shares with
// halcyra-emu, lib/options), the trace, the live view and the summary.
// It hears what happens on the simulated board and decides what a step is (the duties
// written, then a wait), how to show it, and when the run has done what it was asked.
#pragma once

#include "halcyra/cycle.h"
#include "halcyra/options.h"
#include "halcyra/trace.h"
#include "halcyra/view/show.h"
#include "sim/board.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace halcyra::sim {

struct Options : options::Run {
    bool steps = false; // print a line per step
};

// The longest run that may be asked for, in virtual seconds: ten years.
inline constexpr double max_duration_s = options::max_virtual_s;

// Parses the command line and the HALCYRA_SIM_* environment; exits on a usage error.
Options parse_options(int argc, const char* const* argv);

class Front : public Listener {
public:
    static Front& instance();
    void configure(const Options& options);

    void opened(std::uint64_t at_us, PinName pin, std::uint32_t period_us) override;
    void written(std::uint64_t at_us, PinName pin, float requested, double duty) override;
    void width_set(std::uint64_t at_us, PinName pin, int ms, double duty) override;
    bool waited(std::uint64_t start_us, std::uint64_t us) override;
    void fatal(std::uint64_t at_us, const char* message) override;
    int finished(bool fatal) override;

private:
    void set_duty(PinName pin, double duty);
    std::string summary() const;

    Options options_;
    std::FILE* trace_file_ = nullptr;
    std::optional<trace::Writer> trace_;
    std::optional<view::Show> show_;
    cycle::Duties duty_{};
    std::uint64_t waits_ = 0;
    std::uint64_t now_us_ = 0;
};

} // namespace halcyra::sim
