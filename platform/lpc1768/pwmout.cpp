// mbed::PwmOut on the LPC1768's PWM1 block.
//
// PWM1 is one counter with seven match registers: MR0 sets the period shared by all six
// outputs, and in single-edge mode output n goes high at the start of each period and low
// MRn ticks later. New match values are written to shadow registers and only taken over at
// the end of a period, for the channels whose bit is set in LER; so an update never produces
// a short or doubled pulse.
#include "mbed.h"

#include "halcyra/fixed_point.h"
#include "halcyra/pwm_pins.h"
#include "lpc1768/board.h"
#include "lpc1768/peripherals.h"
#include "lpc1768/pin_connect.h"

#include <iterator>

namespace {

using namespace lpc1768;
using halcyra::PwmChannel;

// A period of P ticks. In PWM mode the MR0 match resets the counter to 1, not 0 (the user
// manual's TCR description), so it counts 1 to MR0: MR0 = P. Only the first period after the
// counter reset starts from 0, and is one tick longer.
constexpr std::uint32_t period_ticks = pwm_ticks(Board::pwm_period_us);
constexpr std::uint32_t period_mr0 = period_ticks;

// A match value above MR0 is never reached, so the output is never reset: steady high, one
// fixed value for every duty that rounds to the whole period. MR0's own value would be dark:
// its clear falls on the moment of the next period's set, and the clear wins, so the output
// would stay low, the same as a match of 0. No channel is ever given it.
constexpr std::uint32_t steady_high = period_mr0 + 1;
static_assert(steady_high > period_mr0);

// The match value for a high time of `ticks`: below the period as it is, the whole period or
// more steady high.
constexpr std::uint32_t match_for(std::uint64_t ticks) {
    return ticks >= period_mr0 ? steady_high : static_cast<std::uint32_t>(ticks);
}
static_assert(match_for(period_mr0) == steady_high, "MR0's value is no channel's");

constexpr std::uint32_t ticks_per_ms = Board::pwm_clock_hz / 1000;

// Channel n's match register MRn, by the channel's number: MR1 to MR3 follow MR0, MR4 to
// MR6 sit after the capture registers. MR0, the period, is no channel's.
constexpr reg32 Pwm::*match_registers[] = {
    &Pwm::MR0, &Pwm::MR1, &Pwm::MR2, &Pwm::MR3, &Pwm::MR4, &Pwm::MR5, &Pwm::MR6,
};
static_assert(std::size(match_registers) == halcyra::channel_number(PwmChannel::pwm1_6) + 1);

reg32& match_register(Pwm& pwm, PwmChannel channel) {
    return pwm.*match_registers[halcyra::channel_number(channel)];
}

// Writes the shadow match value and asks for it to be taken over at the next period
// boundary. LER is read back and OR-ed: other channels' requests still pending in it must
// survive. If the hardware takes a request over between the read and the write, writing its
// bit again only takes the same value over once more.
void set_match(PwmChannel channel, std::uint32_t ticks) {
    Pwm& pwm = pwm1();
    match_register(pwm, channel) = ticks;
    pwm.LER = pwm.LER.read() | pwm::ler_latch(channel);
}

void enable_channel(PwmChannel channel) {
    Pwm& pwm = pwm1();
    SystemControl& sc = system_control();
    sc.PCONP = sc.PCONP | sc::pconp_pwm1;
    const bool running = pwm.TCR.read().contains(pwm::tcr_pwm_enable);
    if (!running) {
        // First channel: set the counter up while it is held in reset. With PWM mode off
        // the match registers are written directly, so MR0 and the channel's match hold
        // from the first period on.
        pwm.TCR = pwm::tcr_counter_reset;
        pwm.PR = 0; // count every tick of PWM1's clock (Board::pwm_clock_hz)
        pwm.MCR = pwm::mcr_reset_on_mr0;
    }
    // Every channel sets the same shared period, and a zero width; while the counter runs
    // they go in at the next period boundary.
    pwm.MR0 = period_mr0;
    match_register(pwm, channel) = 0;
    pwm.LER = pwm.LER.read() | pwm::ler_latch_period | pwm::ler_latch(channel);
    pwm.PCR = (pwm.PCR.read() & ~pwm::pcr_double_edge(channel)) | pwm::pcr_enable(channel);
    if (!running) {
        pwm.TCR = pwm::tcr_counter_enable | pwm::tcr_pwm_enable;
    }
}

} // namespace

namespace mbed {

PwmOut::PwmOut(PinName pin, const char* /*name*/) : pin_(pin), channel_{} {
    const halcyra::PwmPin* entry = halcyra::find_pwm_pin(pin);
    if (entry == nullptr) {
        fatal_error(halcyra::pinmap_not_found);
    }
    channel_ = entry->channel;
    enable_channel(channel_);
    // Route the pin last, once the channel's output is defined (low).
    select_function(pin_connect(), entry->pin, entry->function);
}

// Leaves the output steady low; the pin stays connected to PWM1.
PwmOut::~PwmOut() {
    set_match(channel_, 0);
}

void PwmOut::write(float value) {
    set_match(channel_, match_for(halcyra::round_scaled(value, period_ticks)));
}

void PwmOut::pulsewidth_ms(int ms) {
    std::uint64_t ticks = 0;
    if (ms > 0) {
        ticks = std::uint64_t{static_cast<std::uint32_t>(ms)} * ticks_per_ms;
    }
    set_match(channel_, match_for(ticks));
}

} // namespace mbed
