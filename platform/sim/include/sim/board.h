// The simulated board: the platform API on the host, with a virtual microsecond clock in
// place of the timer. The board knows nothing of what the application does with its pins: it
// tells a listener (the program's front end) what happens, and the front end decides what a
// step is, what to show and when the run has done enough.
#pragma once

#include "PinNames.h"

#include <cstdint>
#include <string>

namespace halcyra::sim {

// What happens on the simulated board, in virtual microseconds since reset.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void opened(std::uint64_t at_us, PinName pin, std::uint32_t period_us) = 0;
    virtual void written(std::uint64_t at_us, PinName pin, float requested, double duty) = 0;
    virtual void width_set(std::uint64_t at_us, PinName pin, int ms, double duty) = 0;
    // A wait of `us` microseconds from `start_us`; false ends the run once it is over.
    virtual bool waited(std::uint64_t start_us, std::uint64_t us) = 0;
    // The platform's fatal error, after the message went to the error stream.
    virtual void fatal(std::uint64_t at_us, const char* message) = 0;
    // The run ends now: the listener says what it has to say and gives the exit status.
    virtual int finished(bool fatal) = 0;
};

class Board {
public:
    static Board& instance();

    void listen(Listener* listener) { listener_ = listener; }
    std::uint64_t now_us() const { return now_us_; }

    void open(PinName pin);
    void write(PinName pin, float requested);
    void width(PinName pin, int ms);
    void wait_us(std::uint64_t us);
    [[noreturn]] void fatal(const char* message);

    static constexpr std::uint32_t period_us = 20'000;

private:
    [[noreturn]] void finish(bool fatal);

    Listener* listener_ = nullptr;
    std::uint64_t now_us_ = 0;
};

// "p22" for the board's named pins, "P1_18" for the rest.
std::string pin_label(PinName pin);

} // namespace halcyra::sim
