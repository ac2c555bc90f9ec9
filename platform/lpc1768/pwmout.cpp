// mbed::PwmOut on the LPC1768's PWM1 block.
//
// PWM1 is one counter with seven match registers: MR0 sets the period shared by all six
// outputs, and in single-edge mode output n goes high at the start of each period and low
// when the counter reaches MRn. New match values are written to shadow registers and only
// taken over at the end of a period, for the channels whose bit is set in LER; so an update
// never produces a short or doubled pulse.
#include "mbed.h"

#include "halcyra/fixed_point.h"
#include "halcyra/pwm_pins.h"
#include "lpc1768/board.h"
#include "lpc1768/peripherals.h"
#include "lpc1768/pin_connect.h"

#include <cstddef>

namespace {

using namespace lpc1768;

// A period of P ticks: the counter counts 0 to MR0 and holds MR0 for a full tick before it
// resets, so MR0 = P - 1.
constexpr std::uint32_t period_ticks = pwm_ticks(Board::pwm_period_us);
constexpr std::uint32_t period_mr0 = period_ticks - 1;

// A match value above MR0 is never reached, so the output is never reset: steady high.
// MR0 itself would still give a one-tick low pulse at the end of every period.
constexpr std::uint32_t steady_high = period_ticks;
static_assert(steady_high > period_mr0);

constexpr std::uint32_t ticks_per_ms = Board::pwm_clock_hz / 1000;

// MR1 to MR3 follow MR0; MR4 to MR6 sit after the capture registers.
constexpr std::uint8_t match_offset[] = {
    offsetof(Pwm, MR0), offsetof(Pwm, MR1), offsetof(Pwm, MR2), offsetof(Pwm, MR3),
    offsetof(Pwm, MR4), offsetof(Pwm, MR5), offsetof(Pwm, MR6),
};

reg32& match_register(Pwm& pwm, unsigned channel) {
    return *reinterpret_cast<reg32*>(reinterpret_cast<std::uintptr_t>(&pwm) +
                                     match_offset[channel]);
}

// Writes the shadow match value and asks for it to be taken over at the next period
// boundary. LER is read back and OR-ed: other channels' requests still pending in it must
// survive. If the hardware takes a request over between the read and the write, writing its
// bit again only takes the same value over once more.
void set_match(unsigned channel, std::uint32_t ticks) {
    Pwm& pwm = pwm1();
    match_register(pwm, channel) = ticks;
    pwm.LER = pwm.LER | pwm::ler_latch(channel);
}

void enable_channel(unsigned channel) {
    Pwm& pwm = pwm1();
    SystemControl& sc = system_control();
    sc.PCONP = sc.PCONP | sc::pconp_pwm1;
    const bool running = (pwm.TCR & pwm::tcr_pwm_enable) != 0;
    if (!running) {
        // First channel: set the counter up while it is held in reset. With PWM mode off
        // the match registers are written directly, so MR0 and the channel's match hold
        // from the first period on.
        pwm.TCR = pwm::tcr_counter_reset;
        pwm.PR = 0; // count every peripheral clock: 24 MHz
        pwm.MCR = pwm::mcr_reset_on_mr0;
    }
    // Every channel sets the same shared period, and a zero width; while the counter runs
    // they go in at the next period boundary.
    pwm.MR0 = period_mr0;
    match_register(pwm, channel) = 0;
    pwm.LER = pwm.LER | pwm::ler_latch(0) | pwm::ler_latch(channel);
    pwm.PCR = (pwm.PCR & ~pwm::pcr_double_edge(channel)) | pwm::pcr_enable(channel);
    if (!running) {
        pwm.TCR = pwm::tcr_counter_enable | pwm::tcr_pwm_enable;
    }
}

} // namespace

namespace mbed {

PwmOut::PwmOut(PinName pin, const char* /*name*/) : pin_(pin), channel_(0) {
    const halcyra::PwmPin* entry = halcyra::find_pwm_pin(pin);
    if (entry == nullptr) {
        fatal_error(halcyra::pinmap_not_found);
    }
    channel_ = entry->channel;
    enable_channel(channel_);
    // Route the pin last, once the channel's output is defined (low).
    select_function(pin_connect(), pin, entry->function);
}

// Leaves the output steady low; the pin stays connected to PWM1.
PwmOut::~PwmOut() {
    set_match(channel_, 0);
}

void PwmOut::write(float value) {
    const std::uint64_t ticks = halcyra::round_scaled(value, period_ticks);
    set_match(channel_, ticks >= period_ticks ? steady_high : static_cast<std::uint32_t>(ticks));
}

void PwmOut::pulsewidth_ms(int ms) {
    std::uint32_t ticks = 0;
    if (ms > 0) {
        const std::uint64_t wanted = std::uint64_t{static_cast<std::uint32_t>(ms)} * ticks_per_ms;
        ticks = wanted >= period_ticks ? steady_high : static_cast<std::uint32_t>(wanted);
    }
    set_match(channel_, ticks);
}

} // namespace mbed
