// wait() on a free-running 32-bit timer counting microseconds (TIMER3).
#include "mbed.h"

#include "halcyra/fixed_point.h"
#include "lpc1768/board.h"
#include "lpc1768/peripherals.h"

namespace {

using namespace lpc1768;

// The prescale counter counts 0 to PR and the timer counter advances when it wraps, so the
// counter runs at PCLK / (PR + 1), PCLK being TIMER3's clock as SystemInit divides it
// (Board::timer3_divider).
constexpr std::uint32_t ticker_prescale = Board::ticker_pclk_hz / Board::ticker_hz - 1;

Timer& ticker() {
    Timer& timer = ticker_timer();
    SystemControl& sc = system_control();
    // TIMER3 is unpowered after reset, and an unpowered block's registers cannot be relied
    // on, so its power bit is looked at before its enable bit.
    if ((sc.PCONP & sc::pconp_timer3) == 0 || !timer.TCR.read().contains(timer::tcr_enable)) {
        sc.PCONP = sc.PCONP | sc::pconp_timer3;
        timer.TCR = timer::tcr_reset;
        timer.CTCR = timer::ctcr_timer_mode;
        timer.PR = ticker_prescale;
        timer.MCR = timer::mcr_free_running;
        timer.TCR = timer::tcr_enable;
    }
    return timer;
}

} // namespace

namespace lpc1768 {

// Busy-waits `us` microseconds from the first read of the counter, which may come partway
// through a tick: the wait can end up to 1 us short of its length (see wait). Unsigned
// differences stay right across the counter's wrap as long as each span is below 2^32;
// longer waits go in spans of 2^31, each measured from the end of the last, so no tick is
// lost between them.
// The loop keeps its state in registers and only loads. Out of line, so that a call of
// wait() costs the same instructions whatever ticker() grows or shrinks to: the emulator's
// traces time every step by them.
[[gnu::noinline]] void ticker_wait_us(std::uint64_t us) {
    const Timer& timer = ticker();
    std::uint32_t start = timer.TC;
    while (us != 0) {
        const std::uint32_t span = us > 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(us);
        while (timer.TC - start < span) {
        }
        start += span;
        us -= span;
    }
}

} // namespace lpc1768

void wait(float seconds) {
    lpc1768::ticker_wait_us(halcyra::round_scaled(seconds, 1'000'000));
}
