// The trace (docs/trace-format.md) as the emulator writes it: PWM outputs starting, duties
// taking effect, waits and UART lines, with the pins named as the board names them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "chip/events.h"
#include "halcyra/trace.h"
#include "observers/pin_names.h"

namespace halcyra::emu {

class TraceObserver : public Observer {
public:
    TraceObserver(std::FILE* out, const Clock& clock, PinNames names);
    void pwm_output(Cycles at, ChipPin pin, unsigned channel, unsigned __int128 period_us) override;
    void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                  double duty) override;
    void wait_end(const Wait& wait) override;
    void uart_byte(Cycles at, std::uint8_t byte) override;
    void reset(Cycles at) override;
    void finished(Cycles at) override;

private:
    // Pin events of one moment, written together in the pins' order.
    struct PinEvent {
        ChipPin pin;
        bool open = false;
        unsigned __int128 value = 0; // period in us, or match ticks
        double duty = 0;
    };
    void add(Cycles at, const PinEvent& event);
    void flush_moment();
    void add_to_line(char c);

    trace::Writer writer_;
    const Clock& clock_;
    PinNames names_;
    Cycles moment_ = 0;
    // Its time, taken as the moment's first event is published: the clock keeps no old
    // segments, and the moment may be written after the image changed its clock.
    std::uint64_t moment_ns_ = 0;
    std::vector<PinEvent> pending_;
    // The UART line being sent: its bytes so far, the time of the last (taken as it came, for
    // the clock keeps no old segments), and a CR that ends the line if an LF follows (CR LF),
    // or is part of it if anything else does. A line is written out at max_uart_line bytes.
    static constexpr std::size_t max_uart_line = std::size_t{16} * 1024;
    std::string line_;
    std::uint64_t line_ns_ = 0;
    bool cr_ = false;
};

} // namespace halcyra::emu
