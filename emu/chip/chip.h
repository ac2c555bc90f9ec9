// The LPC1768's peripheral models, wired to one another as on the chip: the system control
// block owns the clocks and the power, the timers and PWM1 count from them, PWM1 drives the
// pins the pin connect block routes to it, and an access to any other block breaks a PLL0 feed.
#pragma once

#include <array>

#include "chip/access.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"

namespace halcyra::emu {

struct Chip final : BusListener {
    Chip(Clock& clock, PwmSink& pwm_sink, UartSink& uart_sink, BrokenClocks broken = {});
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Brings every model that publishes on its own up to `now` (PWM1: its period boundaries
    // and edges), so that what it did until then is published before what comes next.
    void advance(Cycles now) { pwm1.advance(now); }

    void accessing(const BusAccess& access) override {
        if (access.model != &sc) {
            sc.other_access();
        }
    }

    SysCtl sc;
    PinCon pincon;
    Scb scb;
    std::array<Timer, 4> timers;
    Pwm1 pwm1;
    Uart0 uart0;
};

} // namespace halcyra::emu
