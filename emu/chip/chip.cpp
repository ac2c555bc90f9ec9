#include "chip/chip.h"

#include "chip/memory_map.h"

namespace halcyra::emu {

namespace {

unsigned power_bit(std::string_view name) {
    return static_cast<unsigned>(region(name).power_bit);
}

} // namespace

Chip::Chip(Clock& clock, PwmSink& pwm_sink, UartSink& uart_sink)
    : sc(clock), timers{{Timer("TIMER0", Pclk::timer0, sc, power_bit("TIMER0")),
                         Timer("TIMER1", Pclk::timer1, sc, power_bit("TIMER1")),
                         Timer("TIMER2", Pclk::timer2, sc, power_bit("TIMER2")),
                         Timer("TIMER3", Pclk::timer3, sc, power_bit("TIMER3"))}},
      pwm1(sc, pincon, pwm_sink, power_bit("PWM1")),
      uart0(sc, pincon, uart_sink, power_bit("UART0")) {}

} // namespace halcyra::emu
