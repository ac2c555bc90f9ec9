// The LPC1768's peripheral models, wired to one another as on the chip: the system control
// block owns the clocks and the power, the timers and PWM1 count from them, and PWM1 drives
// the pins the pin connect block routes to it.
#pragma once

#include <array>

#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"

namespace halcyra::emu {

struct Chip {
    Chip(Clock& clock, PwmSink& pwm_sink, UartSink& uart_sink);
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Brings every model that publishes on its own up to `now` (PWM1: its period boundaries
    // and edges), so that what it did until then is published before what comes next.
    void advance(Cycles now) { pwm1.advance(now); }

    SysCtl sc;
    PinCon pincon;
    Scb scb;
    std::array<Timer, 4> timers;
    Pwm1 pwm1;
    Uart0 uart0;
};

} // namespace halcyra::emu
