// The application's view of the chip's events: where halcyra-emu's front end knows the LED.
// Steps reads how the LED is wired (lib/cycle), turns the chip's waits into the
// application's steps, shows them (lib/view), follows them against the halcyra cycle, draws
// the first cycle, and gives the summary its application lines and the verdict.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/machine.h"
#include "front/options.h"
#include "halcyra/cycle.h"
#include "halcyra/view/show.h"
#include "observers/summary.h"

namespace halcyra::emu::front {

class Steps : public Observer {
public:
    // The view, the plain lines and the summary go to `out`.
    Steps(Machine& machine, const Options& options, std::FILE* out = stdout);
    void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                  double duty) override;
    void wait_begin(Cycles at, unsigned timer) override;
    void wait_end(const Wait& wait) override;
    void uart_byte(Cycles at, std::uint8_t byte) override;

    const cycle::Follower& follower() const { return show_.follower(); }
    // Whether the steps asked for have been run.
    bool done() const { return show_.done(); }
    // Ends UART0's last line on standard error, if the run stopped in one, then shows the
    // summary.
    void finish(const std::string& summary);
    Summary::Application summary_lines() const;
    // Draws the first cycle's steps, or says why it cannot.
    std::string draw(const std::string& path) const;

private:
    void stop();
    std::string pins_line() const;

    Machine& machine_;
    const Options& options_;
    view::Show show_;
    cycle::StepBuilder builder_;
    std::vector<std::uint64_t> instructions_; // per step
    bool uart_in_line_ = false;               // UART0's last byte on standard error was no '\n'
};

// The board's name for a chip pin the LED is wired to ("p22"), or empty.
std::string board_name(ChipPin pin);

} // namespace halcyra::emu::front
