/*
 * Collects events while the machine runs and turns them, with the machine's final state, into the
 * text report printed at the end. The event methods only update counters, the groups of wait
 * lengths and a bounded list of exceptions, with a stack that pairs each return with its entry.
 * text() then puts the sections together in a fixed order, taking several from the helpers above
 * it; some of these return an empty string when they have nothing to report, so their lines
 * vanish. Wrapping to the width comes last and leaves out the final verdict line.
 */
#include "observers/summary.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "chip/machine.h"
#include "halcyra/text.h"
#include "image/loader.h"

namespace halcyra::emu {

namespace {

using text::format;
using text::grouped;

// "96 MHz", "41.6667 kHz", "0.5 Hz"
std::string mhz(Frequency f) {
    // The unit follows the size, so despite the name a result below 1 MHz comes out in kHz or Hz.
    const double hz = f.hz();
    return hz >= 1e6   ? format("%.6g MHz", hz / 1e6)
           : hz >= 1e3 ? format("%.6g kHz", hz / 1e3)
                       : format("%.6g Hz", hz);
}

// The code read protection the flash sets at 0x2FC, when it sets one (a run with
// --allow-crp): the lock the boot ROM would put on the part.
std::string protection(const Machine& m) {
    std::vector<std::uint8_t> bytes;
    // Memory that can't be read in full gives no line at all instead of an error.
    if (!m.read_memory(crp_address, 4, bytes) || bytes.size() != 4) {
        return {};
    }
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The word is put together low byte first: bytes 78 56 34 12 give 0x12345678.
        word |= std::uint32_t{bytes[i]} << (8 * i);
    }
    const CrpLevel* level = crp_level(word);
    return level == nullptr ? std::string()
                            : format("  code read protection: %s (0x%08X at 0x%X): %s\n",
                                     level->name, level->word, crp_address, level->effect);
}

std::string clocks(const Machine& m) {
    const SysCtl& sc = m.chip().sc;
    std::string out;
    if (sc.broken().oscillator || sc.broken().pll0) {
        out = std::string("  the board as asked: ") +
              (sc.broken().oscillator ? "a main oscillator that never starts" : "") +
              (sc.broken().oscillator && sc.broken().pll0 ? ", " : "") +
              (sc.broken().pll0 ? "a PLL0 that never locks" : "") + "\n";
    }
    out += "  core clock: " + mhz(sc.cclk());
    // PLL0 multiplies its input up to its oscillator (CCO), which CCLKCFG then divides;
    // without PLL0 the divider takes the clock source itself.
    const Frequency divided = sc.pll_connected() ? sc.fcco() : sc.source();
    // The divider is worked back from the two frequencies: 288 MHz from the CCO and a core clock
    // of 96 MHz give 3. A ratio of exactly 1 is left out of the text.
    const double by = divided.hz() / sc.cclk().hz();
    out += ", from the " + sc.clock_source() +
           (sc.pll_connected() ? " through PLL0: multiplied to " + mhz(sc.fcco())
                               : " (PLL0 not connected)") +
           (by != 1 ? format(", divided by %.0f", by) : "") + "\n";
    return out;
}

std::string peripheral_clocks(const Machine& m) {
    const Chip& chip = m.chip();
    std::vector<std::string> parts;
    for (const Region& r : memory_map()) {
        // Only peripherals the run has accessed are listed, so an untouched timer doesn't show up
        // even if it is powered.
        if (r.memory != Memory::peripheral || !m.accessed(r)) {
            continue;
        }
        const std::string off = m.model(r).powered() ? "" : " (not powered)";
        if (r.timer) {
            const Timer& t = chip.timers[*r.timer];
            // The prescaler divides by its register plus one, so 0 needs no mention and 95 reads
            // as 96. Widening before the addition keeps 0xFFFFFFFF from wrapping to 0.
            parts.push_back(std::string(r.name) + " at " + mhz(chip.sc.pclk(t.pclk())) +
                            ", counting at " + mhz(t.tick_rate()) +
                            (t.prescale() == 0
                                 ? ""
                                 : format(" (its prescaler divides by %llu)",
                                          static_cast<unsigned long long>(t.prescale()) + 1)) +
                            off);
        } else if (r.name == "PWM1" || r.name == "UART0") {
            const Pclk which = r.name == "PWM1" ? Pclk::pwm1 : Pclk::uart0;
            parts.push_back(std::string(r.name) + " at " + mhz(chip.sc.pclk(which)) + off);
        }
    }
    // one after the other, as many on a line as fit
    std::string out = "  peripheral clocks in use:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? " " : "; ") + parts[i];
    }
    return out + (parts.empty() ? " none\n" : "\n");
}

