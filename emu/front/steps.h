// The application's view of the chip's events: where halcyra-emu's front end knows the LED.
// Steps reads how the LED is wired (lib/cycle), turns the chip's waits into the
// application's steps, shows them (lib/view), follows them against the halcyra cycle, draws
// the first cycle, and gives the summary its application lines and the verdict.
//
// The view shows each step as it begins, with the duties the pins are about to take. The
// verdict is made as halcyra-check makes it from the trace: the steps collected from the
// waits and the duties the pins showed (cycle::StepBuilder), followed by cycle::Follower, so
// that --check and a check of the run's trace name the same step with the same words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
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
    // Everything has been published: the last steps are followed.
    void finished(Cycles at) override;
    // A reset under a debugger: the image starts again, and so does the check against the
    // cycle, from its first step.
    void reset(Cycles at) override;

    // The follower of the verdict since the last reset (or the start).
    const cycle::Follower& follower() const { return verdict_; }
    // Whether the run follows the cycle: every stretch between resets does.
    bool following() const;
    // The follower's verdict, or that of the first stretch before a reset that departed.
    std::string verdict() const;
    // Whether the steps asked for have been run.
    bool done() const { return show_.done(); }
    // Ends UART0's last line on standard error, if the run stopped in one, then shows the
    // summary.
    void finish(const std::string& summary);
    Summary::Application summary_lines() const;
    // Draws the first cycle's steps, or says why it cannot.
    std::string draw(const std::string& path) const;
    // The pace the steps are shown at (--speed), which a debugger's stops leave out.
    view::Pacer& pacer() { return show_.pacer(); }

private:
    void stop();
    void checks_warnings(Summary::Application& app) const;
    // The steps whose duties are final, to the verdict's follower.
    void follow_settled();
    void settle(double time_us);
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
    cycle::StepBuilder builder_;       // the first cycle's steps, for the picture
    cycle::StepBuilder stream_;        // every step, taken as it settles, for the verdict
    std::vector<cycle::Step> settled_; // what was taken, its storage kept from one to the next
    cycle::Follower verdict_;
    std::int64_t ended_ = 0; // waits ended since the start or the last reset
    // Instructions of steps ended that the verdict has not reached yet (a step is followed
    // once its duties are final), by step.
    std::vector<std::pair<std::int64_t, std::uint64_t>> unfollowed_;
    Kind kinds_[3];             // every step but the first of each stretch (it runs the start-up)
    bool uart_in_line_ = false; // UART0's last byte on standard error was no '\n'
    // The stretches of the run that resets ended: how many, their steps and cycles in all, the
    // verdicts of the first few, and the first that departed from the cycle, so that however
    // often a debugger resets, what is kept stays the same size.
    struct Stretch {
        std::int64_t steps = 0, cycles = 0;
        std::optional<std::int64_t> departed_at;
        std::string verdict;
    };
    static constexpr std::size_t stretches_shown = 8;
    std::vector<Stretch> before_resets_; // the first stretches_shown
    std::int64_t resets_ = 0, steps_before_ = 0, cycles_before_ = 0, unlisted_departures_ = 0;
    std::optional<std::string> first_departure_; // "before reset N: " and its verdict
};

// The board's name for a chip pin the LED is wired to ("p22"), or empty.
std::string board_name(ChipPin pin);

} // namespace halcyra::emu::front
