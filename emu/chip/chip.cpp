/*
 * Constructs the chip's peripheral models around one shared system control block, giving each
 * timer, PWM1 and UART0 its power bit from the memory map.
 */
#include "chip/chip.h"

#include "chip/memory_map.h"

namespace halcyra::emu {

namespace {

// A block's PCONP bit, from its row of the memory map.
unsigned power_bit(const Region& r) {
    // Throws if the row has no power bit, so the chip is not built.
    return r.power_bit.value();
}

} // namespace

// Members initialise in declaration order, so sc and pincon must stay declared before the models
// that take them.
Chip::Chip(Clock& clock, PwmSink& pwm_sink, UartSink& uart_sink, BrokenClocks broken)
    : sc(clock, broken), timers{{Timer("TIMER0", Pclk::timer0, sc, power_bit(timer_region(0))),
                                 Timer("TIMER1", Pclk::timer1, sc, power_bit(timer_region(1))),
                                 Timer("TIMER2", Pclk::timer2, sc, power_bit(timer_region(2))),
                                 Timer("TIMER3", Pclk::timer3, sc, power_bit(timer_region(3)))}},
      pwm1(sc, pincon, pwm_sink, power_bit(region("PWM1"))),
      uart0(sc, pincon, uart_sink, power_bit(region("UART0"))) {}

} // namespace halcyra::emu