std::string blocks(const Machine& m) {
    const Chip& chip = m.chip();
    std::string out;
    if (m.accessed(region("UART0"))) {
        const Uart0& u = chip.uart0;
        // baud() returns 0 for settings without a valid clock, so validity is checked first and
        // the raw settings are shown instead. Offset 0x28 is FDR, read with peek because that
        // leaves virtual time alone.
        const std::string rate =
            u.baud_valid() ? format("%.2f baud (divisor %u)", u.baud(), u.divisor())
                           : format("no valid baud rate (divisor %u, fractional divider 0x%02X)",
                                    u.divisor(), u.peek(0x28, m.cycles()));
        out += format(
            "  UART0: %s, %u bits per character, %s sent%s\n", rate.c_str(), u.bits_per_char(),
            text::counted(static_cast<std::uint64_t>(u.characters()), "character").c_str(),
            m.uart_unrouted() > 0 ? ", some while TXD0 was not routed to pin P0.2" : "");
    }
    if (m.accessed(region("PWM1"))) {
        const Pwm1& p = chip.pwm1;
        // the period as the model counts it: MR0 ticks in PWM mode, MR0 + 1 as a timer
        const std::uint64_t counts = p.period_ticks();
        out += format("  PWM1: a period of %.3f ms (%s count%s of %s), %s\n", p.period_s() * 1e3,
                      grouped(counts).c_str(), counts == 1 ? "" : "s", mhz(p.tick_rate()).c_str(),
                      p.running() ? "running in PWM mode" : "not running in PWM mode");
    }
    return out;
}

// How the run ended, for a handler that was running then.
std::string ending(const Machine& m) {
    // The fault is dereferenced only for a halted stop, which therefore has to come with a fault
    // recorded.
    switch (m.stop()) {
    case Stop::lockup:
        return "the core locked up in it";
    case Stop::halted:
        return "the core halted in it, at PC " + text::hex(m.fault()->pc);
    case Stop::fault:
        return "the run ended in it on a fault";
    default:
        break;
    }
    return "it was running when the run ended";
}

// "72: 63 of exactly 100 ms, 9 of exactly 500 ms", or with the range where they differ.
std::string wait_groups(std::uint64_t waits, const auto& lengths) {
    std::string out = "  waits: " + grouped(waits);
    const char* sep = ": ";
    for (const auto& [ms, g] : lengths) {
        // Equal bounds aren't enough for "exactly": a single wait of 100,000,250 ns has lo equal
        // to hi but isn't 100 ms, so it is printed as about 100 ms with its range in microseconds.
        const bool exact = g.lo == g.hi && g.lo == static_cast<std::uint64_t>(ms) * 1'000'000;
        out += sep + grouped(static_cast<std::uint64_t>(g.count)) +
               (exact ? format(" of exactly %lld ms", ms)
                      : format(" of about %lld ms (%.3f to %.3f us)", ms,
                               static_cast<double>(g.lo) / 1e3, static_cast<double>(g.hi) / 1e3));
        sep = ", ";
    }
    return out + "\n";
}

} // namespace

void Summary::wait_end(const Wait& wait) {
    const std::uint64_t ns = wait.length_ns();
    // Waits are grouped by the nearest whole millisecond: 499,600,000 ns joins the 500 ms group,
    // and anything under half a millisecond lands in group 0. The true shortest and longest
    // lengths are kept beside the count, so the rounding doesn't hide a spread.
    Group& g = lengths_[std::llround(static_cast<double>(ns) / 1e6)];
    ++g.count;
    g.lo = std::min(g.lo, ns);
    g.hi = std::max(g.hi, ns);
    ++waits_;
    wraps_ += wait.wrapped() ? 1 : 0;
}

void Summary::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    // Counts newline bytes, so a last line without one is not included.
    uart_lines_ += byte == '\n' ? 1 : 0;
}

// handlers_ is a stack with one element for each handler still running, holding its index in
// taken_. Once exceptions_kept entries are stored, later ones push an empty index: they are not
// listed, but their returns still pop the right element.
void Summary::exception_entry(const ExceptionEntry& entry) {
    ++exceptions_;
    if (taken_.size() < exceptions_kept) {
        // The index is taken before taken_ grows, so it is the one the new entry is about to get.
        handlers_.emplace_back(taken_.size());
        taken_.push_back({entry, std::nullopt});
    } else {
        handlers_.emplace_back(std::nullopt);
    }
}

void Summary::exception_return(const ExceptionReturn& back) {
    // A return with no matching entry, as after a reset has cleared the stack, is ignored.
    if (handlers_.empty()) {
        return;
    }
    if (const std::optional<std::size_t> i = handlers_.back()) {
        taken_[*i].back = back;
    }
    handlers_.pop_back();
}

// Entries in taken_ stay, so a handler cut short by a reset is later reported as not having
// returned.
void Summary::reset(Cycles /*at*/) {
    handlers_.clear(); // a reset leaves no handler running
}

