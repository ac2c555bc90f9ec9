/*
 * Passes each event to the registered observers one after another, in the order they were added,
 * and returns to the publisher once the last has handled it. The publishing methods hold a
 * layer::outputs scope for the whole loop. Observers are kept as raw pointers, so one must outlive
 * the last event published, and an observer must not call observe() from a callback, since growing
 * the vector would invalidate the running loop.
 */
#include "chip/events.h"

#include <sstream>

#include "chip/layer.h"
#include "halcyra/text.h"

namespace halcyra::emu {

std::string Fault::report() const {
    std::ostringstream out;
    out << what;
    if (address) {
        out << " (address " << text::hex(*address);
        // The alias and the size show only within the address clause; a size of 0 leaves out the
        // access's direction too.
        if (alias) {
            out << " through its bit-band alias " << text::hex(*alias);
        }
        if (size != 0) {
            out << ", " << size << "-byte " << (write ? "write" : "read");
        }
        out << ")";
    }
    out << " at PC " << text::hex(pc);
    return out.str();
}

std::uint64_t Wait::length_ns() const {
    // Converted before multiplying: in 64 bits, ticks times 10^9 would wrap beyond about 18.4
    // billion ticks.
    const Femtos scaled = Femtos(ticks) * 1'000'000'000ULL * tick_rate.den;
    // Adding half the divisor rounds to nearest: 2 ticks at 3 MHz are 666.67 ns and give 667. The
    // rate's numerator must not be 0.
    return static_cast<std::uint64_t>((scaled + tick_rate.num / 2) / tick_rate.num);
}

void Events::observe(Observer* observer) {
    observers_.push_back(observer);
    // Asked once, here: a later change in the observer's answer goes unnoticed.
    wants_levels_ = wants_levels_ || observer->wants_levels();
}

void Events::pwm_output(Cycles at, ChipPin pin, unsigned channel, unsigned __int128 period_us) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pwm_output(at, pin, channel, period_us);
    }
}

void Events::pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match, double duty) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pwm_duty(at, pin, channel, match, duty);
    }
}

// Once published, a level reaches every observer, even those that did not ask for levels.
void Events::pin_level(Cycles at, ChipPin pin, Level level) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pin_level(at, pin, level);
    }
}

void Events::uart_byte(Cycles at, std::uint8_t byte) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->uart_byte(at, byte);
    }
}

void Events::wait_begin(Cycles at, unsigned timer) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->wait_begin(at, timer);
    }
}

void Events::wait_end(const Wait& wait) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->wait_end(wait);
    }
}

void Events::fault(const Fault& fault) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->fault(fault);
    }
}

void Events::exception_entry(const ExceptionEntry& entry) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->exception_entry(entry);
    }
}

void Events::exception_return(const ExceptionReturn& back) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->exception_return(back);
    }
}

void Events::reset(Cycles at) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->reset(at);
    }
}

// The observers stay registered afterwards.
void Events::finished(Cycles at) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->finished(at);
    }
}

} // namespace halcyra::emu
