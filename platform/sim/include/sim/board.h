// The simulated board: the platform API on the host, with a virtual microsecond clock in
// place of the timer and a trace in place of the PWM pins.
#pragma once

#include "PinNames.h"
#include "halcyra/trace.h"
#include "halcyra/view.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace halcyra::sim {

struct Options {
    std::optional<int> cycles;        // end after this many application cycles
    std::optional<double> duration_s; // or at this virtual time
    std::string trace_path;           // "-" for standard output
    bool steps = false;               // print a line per step
    bool live = false;                // the live view of the LED
    bool no_colour = false;           // plain lines even on a terminal
    bool forever = false;             // until interrupted
    double speed = 0;                 // pace at this many times real time; 0 unpaced
    bool quiet = false;               // no summary
};

// Parses the command line and the HALCYRA_SIM_* environment; exits on a usage error.
Options parse_options(int argc, const char* const* argv);

class Board {
public:
    static Board& instance();

    void configure(const Options& options);
    std::uint64_t now_us() const { return now_us_; }

    void open(PinName pin);
    void write(PinName pin, float requested);
    void width(PinName pin, int ms);
    void wait_us(std::uint64_t us);
    [[noreturn]] void fatal(const char* message);

    static constexpr std::uint32_t period_us = 20'000;

private:
    void set_duty(PinName pin, double duty);
    [[noreturn]] void finish(int status = 0);

    Options options_;
    std::FILE* trace_file_ = nullptr;
    std::optional<trace::Writer> trace_;
    std::uint64_t now_us_ = 0;
    std::array<double, 3> duty_{}; // red, green, blue as they are now
    trace::CycleCounter cycles_;
    std::uint64_t waits_ = 0;
    std::optional<view::LiveView> live_;
    std::optional<view::Pacer> pacer_;
    std::optional<view::Progress> progress_;
};

// "p22" for the board's named pins, "P1_18" for the rest.
std::string pin_label(PinName pin);

} // namespace halcyra::sim
