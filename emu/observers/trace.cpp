#include "observers/trace.h"

#include <algorithm>

namespace halcyra::emu {

TraceObserver::TraceObserver(std::FILE* out, const Clock& clock, PinNames names)
    : writer_(out), clock_(clock), names_(std::move(names)) {}

void TraceObserver::add(Cycles at, const PinEvent& event) {
    if (!pending_.empty() && at != moment_) {
        flush_moment();
    }
    if (pending_.empty()) {
        moment_ = at;
        moment_ns_ = clock_.ns(at);
    }
    pending_.push_back(event);
}

void TraceObserver::flush_moment() {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [this](const PinEvent& a, const PinEvent& b) {
                         return names_.rank(a.pin) < names_.rank(b.pin);
                     });
    const std::uint64_t at = moment_ns_;
    for (const PinEvent& e : pending_) {
        if (e.open) {
            writer_.open(at, names_.name(e.pin), e.value);
        } else {
            writer_.duty(at, names_.name(e.pin), static_cast<std::uint32_t>(e.value), e.duty);
        }
    }
    pending_.clear();
}

void TraceObserver::pwm_output(Cycles at, ChipPin pin, unsigned /*channel*/,
                               unsigned __int128 period_us) {
    add(at, {pin, true, period_us, 0});
}

void TraceObserver::pwm_duty(Cycles at, ChipPin pin, unsigned /*channel*/, std::uint32_t match,
                             double duty) {
    add(at, {pin, false, match, duty});
}

void TraceObserver::wait_end(const Wait& wait) {
    flush_moment();
    writer_.wait(clock_.ns(wait.start), wait.length_ns());
}

// A line ends at LF or CR LF; every other byte is part of it. At max_uart_line bytes it is
// written out, so that an image that never ends its line keeps the trace's memory bounded.
void TraceObserver::uart_byte(Cycles at, std::uint8_t byte) {
    flush_moment();
    if (byte == '\n') {
        writer_.uart(clock_.ns(at), line_);
        line_.clear();
        cr_ = false;
        return;
    }
    if (cr_) {
        add_to_line('\r');
    }
    cr_ = byte == '\r';
    if (!cr_) {
        add_to_line(static_cast<char>(byte));
    }
    line_ns_ = clock_.ns(at);
}

void TraceObserver::add_to_line(char c) {
    if (line_.size() == max_uart_line) {
        writer_.uart(line_ns_, line_);
        line_.clear();
    }
    line_ += c;
}

void TraceObserver::reset(Cycles at) {
    flush_moment();
    writer_.reset(clock_.ns(at));
}

void TraceObserver::finished(Cycles /*at*/) {
    flush_moment();
    if (cr_) {
        line_ += '\r'; // at the time of the CR, the line's last byte
        cr_ = false;
    }
    if (!line_.empty()) {
        // Sent after the last line end: the run ended before the line did.
        writer_.uart_cut(line_ns_, line_);
        line_.clear();
    }
    writer_.flush();
}

} // namespace halcyra::emu