std::string Summary::text(const Machine& m, const Application& app, std::size_t width) const {
    std::ostringstream out;
    out << "halcyra-emu summary\n";
    // To the nanosecond, as the debugger's monitor time gives it: a run bounded within the
    // first instruction's block still shows the core cycles that passed.
    out << format("  run: %.9f s of virtual time, %s instructions, %s\n", m.seconds(),
                  grouped(m.instructions()).c_str(), app.run.c_str());
    out << protection(m);
    // Without a known depth the whole line is dropped.
    if (const auto depth = m.stack_depth()) {
        out << format("  stack: %u bytes deep at most, below the initial SP 0x%08X%s\n", *depth,
                      m.initial_sp(),
                      m.knows_its_data() ? ""
                                         : " (data written below it counts too: the image "
                                           "does not say where its data is)");
    }
    out << clocks(m) << peripheral_clocks(m) << blocks(m) << app.pins;
    out << wait_groups(waits_, lengths_);
    if (wraps_ > 0) {
        out << "  waits across the timer counter's wrap (0xFFFFFFFF to 0): " << grouped(wraps_)
            << "\n";
    }
    for (const std::string& line : app.step_lines) {
        out << line;
    }
    if (exceptions_ > 0) {
        out << "  exceptions taken into the image's handlers: " << grouped(exceptions_)
            << (exceptions_ > taken_.size() ? format(", the first %zu:", taken_.size()) : "")
            << "\n";
    }
    // The handler the core was in at the end, if it is one listed.
    const std::size_t innermost =
        handlers_.empty() ? taken_.size() : handlers_.back().value_or(taken_.size());
    // innermost is taken_.size() when no handler is running or the running one is past the listed
    // ones; no index in this loop equals that, so no entry is then given the run's ending.
    for (std::size_t i = 0; i < taken_.size(); ++i) {
        const Taken& t = taken_[i];
        const ExceptionEntry& e = t.entry;
        out << format("    %.6f s: ", emu::seconds(m.clock().fs(e.at))) << exception_name(e.number)
            << (e.tail_chained ? " (tail-chained)" : "") << " for " << e.cause << ": " << e.what
            << "; return address " << text::hex(e.pc);
        if (e.stacking_failed > 0) {
            out << ", its frame at " << text::hex(e.frame) << " stacked into nothing ("
                << e.stacking_failed << " of 8 words, CFSR.STKERR)"
                << (e.stacking.empty() ? "" : ", ") << e.stacking;
        }
        // Bit 0 of a vector is the Thumb flag, not part of the address: 0x1235 is shown as 0x1234,
        // while an even vector is shown unchanged with a remark.
        out << "; its handler at " << text::hex(e.handler & ~1u)
            << ((e.handler & 1) == 0 ? " (its vector without the Thumb bit)" : "");
        if (t.back) {
            out << format(" returned to 0x%08X at %.6f s", t.back->to,
                          emu::seconds(m.clock().fs(t.back->at)));
        } else if (innermost == i) {
            // Only the innermost handler was executing at the end; outer ones it had interrupted
            // get the plain wording below.
            out << ": " << ending(m);
        } else {
            out << " had not returned when the run ended";
        }
        out << "\n";
    }
    if (m.unpowered_accesses() > 0) {
        out << "  accesses to peripherals that were not powered (reads give 0, writes are "
               "lost): "
            << grouped(m.unpowered_accesses()) << ", the first a " << m.first_unpowered() << "\n";
    }
    if (uart_lines_ > 0) {
        out << "  UART0 lines: " << grouped(uart_lines_) << "\n";
    }
    out << app.uart;
    // How the emulator went through the busy-waits; the results are the same either way.
    if (m.fast_polls() > 0) {
        out << "  busy-wait reads of a counter answered without leaving the translated code "
               "(fast polls): "
            << grouped(m.fast_polls()) << "\n";
    }
    if (m.skipped_polls() > 0) {
        out << "  busy-wait passes worked out instead of run (fast-forward, exact): "
            << grouped(m.skipped_polls()) << "\n";
    }
    for (const std::string& w : m.chip().sc.warnings()) {
        out << "  warning: " << w << "\n";
    }
    // The warnings listed above are not the whole number when this count is above zero.
    if (const std::uint64_t more = m.chip().sc.more_warnings(); more > 0) {
        out << "  warning: " << grouped(more) << " more after these, not listed\n";
    }
    // The verdict is the last line: one line, never wrapped.
    std::string verdict;
    // All verdict lines but the last join the wrapped text. The last is held back and forced onto
    // one line; with an empty verdict nothing is added.
    for (std::size_t i = 0; i < app.verdict.size(); ++i) {
        if (i + 1 < app.verdict.size()) {
            out << app.verdict[i];
        } else {
            verdict = text::one_line(app.verdict[i]) + "\n";
        }
    }
    // The verdict has to be appended after wrapping, or a narrow width would split it.
    return text::wrap(out.str(), width) + verdict;
}

} // namespace halcyra::emu
