#include "observers/summary.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "chip/machine.h"

namespace halcyra::emu {

namespace {

std::string format(const char* pattern, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string mhz(Frequency f) {
    return format("%.6g MHz", f.mhz());
}

std::string clocks(const Machine& m) {
    const SysCtl& sc = m.chip().sc;
    std::string out = "  core clock: " + mhz(sc.cclk()) + " (" +
                      (sc.pll_connected() ? "PLL0 connected, F_CCO " + mhz(sc.fcco()) + " from " +
                                                sc.clock_source()
                                          : "PLL0 not connected, " + sc.clock_source()) +
                      ")\n";
    if (sc.refused_connects() > 0) {
        out += format("  PLL0 connect refused before lock: %d time(s)\n", sc.refused_connects());
    }
    return out;
}

std::string peripheral_clocks(const Machine& m) {
    const Chip& chip = m.chip();
    std::string out = "  peripheral clocks in use:";
    bool any = false;
    for (const Region& r : memory_map()) {
        if (r.memory != Memory::peripheral || !m.accessed(r)) {
            continue;
        }
        const std::string off = m.model(r).powered() ? "" : " unpowered";
        if (r.name.rfind("TIMER", 0) == 0) {
            const Timer& t = chip.timers[static_cast<std::size_t>(r.name.back() - '0')];
            out += " " + std::string(r.name) + " " + mhz(chip.sc.pclk(t.pclk())) + " (counts at " +
                   mhz(t.tick_rate()) + ", PR " + std::to_string(t.prescale()) + ")" + off + ";";
        } else if (r.name == "PWM1") {
            out += " PWM1 " + mhz(chip.sc.pclk(Pclk::pwm1)) + off + ";";
        } else if (r.name == "UART0") {
            out += " UART0 " + mhz(chip.sc.pclk(Pclk::uart0)) + off + ";";
        } else {
            continue;
        }
        any = true;
    }
    return out + (any ? "\n" : " none\n");
}

std::string blocks(const Machine& m) {
    const Chip& chip = m.chip();
    std::string out;
    if (m.accessed(region("UART0"))) {
        const Uart0& u = chip.uart0;
        const std::string rate = u.baud_valid() ? format("%.2f baud (DL %u)", u.baud(), u.divisor())
                                                : format("no valid baud clock (DL %u, FDR 0x%02X)",
                                                         u.divisor(), u.peek(0x28, m.cycles()));
        out += format("  UART0: %s, %u bits per character, %d character(s)%s\n", rate.c_str(),
                      u.bits_per_char(), u.characters(),
                      m.uart_unrouted() > 0 ? ", some sent with TXD0 not routed to P0.2" : "");
    }
    if (m.accessed(region("PWM1"))) {
        const Pwm1& p = chip.pwm1;
        out += format("  PWM1: period %.3f us (MR0 %u), %s\n", p.period_s() * 1e6, p.match(0),
                      p.running() ? "running in PWM mode" : "not running in PWM mode");
    }
    return out;
}

} // namespace

void Summary::wait_end(const Wait& wait) {
    const std::uint64_t ns = wait.length_ns();
    Group& g = lengths_[std::llround(static_cast<double>(ns) / 1e6)];
    ++g.count;
    g.lo = std::min(g.lo, ns);
    g.hi = std::max(g.hi, ns);
    ++waits_;
    wraps_ += wait.wrapped() ? 1 : 0;
}

void Summary::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    uart_lines_ += byte == '\n' ? 1 : 0;
}

std::string Summary::text(const Machine& m, const Application& app) const {
    std::ostringstream out;
    out << "halcyra-emu summary\n";
    out << format("  run: %s%.6f s virtual, %llu instructions\n", app.run.c_str(), m.seconds(),
                  static_cast<unsigned long long>(m.instructions()));
    if (const auto depth = m.stack_depth()) {
        out << format("  stack: at most %u bytes below the initial SP 0x%08X%s\n", *depth,
                      m.initial_sp(),
                      m.knows_its_data() ? ""
                                         : " (data written below it counts too: the image "
                                           "does not say where its data is)");
    }
    out << clocks(m) << peripheral_clocks(m) << blocks(m) << app.pins;
    out << "  waits: " << waits_;
    for (const auto& [ms, g] : lengths_) {
        out << format(", %d x %lld ms (%.3f to %.3f us)", g.count, ms,
                      static_cast<double>(g.lo) / 1e3, static_cast<double>(g.hi) / 1e3);
    }
    out << "\n";
    if (wraps_ > 0) {
        out << "  waits across the timer counter's wrap (0xFFFFFFFF to 0): " << wraps_ << "\n";
    }
    for (const std::string& line : app.step_lines) {
        out << line;
    }
    if (m.unpowered_accesses() > 0) {
        out << "  accesses to unpowered peripherals (read 0, writes lost): "
            << m.unpowered_accesses() << ", the first a " << m.first_unpowered() << "\n";
    }
    if (uart_lines_ > 0) {
        out << "  UART0 lines: " << uart_lines_ << "\n";
    }
    if (m.fast_polls() > 0) {
        out << "  counter reads served from the block hook (fast polls): " << m.fast_polls()
            << "\n";
    }
    if (m.skipped_polls() > 0) {
        out << "  poll-loop passes skipped by fast-forward: " << m.skipped_polls() << "\n";
    }
    for (const std::string& w : m.chip().sc.warnings()) {
        out << "  warning: " << w << "\n";
    }
    for (const std::string& line : app.verdict) {
        out << line;
    }
    return out.str();
}

} // namespace halcyra::emu
