// What the tests of the peripheral models share: the system control block and the time they
// run on, the fault an access raises, and a sink that keeps what PWM1 publishes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models/pwm1.h"
#include "models/sysctl.h"
#include "time/clock.h"

namespace models_test {

using namespace halcyra::emu;
using SC = SysCtl::Register;

// The text of the fault an access raises, or "no fault".
inline std::string fault_of(const std::function<void()>& access) {
    try {
        access();
    } catch (const BusFault& e) {
        return e.what();
    }
    return "no fault";
}

struct Clocks {
    Clock time{SysCtl::irc};
    SysCtl sc{time};
    Cycles now = 0;

    std::uint32_t rd(SC r) { return sc.read(offset_of(r), now); }
    void wr(SC r, std::uint32_t v) { sc.write(offset_of(r), v, now); }
    void feed() {
        wr(SC::PLL0FEED, 0xAA);
        wr(SC::PLL0FEED, 0x55);
    }
    void after_us(double us) { now = time.cycle_at(time.fs(now) + static_cast<Femtos>(us * 1e9)); }
    // The manual's order up to the lock, with the oscillator started first.
    void lock_pll(std::uint32_t cfg = 11) {
        wr(SC::SCS, SysCtl::scs_oscen);
        after_us(1000);
        ASSERT_NE(rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
        wr(SC::CLKSRCSEL, 1);
        wr(SC::PLL0CFG, cfg);
        feed();
        wr(SC::PLL0CON, SysCtl::pll0con_enable);
        feed();
        wr(SC::FLASHCFG, (4u << 12) | 0x03A);
        wr(SC::CCLKCFG, 2);
        after_us(1000);
    }
    void connect() {
        wr(SC::PLL0CON, SysCtl::pll0con_enable | SysCtl::pll0con_connect);
        feed();
    }
};

// What PWM1 publishes: the outputs it opens, the duties that take effect, the pins' levels.
struct Recorder : PwmSink {
    struct Edge {
        Cycles at;
        ChipPin pin;
        char level; // as a VCD writes it: '0', '1' or 'z'
    };
    std::vector<std::pair<ChipPin, unsigned __int128>> opens;
    struct Duty {
        Cycles at;
        ChipPin pin;
        std::uint32_t match;
        double duty;
    };
    std::vector<Duty> duties;
    std::vector<Edge> levels;
    bool wanted = true;
    void pwm_output(Cycles, ChipPin pin, unsigned, unsigned __int128 period_us) override {
        opens.emplace_back(pin, period_us);
    }
    void pwm_duty(Cycles at, ChipPin pin, unsigned, std::uint32_t match, double duty) override {
        duties.push_back({at, pin, match, duty});
    }
    void pin_level(Cycles at, ChipPin pin, Level level) override {
        if (!levels.empty()) {
            EXPECT_GE(at, levels.back().at) << "levels out of time order";
        }
        EXPECT_NE(vcd_char(level), now(pin)) << "a level published twice";
        levels.push_back({at, pin, vcd_char(level)});
    }
    bool wants_levels() const override { return wanted; }
    char now(ChipPin pin) const {
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
            if (it->pin == pin) {
                return it->level;
            }
        }
        return 'z';
    }
    // Edges of one pin in [from, to)
    std::vector<Edge> edges(ChipPin pin, Cycles from, Cycles to) const {
        std::vector<Edge> out;
        for (const Edge& l : levels) {
            if (l.pin == pin && l.at >= from && l.at < to) {
                out.push_back(l);
            }
        }
        return out;
    }
};

} // namespace models_test
