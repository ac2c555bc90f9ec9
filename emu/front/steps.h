// The application's view of the chip's events: where halcyra-emu's front end knows the LED.
// Steps reads how the LED is wired (lib/cycle), turns the chip's waits into the
// application's steps, shows them (lib/view), follows them against the halcyra cycle, draws
// the first cycle, and gives the summary its application lines and the verdict.
#pragma once

#include <cstdint>
#include <string>

#include "chip/machine.h"
#include "front/options.h"
#include "halcyra/cycle.h"
#include "halcyra/view/show.h"
#include "observers/summary.h"

namespace halcyra::emu::front {

class Steps : public Observer {
public:
    Steps(Machine& machine, const Options& options);
    void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                  double duty) override;
    void wait_begin(Cycles at, unsigned timer) override;
    void wait_end(const Wait& wait) override;
    void uart_byte(Cycles at, std::uint8_t byte) override;

    const cycle::Follower& follower() const { return show_.follower(); }
    // Whether the steps asked for have been run.
    bool done() const { return show_.done(); }
    void finish(const std::string& summary) { show_.finish(summary); }
    Summary::Application summary_lines() const;
    // Draws the first cycle's steps, or says why it cannot.
    std::string draw(const std::string& path) const;

private:
    std::string pins_line() const;

    // The instructions per step of one kind, over the run: counts and extremes, so that a run
    // of any length is summed up in the same few words.
    struct Kind {
        std::uint64_t total = 0, lo = ~std::uint64_t{0}, hi = 0;
        std::int64_t n = 0;
        void add(std::uint64_t instructions);
    };
    enum KindIndex : std::size_t { sweep, pattern, after_departure };
    KindIndex kind_of(std::int64_t step) const;

    Machine& machine_;
    const Options& options_;
    view::Show show_;
    cycle::StepBuilder builder_; // the first cycle's steps, for the picture
    std::int64_t ended_ = 0;     // waits ended
    Kind kinds_[3];              // every step but the first, which also runs the start-up
};

// The board's name for a chip pin the LED is wired to ("p22"), or empty.
std::string board_name(ChipPin pin);

} // namespace halcyra::emu::front
