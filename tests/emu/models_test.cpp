// The register-level hardware rules of the peripheral models, without the CPU.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "halcyra/text.h"
#include "models/counter.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/register_table.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"
#include "time/clock.h"

using namespace halcyra::emu;
using halcyra::Field;
using halcyra::text::hex;

namespace {

using SC = SysCtl::Register;

// The text of the fault an access raises, or "no fault".
std::string fault_of(const std::function<void()>& access) {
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

} // namespace

TEST(SysCtl, ResetState) {
    Clocks c;
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // internal RC until the PLL is connected
    EXPECT_DOUBLE_EQ(c.sc.pclk(Pclk::timer3).mhz(), 1.0);
    EXPECT_EQ(c.rd(SC::PCONP), SysCtl::pconp_reset);
    for (unsigned bit : {1u, 2u, 3u, 6u}) {
        EXPECT_TRUE(c.sc.powers(bit)) << bit;
    }
    EXPECT_FALSE(c.sc.powers(22));
    EXPECT_FALSE(c.sc.powers(23));
    EXPECT_EQ(c.rd(SC::PLL0STAT), 0u);
}

TEST(SysCtl, OscillatorReadyOnlyAfterStartUp) {
    Clocks c;
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.wr(SC::SCS, SysCtl::scs_oscen);
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9 / 2);
    EXPECT_EQ(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
    c.after_us(SysCtl::osc_startup_fs / 1e9);
    EXPECT_NE(c.rd(SC::SCS) & SysCtl::scs_oscstat, 0u);
}

TEST(SysCtl, PllRegistersTakeEffectOnlyAfterACorrectFeed) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> feed;
        bool takes;
    };
    const std::vector<Case> cases = {
        {"no feed", {}, false},
        {"0xAA only", {0xAA}, false},
        {"0x55 then 0xAA", {0x55, 0xAA}, false},
        {"0xAA, wrong, 0x55", {0xAA, 0x12, 0x55}, false},
        {"0xAA, 0xAA, 0x55", {0xAA, 0xAA, 0x55}, true}, // the second 0xAA starts over
        {"0xAA, 0x55", {0xAA, 0x55}, true},
    };
    for (const Case& k : cases) {
        Clocks c;
        c.wr(SC::PLL0CFG, 11);
        c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
        for (std::uint32_t v : k.feed) {
            c.wr(SC::PLL0FEED, v);
        }
        const std::uint32_t stat = c.rd(SC::PLL0STAT);
        EXPECT_EQ((stat & SysCtl::pll0stat_enabled) != 0, k.takes) << k.name;
        EXPECT_EQ(stat & 0x7FFF, k.takes ? 11u : 0u) << k.name;
        EXPECT_EQ(c.rd(SC::PLL0CON), 1u) << k.name; // the written value reads back either way
    }
}

TEST(SysCtl, FeedBrokenByAnotherAccess) {
    Clocks c;
    c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
    c.wr(SC::PLL0FEED, 0xAA);
    c.sc.other_access(); // an APB access elsewhere between the two feed writes
    c.wr(SC::PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_enabled, 0u);
    c.wr(SC::PLL0FEED, 0xAA);
    c.rd(SC::PCONP); // and one inside the block
    c.wr(SC::PLL0FEED, 0x55);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_enabled, 0u);
}

TEST(SysCtl, LockTakesTimeAndConnectIsRefusedBeforeIt) {
    Clocks c;
    c.wr(SC::SCS, SysCtl::scs_oscen);
    c.after_us(1000);
    c.wr(SC::CLKSRCSEL, 1);
    c.wr(SC::PLL0CFG, 11);
    c.feed();
    c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
    c.feed();
    c.wr(SC::FLASHCFG, (4u << 12) | 0x03A);
    c.wr(SC::CCLKCFG, 2);
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
    c.connect(); // too early
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
    EXPECT_EQ(c.sc.refused_connects(), 1);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // 12 MHz / 3, still without the PLL
    c.after_us(SysCtl::pll_lock_fs / 1e9);
    EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
    c.feed(); // PLL0CON still holds the connect
    EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
    EXPECT_DOUBLE_EQ(c.sc.fcco().mhz(), 288.0);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    EXPECT_DOUBLE_EQ(c.time.frequency().mhz(), 96.0); // and virtual time follows
}

// A feed that changes nothing (PLL0CFG and the enable bit as they were) leaves the lock as it
// is: PLOCK stays set, a connect takes at once, and a connected PLL0 stays connected. A feed
// with a new multiplier while PLL0 is enabled is refused (PLL0CFG can be changed only while
// PLL0 is disabled), and the lock it would have restarted is kept.
TEST(SysCtl, AFeedOfUnchangedValuesKeepsTheLock) {
    struct Case {
        const char* what;
        bool connected; // before the feed
        std::uint32_t cfg;
        bool locked;  // right after it
        bool refused; // the feed
    };
    const Case cases[] = {
        {"locked, the same values", false, 11, true, false},
        {"connected, the same values", true, 11, true, false},
        {"locked, another multiplier", false, 12, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Clocks c;
        c.lock_pll();
        ASSERT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
        if (k.connected) {
            c.connect();
            ASSERT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
        } else {
            c.wr(SC::PLL0CFG, k.cfg);
            if (k.refused) {
                EXPECT_THROW(c.feed(), BusFault);
                c.wr(SC::PLL0CFG, 11); // as it was, so that the connect's feed takes
            } else {
                c.feed();
            }
        }
        EXPECT_EQ((c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock) != 0, k.locked);
        if (k.connected) {
            c.feed(); // PLL0CON and PLL0CFG as they are
            EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
            EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
        } else if (k.locked) {
            c.connect(); // at once: no new lock to wait for
            EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
            EXPECT_EQ(c.sc.refused_connects(), 0);
        }
    }
}

TEST(SysCtl, PllDoesNotLockOutsideTheCcoRange) {
    Clocks c;
    c.lock_pll(5); // M = 6: F_CCO = 144 MHz, below 275 MHz
    EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
}

TEST(SysCtl, ClocksFollowCclkcfgAndPclksel) {
    Clocks c;
    c.lock_pll();
    c.connect();
    ASSERT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    struct Case {
        std::uint32_t sel0, sel1;
        Pclk which;
        double mhz;
    };
    const Case cases[] = {
        {0, 0, Pclk::timer3, 24},        {0, 1u << 14, Pclk::timer3, 96},
        {0, 2u << 14, Pclk::timer3, 48}, {0, 3u << 14, Pclk::timer3, 12},
        {0, 1u << 12, Pclk::timer2, 96}, {1u << 12, 0, Pclk::pwm1, 96},
        {3u << 6, 0, Pclk::uart0, 12},   {2u << 2, 0, Pclk::timer0, 48},
        {1u << 4, 0, Pclk::timer1, 96},  {1u << 12, 0, Pclk::timer3, 24},
    };
    for (const Case& k : cases) {
        c.wr(SC::PCLKSEL0, k.sel0);
        c.wr(SC::PCLKSEL1, k.sel1);
        EXPECT_DOUBLE_EQ(c.sc.pclk(k.which).mhz(), k.mhz) << k.sel0 << " " << k.sel1;
    }
    c.wr(SC::CCLKCFG, 5);
    EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 48.0);
}

TEST(SysCtl, RejectsSetUpsThePartCannotRunAndKeepsItsState) {
    {
        Clocks c; // 96 MHz with the reset FLASHTIM (4 clocks, good to 80 MHz)
        c.lock_pll();
        c.wr(SC::FLASHCFG, 0x303A);
        c.wr(SC::PLL0CON, SysCtl::pll0con_enable | SysCtl::pll0con_connect);
        EXPECT_THROW(c.feed(), BusFault);
        EXPECT_FALSE(c.sc.pll_connected()) << "a refused connect leaves PLL0 as it was";
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0);
    }
    {
        Clocks c; // a reserved FLASHTIM is named as such
        try {
            c.wr(SC::FLASHCFG, (9u << 12) | 0x03A);
            FAIL() << "FLASHTIM 9 taken";
        } catch (const BusFault& e) {
            EXPECT_NE(std::string(e.what()).find("FLASHTIM 9 is reserved"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(c.rd(SC::FLASHCFG), 0x303Au) << "not taken";
    }
    {
        Clocks c; // the crystal selected before it runs
        EXPECT_THROW(c.wr(SC::CLKSRCSEL, 1), BusFault);
        EXPECT_EQ(c.rd(SC::CLKSRCSEL), 0u);
    }
    {
        Clocks c;
        c.lock_pll();
        c.connect();
        EXPECT_THROW(c.wr(SC::CLKSRCSEL, 0), BusFault); // while connected
        EXPECT_THROW(c.wr(SC::CCLKCFG, 0), BusFault);   // CCLK = F_CCO
        EXPECT_EQ(c.rd(SC::CCLKCFG), 2u);
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
    }
    Clocks c;
    EXPECT_THROW(c.sc.read(0x0C0, c.now), BusFault);     // PCON is not modelled
    EXPECT_THROW(c.sc.write(0x0A0, 0, c.now), BusFault); // nor PLL1
}

TEST(SysCtl, WarnsOfWhatThePartMayNotDoButGoesOn) {
    {
        Clocks c; // M = 15: F_CCO 360 MHz, / 3 = 120 MHz, above the 100 MHz rating
        c.lock_pll(14);
        c.wr(SC::FLASHCFG, (5u << 12) | 0x03A);
        c.connect();
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 120.0);
        ASSERT_EQ(c.sc.warnings().size(), 1u);
        EXPECT_NE(c.sc.warnings()[0].find("120 MHz, above the 100 MHz"), std::string::npos);
    }
    {
        Clocks c; // a divider set before PLL0 is connected is fine; after it, it is flagged
        c.wr(SC::PCLKSEL0, 1u << 12);
        c.lock_pll();
        c.connect();
        EXPECT_TRUE(c.sc.warnings().empty());
        c.wr(SC::PCLKSEL0, 1u << 12); // the same value again changes nothing
        EXPECT_TRUE(c.sc.warnings().empty());
        c.wr(SC::PCLKSEL1, 1u << 14);
        ASSERT_EQ(c.sc.warnings().size(), 1u);
        EXPECT_NE(c.sc.warnings()[0].find("PCLKSEL1 changed"), std::string::npos);
        EXPECT_DOUBLE_EQ(c.sc.pclk(Pclk::timer3).mhz(), 96.0) << "and the model goes on";
    }
    {
        Clocks c; // an image that keeps changing a divider: the first few kept, the rest counted
        c.lock_pll();
        c.connect();
        constexpr std::uint32_t changes = 1000;
        for (std::uint32_t i = 1; i <= changes; ++i) {
            c.wr(SC::PCLKSEL0, (i % 4) << 2 | (i / 4 % 4) << 4 | (i / 16 % 4) << 6 |
                                   (i / 64 % 4) << 10 | (i / 256 % 4) << 14);
        }
        EXPECT_EQ(c.sc.warnings().size(), SysCtl::warnings_kept);
        EXPECT_EQ(c.sc.more_warnings(), changes - SysCtl::warnings_kept);
        EXPECT_NE(c.sc.warnings()[0].find("PCLKSEL0 changed from 0x00000000 to 0x00000004"),
                  std::string::npos)
            << c.sc.warnings()[0];
    }
}

// PLL0CFG can be changed only while PLL0 is disabled, and only at a feed: a write alone
// changes nothing, so the feed that would take a new value over is what is refused.
TEST(SysCtl, Pll0cfgChangesOnlyWhilePll0IsDisabled) {
    const std::string refused = "PLL0CFG 0x0000000C fed while PLL0 is enabled (with 0x0000000B): "
                                "PLL0CFG can be changed only while PLL0 is disabled";
    struct Case {
        const char* what;
        bool connected;                      // PLL0 connected first
        std::function<void(Clocks&)> change; // after the lock (M = 12)
        std::string fault;                   // of the change's last access
        std::uint32_t msel;                  // PLL0STAT's after it
        bool locked;
    };
    const Case cases[] = {
        {"written while enabled, not fed", false, [](Clocks& c) { c.wr(SC::PLL0CFG, 12); },
         "no fault", 11, true},
        {"written while enabled, fed", false,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, 12);
             c.feed();
         },
         refused, 11, true},
        {"written while enabled and connected, fed", true,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, 12);
             c.feed();
         },
         refused, 11, true},
        {"written while enabled, fed with the disable", false,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, 12);
             c.wr(SC::PLL0CON, 0);
             c.feed();
         },
         refused, 11, true},
        {"disabled (fed), then written and fed", false,
         [](Clocks& c) {
             c.wr(SC::PLL0CON, 0);
             c.feed();
             c.wr(SC::PLL0CFG, 12);
             c.feed();
         },
         "no fault", 12, false},
        {"the same values fed again: the lock is kept", false,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, 11);
             c.feed();
             c.feed();
         },
         "no fault", 11, true},
        {"the same values fed again while connected", true,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, 11);
             c.feed();
         },
         "no fault", 11, true},
    };
    for (const Case& k : cases) {
        Clocks c;
        c.lock_pll();
        if (k.connected) {
            c.connect();
        }
        ASSERT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u) << k.what;
        const std::uint32_t before = c.rd(SC::PLL0STAT);
        EXPECT_EQ(fault_of([&] { k.change(c); }), k.fault) << k.what;
        const std::uint32_t stat = c.rd(SC::PLL0STAT);
        EXPECT_EQ(SysCtl::pll0cfg_msel.get(stat), k.msel) << k.what;
        EXPECT_EQ((stat & SysCtl::pll0stat_plock) != 0, k.locked) << k.what;
        if (k.fault != "no fault") {
            EXPECT_EQ(hex(stat), hex(before)) << k.what << ": the refused feed changed nothing";
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), k.connected ? 96.0 : 4.0) << k.what;
        }
        if (k.connected && k.fault == "no fault") {
            EXPECT_NE(stat & SysCtl::pll0stat_connected, 0u) << k.what;
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0) << k.what;
        }
    }
}

TEST(SysCtl, NOfPll0RunsFrom1To32) {
    struct Case {
        std::uint32_t nsel;
        std::string fault;
    };
    const Case cases[] = {
        {0, "no fault"},
        {31, "no fault"}, // N = 32
        {32, "PLL0CFG 0x0020000B fed with NSEL0 = 32: N = NSEL0 + 1 runs from 1 to 32"},
        {255, "PLL0CFG 0x00FF000B fed with NSEL0 = 255: N = NSEL0 + 1 runs from 1 to 32"},
    };
    for (const Case& k : cases) {
        Clocks c;
        const std::uint32_t cfg = SysCtl::pll0cfg_nsel.place(k.nsel) | 11;
        c.wr(SC::PLL0CFG, cfg); // stored as written; the feed applies it
        EXPECT_EQ(c.rd(SC::PLL0CFG), cfg) << k.nsel;
        EXPECT_EQ(fault_of([&] { c.feed(); }), k.fault) << k.nsel;
        EXPECT_EQ(c.rd(SC::PLL0STAT), k.fault == "no fault" ? cfg : 0u) << k.nsel;
    }
}

// CCLKCFG 0 and 1 are not allowed while PLL0 is connected: refused as CCLKCFG is written with
// PLL0 connected, and at the feed that would connect PLL0 with one of them in CCLKCFG, by
// that rule, whatever FLASHTIM allows.
TEST(SysCtl, CclkcfgBelow2IsRefusedWhilePll0IsConnected) {
    const auto text = [](unsigned v) {
        return "CCLKCFG = " + std::to_string(v) +
               " with PLL0 connected: the values 0 and 1 are not allowed while PLL0 is connected";
    };
    for (const std::uint32_t cclkcfg : {0u, 1u, 2u}) {
        SCOPED_TRACE(cclkcfg);
        const bool allowed = cclkcfg >= 2;
        {
            Clocks c; // written while connected
            c.lock_pll();
            c.wr(SC::FLASHCFG, (5u << 12) | 0x03A);
            c.connect();
            EXPECT_EQ(fault_of([&] { c.wr(SC::CCLKCFG, cclkcfg); }),
                      allowed ? "no fault" : text(cclkcfg));
            EXPECT_EQ(c.rd(SC::CCLKCFG), allowed ? cclkcfg : 2u);
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
        }
        {
            Clocks c; // written before the connect, which is refused then
            c.lock_pll();
            c.wr(SC::FLASHCFG, (5u << 12) | 0x03A);
            EXPECT_EQ(fault_of([&] { c.wr(SC::CCLKCFG, cclkcfg); }), "no fault");
            EXPECT_EQ(fault_of([&] { c.connect(); }), allowed ? "no fault" : text(cclkcfg));
            EXPECT_EQ(c.sc.pll_connected(), allowed);
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 12.0 / (cclkcfg + 1) * (allowed ? 24 : 1));
        }
    }
}

// --- The counter core ---------------------------------------------------------------------

TEST(CounterCore, CountsPrescaledEdgesWithoutOverflow) {
    CounterCore k;
    k.set_shift(0, 2); // a PCLK edge every 4 core cycles
    k.set_prescale(0, 2);
    k.run(0, true);
    EXPECT_EQ(k.tc(4 * 3 * 5), 5u);
    EXPECT_EQ(k.pc(4 * (3 * 5 + 2)), 2u);
    EXPECT_EQ(k.next_tick(4 * 3 * 5 + 1), 4u * 3 * 6u);
    EXPECT_EQ(k.cycle_of(3 * 7), 4u * 3 * 7);
    // The widest prescaler and a counter about to wrap: TC goes from 0xFFFFFFFF to 0.
    CounterCore wide;
    wide.set_shift(0, 0);
    wide.set_prescale(0, 0xFFFF'FFFF);
    wide.set(0, 0xFFFF'FFFF, 0xFFFF'FFF0);
    wide.run(0, true);
    EXPECT_EQ(wide.tc(15), 0xFFFF'FFFFu);
    EXPECT_EQ(wide.tc(16), 0u);
    EXPECT_EQ(wide.pc(16), 0u);
    EXPECT_EQ(wide.tc(16 + (1ULL << 32)), 1u);
    EXPECT_EQ(wide.next_tick(20), 16u + (1ULL << 32));
    // Stopped, it holds.
    wide.run(100, false);
    EXPECT_EQ(wide.tc(1ULL << 40), 0u);
    EXPECT_EQ(wide.pc(1ULL << 40), 84u);
}

// --- Timers -------------------------------------------------------------------------------

namespace {
using T = Timer::Register;
Timer timer3(Clocks& c) {
    return Timer("TIMER3", Pclk::timer3, c.sc, 23);
}
} // namespace

TEST(Timer, UnpoweredTimerNeitherCountsNorResponds) {
    Clocks c;
    Timer t3 = timer3(c);
    t3.write(offset_of(T::PR), 23, c.now);
    t3.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    EXPECT_EQ(t3.read(offset_of(T::PR), c.now), 0u);
    c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
    EXPECT_EQ(t3.read(offset_of(T::PR), c.now), 0u); // the earlier writes were lost
    EXPECT_EQ(t3.read(offset_of(T::TCR), c.now), 0u);
    EXPECT_TRUE(t3.powered());
}

TEST(Timer, CountsPclkOverPrescaleAndWraps) {
    struct Case {
        std::uint32_t pr, pclksel1, start;
        double us;
        std::uint32_t expected;
    };
    // At reset CCLK is 4 MHz: PCLK 1 MHz, or 4 MHz with PCLKSEL = 01.
    const Case cases[] = {
        {0, 0, 0, 1000, 1000},       {3, 0, 0, 1000, 250},          {0, 1u << 14, 0, 1000, 4000},
        {0, 3u << 14, 0, 1000, 500}, {0, 0, 0xFFFF'FFF0u, 100, 84}, // wraps from 0xFFFFFFFF to 0
    };
    for (const Case& k : cases) {
        Clocks c;
        c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
        c.wr(SC::PCLKSEL1, k.pclksel1);
        Timer t = timer3(c);
        t.write(offset_of(T::PR), k.pr, c.now);
        t.write(offset_of(T::TC), k.start, c.now);
        t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
        c.after_us(k.us);
        EXPECT_EQ(t.tc(c.now), k.expected) << k.pr << " " << k.pclksel1;
    }
}

TEST(Timer, CounterReadRunsTimeToTheNextTick) {
    Clocks c; // PCLK 1 MHz, PR 3: a tick every 4 us = 16 core cycles
    Timer t("TIMER0", Pclk::timer0, c.sc, 1);
    t.write(offset_of(T::PR), 3, c.now);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.now = 5;
    EXPECT_EQ(t.read(offset_of(T::TC), c.now), 0u);
    EXPECT_EQ(c.now, 16u);
    std::uint32_t last = 0;
    for (int i = 1; i <= 1000; ++i) {
        c.now += 3; // the instructions of a poll loop
        last = t.read(offset_of(T::TC), c.now);
        ASSERT_EQ(last, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(c.now, 16u * 1001); // 1000 more polls, one per tick
    // A read without effect does not move time; reads while reset do not either.
    Cycles peeked = c.now + 40;
    EXPECT_EQ(t.peek(offset_of(T::TC), peeked), 1003u);
    t.write(offset_of(T::TCR), Timer::tcr_reset, c.now);
    const Cycles before = c.now;
    EXPECT_EQ(t.read(offset_of(T::TC), c.now), 0u);
    EXPECT_EQ(c.now, before);
}

TEST(Timer, ClockChangeKeepsWhatWasCountedAtTheOldRate) {
    Clocks c;
    c.wr(SC::PCONP, SysCtl::pconp_reset | (1u << 23));
    Timer t = timer3(c);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(100); // 100 ticks at 1 MHz
    c.wr(SC::PCLKSEL1, 1u << 14);
    c.after_us(100); // 400 more at 4 MHz
    EXPECT_EQ(t.tc(c.now), 500u);
}

TEST(Timer, PrescaleCounterAndReset) {
    Clocks c;
    Timer t("TIMER1", Pclk::timer1, c.sc, 2);
    t.write(offset_of(T::PR), 9, c.now);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(57);
    EXPECT_EQ(t.tc(c.now), 5u);
    EXPECT_EQ(t.read(offset_of(T::PC), c.now), 7u);
    t.write(offset_of(T::TCR), Timer::tcr_enable | Timer::tcr_reset, c.now); // reset held
    c.after_us(100);
    EXPECT_EQ(t.tc(c.now), 0u);
    t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
    c.after_us(30);
    EXPECT_EQ(t.tc(c.now), 3u);
}

// PR rewritten part-way through a tick: TC and PC keep their values, and the counting goes on
// from there at the new prescaler (PC counts up to the new PR before TC moves).
TEST(Timer, APrescalerRewrittenMidTickKeepsTheCountAndGoesOnAtTheNewRate) {
    struct Case {
        std::uint32_t pr; // written at 57 us, when TC is 5 and PC 7 (PR 9, PCLK 1 MHz)
        double after_us;
        std::uint32_t tc, pc;
    };
    const Case cases[] = {
        {9, 0, 5, 7},   {19, 0, 5, 7}, {19, 12, 5, 19}, {19, 13, 6, 0},
        {19, 33, 7, 0}, {7, 0, 5, 7},  {7, 1, 6, 0},    {7, 9, 7, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PR " << k.pr << ", " << k.after_us << " us on");
        Clocks c;
        Timer t("TIMER1", Pclk::timer1, c.sc, 2);
        t.write(offset_of(T::PR), 9, c.now);
        t.write(offset_of(T::TCR), Timer::tcr_enable, c.now);
        c.after_us(57);
        t.write(offset_of(T::PR), k.pr, c.now);
        c.after_us(k.after_us);
        EXPECT_EQ(t.tc(c.now), k.tc);
        EXPECT_EQ(t.peek(offset_of(T::PC), c.now), k.pc);
    }
}

TEST(Timer, UnsupportedFeaturesFailLoudly) {
    Clocks c;
    Timer t("TIMER0", Pclk::timer0, c.sc, 1);
    EXPECT_THROW(t.write(offset_of(T::MCR), 1, c.now), BusFault);  // match interrupt
    EXPECT_THROW(t.write(offset_of(T::CTCR), 1, c.now), BusFault); // counter mode
    EXPECT_THROW(t.write(0x3C, 0, c.now), BusFault);               // EMR
    EXPECT_THROW(t.read(0x3C, c.now), BusFault);
    EXPECT_THROW(t.write(offset_of(T::TCR), 0x10, c.now), BusFault); // reserved
    EXPECT_THROW(t.write(offset_of(T::PC), 5, c.now), BusFault);     // PC above PR
    EXPECT_EQ(t.read(offset_of(T::IR), c.now), 0u);                  // no flag is ever raised
}

// --- PWM1 ---------------------------------------------------------------------------------

namespace {

using P = Pwm1::Register;
constexpr ChipPin p22{2, 4}, p23{2, 3};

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

// P2.2 to P2.4 on PWM1.3 to .5, set up the way a driver does: PWM mode off while the
// registers are written, PCLK = CCLK = 4 MHz so that a tick is one core cycle.
struct PwmRig {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};

    explicit PwmRig(std::uint32_t mr0 = 100, bool route = true) {
        c.wr(SC::PCLKSEL0, 1u << 12);
        if (route) {
            pins.write(0x10, (1u << 4) | (1u << 6) | (1u << 8), c.now); // PINSEL4
        }
        w(P::PR, 0);
        w(P::MCR, Pwm1::mcr_reset_on_mr0);
        w(P::MR0, mr0);
        w(P::PCR, Pwm1::pcr_enable(3) | Pwm1::pcr_enable(4) | Pwm1::pcr_enable(5));
    }
    void w(P r, std::uint32_t v) { pwm.write(offset_of(r), v, c.now); }
    std::uint32_t rd(P r) { return pwm.read(offset_of(r), c.now); }
    void start() { w(P::TCR, Pwm1::tcr_enable | Pwm1::tcr_pwm_mode); }
    void advance_to(Cycles t) {
        c.now = t;
        pwm.advance(c.now);
    }
    // What a read of TC at `t` gives, with the model advanced there.
    std::uint32_t tc_at(Cycles t) {
        c.now = t;
        return rd(P::TC);
    }
};

using Edges = std::vector<std::pair<Cycles, char>>;
Edges levels_of(const Recorder& rec, ChipPin pin, Cycles from, Cycles to) {
    Edges out;
    for (const Recorder::Edge& e : rec.edges(pin, from, to)) {
        out.emplace_back(e.at, e.level);
    }
    return out;
}
// The level a recorded waveform shows at `t`.
char level_in(const Recorder& rec, ChipPin pin, Cycles t) {
    char level = 'z';
    for (const Recorder::Edge& e : rec.levels) {
        if (e.pin == pin && e.at <= t) {
            level = e.level;
        }
    }
    return level;
}

std::string fault_text(const std::function<void()>& access) {
    try {
        access();
    } catch (const BusFault& e) {
        return e.what();
    }
    return "no fault";
}

} // namespace

TEST(Pwm1, OpensRoutedPinsWhenTheCounterRunsInPwmMode) {
    PwmRig r;
    EXPECT_TRUE(r.rec.opens.empty()); // not running yet
    r.start();
    ASSERT_EQ(r.rec.opens.size(), 3u);
    for (const auto& [pin, period] : r.rec.opens) {
        EXPECT_EQ(period, 25u) << to_string(pin); // MR0 = 100 ticks at 4 MHz
    }
    PwmRig unrouted(100, false);
    unrouted.start();
    EXPECT_TRUE(unrouted.rec.opens.empty());
    unrouted.advance_to(1000);
    EXPECT_EQ(unrouted.rec.now(p22), 'z');
    EXPECT_EQ(vcd_char(unrouted.pwm.level(p22, 1000)), 'z');
}

TEST(Pwm1, MatchRegistersWrittenDirectlyWhilePwmModeIsOff) {
    PwmRig r;
    r.w(P::MR3, 40);
    EXPECT_EQ(r.pwm.match(3), 40u); // no shadowing: in force at once
    r.start();
    r.w(P::MR3, 60);
    EXPECT_EQ(r.pwm.match(3), 40u); // shadowed now
    EXPECT_EQ(r.rd(P::MR3), 60u);
}

// In PWM mode an MR0 match resets the counter to 1, on the tick after TC equals MR0, and the
// outputs are set then: the first period after a counter reset counts 0 to MR0, MR0 + 1
// ticks; every later one 1 to MR0, MR0 ticks. As a timer it counts 0 to MR0. 20 ms at 24 MHz
// is MR0 = 480,000 (here a tick is a core cycle).
TEST(Pwm1, TheFirstPeriodAfterACounterResetIsOneTickLongerThanTheRest) {
    PwmRig r(480'000);
    r.w(P::MR5, 240'000); // PWM mode off: in force from the start
    r.start();            // at 0
    r.advance_to(1'500'000);
    EXPECT_EQ(levels_of(r.rec, p22, 0, 1'500'000),
              (Edges{{0, '1'},
                     {240'000, '0'},
                     {480'001, '1'}, // the first period: 480,001 ticks
                     {720'001, '0'},
                     {960'001, '1'}, // then 480,000 each
                     {1'200'001, '0'},
                     {1'440'001, '1'}}));
    EXPECT_EQ(r.pwm.period_ticks(), 480'000u);
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.5);

    // A counter reset, and the first period after it is the longer one again.
    r.c.now = 1'500'000;
    r.w(P::TCR, Pwm1::tcr_reset | Pwm1::tcr_pwm_mode);
    r.c.now = 1'600'000;
    r.start();
    struct Read {
        Cycles at;
        std::uint32_t tc;
    };
    for (const Read& k : {Read{1'600'000, 0},
                          {2'080'000, 480'000},
                          {2'080'001, 1},
                          {2'560'000, 480'000},
                          {2'560'001, 1},
                          {2'560'002, 2}}) {
        EXPECT_EQ(r.tc_at(k.at), k.tc) << k.at;
    }
    EXPECT_EQ(levels_of(r.rec, p22, 1'500'000, 2'560'002),
              (Edges{{1'840'000, '0'}, {2'080'001, '1'}, {2'320'001, '0'}, {2'560'001, '1'}}));
}

TEST(Pwm1, AsATimerItCountsFromZeroToMr0) {
    PwmRig r; // MR0 = 100
    r.w(P::TCR, Pwm1::tcr_enable);
    struct Read {
        Cycles at;
        std::uint32_t tc;
    };
    for (const Read& k : {Read{100, 100}, {101, 0}, {201, 100}, {202, 0}, {1'010, 0}}) {
        EXPECT_EQ(r.tc_at(k.at), k.tc) << k.at;
    }
    EXPECT_EQ(r.pwm.period_ticks(), 101u);
    EXPECT_TRUE(r.rec.levels.empty()) << "the outputs follow the match rules in PWM mode only";
}

TEST(Pwm1, LatchAtThePeriodBoundaryAndSelfClearingLer) {
    PwmRig r; // periods of 100 ticks, the first 101: boundaries at 101, 201, ...
    r.w(P::MR5, 30);
    r.start();
    r.advance_to(10);
    r.w(P::MR5, 70);
    r.advance_to(50);
    EXPECT_EQ(r.pwm.match(5), 30u); // no LER bit: stays
    r.w(P::LER, r.rd(P::LER) | (1u << 5));
    EXPECT_EQ(r.rd(P::LER), 1u << 5);
    r.advance_to(100);
    EXPECT_EQ(r.pwm.match(5), 30u); // not before the boundary
    r.advance_to(101);
    EXPECT_EQ(r.pwm.match(5), 70u);
    EXPECT_EQ(r.rd(P::LER), 0u);
    ASSERT_FALSE(r.rec.duties.empty());
    EXPECT_EQ(r.rec.duties.back().at, 101u);
    EXPECT_EQ(r.rec.duties.back().match, 70u);
    EXPECT_DOUBLE_EQ(r.rec.duties.back().duty, 0.70);
    // A new MR0 with its LER bit changes the period from the next boundary on.
    r.advance_to(150);
    r.w(P::MR0, 200);
    r.w(P::LER, 1);
    r.advance_to(251);
    EXPECT_EQ(r.rd(P::TC), 51u); // the boundary was at 201, from TC = 1
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 70.0 / 200.0);
    r.advance_to(401);
    EXPECT_EQ(r.rd(P::TC), 1u) << "200 ticks from 201";
}

// Single edge, by the match value against MR0 = 100, in the first period [0, 101) and the
// next two [101, 201) and [201, 301). Each case runs twice: with PWM1.4 pulsing, so that every
// period is worked out, and alone, where periods in which nothing changes are passed over
// whole; p22 shows the same both times. A debugger's level_at() at moments the model has
// not reached agrees with the waveform.
TEST(Pwm1, SingleEdgeRulesPerPeriod) {
    struct Case {
        std::uint32_t match;
        double duty;
        Edges edges; // P2.4 in [0, 302)
    };
    const Case cases[] = {
        {0, 0.0, {{0, '0'}}}, // low all the time
        {30,
         0.30,
         {{0, '1'}, {30, '0'}, {101, '1'}, {131, '0'}, {201, '1'}, {231, '0'}, {301, '1'}}},
        {99,
         0.99,
         {{0, '1'}, {99, '0'}, {101, '1'}, {200, '0'}, {201, '1'}, {300, '0'}, {301, '1'}}},
        // MR0 itself: the clear falls on the next period's set and wins, low all the time
        {100, 0.0, {{0, '0'}}},
        {101, 1.0, {{0, '1'}}}, // above MR0: never reached, steady high
        {480000, 1.0, {{0, '1'}}},
    };
    for (const Case& k : cases) {
        for (const std::uint32_t other : {50u, 0u}) {
            SCOPED_TRACE(testing::Message() << "MR5 " << k.match << ", MR4 " << other);
            PwmRig r;
            r.w(P::MR5, k.match);
            r.w(P::MR4, other);
            r.start();
            r.advance_to(10'050); // a hundred periods
            EXPECT_DOUBLE_EQ(r.pwm.duty(5), k.duty);
            EXPECT_EQ(levels_of(r.rec, p22, 0, 302), k.edges);
            if (k.edges.size() == 1) {
                EXPECT_EQ(levels_of(r.rec, p22, 0, 10'050).size(), 1u) << "no edge in any period";
                EXPECT_EQ(vcd_char(r.pwm.level(p22, 10'050)), k.edges[0].second);
            }
            PwmRig d;
            d.w(P::MR5, k.match);
            d.w(P::MR4, other);
            d.start();
            for (const Cycles t :
                 {0, 29, 30, 98, 99, 100, 101, 130, 131, 199, 200, 201, 300, 301, 10'029, 10'030}) {
                EXPECT_EQ(vcd_char(d.pwm.level_at(5, t)), level_in(r.rec, p22, t)) << t;
            }
        }
    }
}

TEST(Pwm1, SteadyOutputsOverManyPeriodsChangeAtTheLatchNotAtTheNextAccess) {
    // All outputs steady (the test pattern): whole periods are passed over, but a level a
    // latch changes appears at that boundary.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 101); // above MR0: steady high from the next boundary
    r.w(P::LER, 1u << 5);
    r.advance_to(1'000'050);
    const auto e = r.rec.edges(p22, 150, 1'000'050);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].at, 201u);
    EXPECT_EQ(e[0].level, '1');
    EXPECT_EQ(r.rd(P::TC), 50u); // the last boundary at 999,901 (101 + 9,998 periods)
    EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
}

TEST(Pwm1, ADebuggerSeesTheValuesInForceAtAMomentTheModelHasNotReached) {
    // MR5 and LER written at 150, in the period that began at 101: the new value is in
    // force from the boundary at 201, also when nothing has made the model advance there.
    PwmRig r;
    r.start();
    r.advance_to(150);
    r.w(P::MR5, 25);
    r.w(P::LER, 1u << 5);
    struct Case {
        Cycles at;
        std::uint32_t mr5;
        double duty;
        std::uint32_t tc;
        char level;
    };
    for (const Case& k : {Case{150, 0, 0.0, 50, '0'},
                          {200, 0, 0.0, 100, '0'},
                          {201, 25, 0.25, 1, '1'},
                          {225, 25, 0.25, 25, '1'},
                          {226, 25, 0.25, 26, '0'},
                          {1'000'000, 25, 0.25, 100, '0'},
                          {1'000'001, 25, 0.25, 1, '1'}}) {
        EXPECT_EQ(r.pwm.match_at(5, k.at), k.mr5) << k.at;
        EXPECT_DOUBLE_EQ(r.pwm.duty_at(5, k.at), k.duty) << k.at;
        EXPECT_EQ(r.pwm.match_at(0, k.at), 100u) << k.at;
        EXPECT_EQ(r.pwm.period_ticks_at(k.at), 100u) << k.at;
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.at), k.tc) << k.at;
        EXPECT_EQ(vcd_char(r.pwm.level_at(5, k.at)), k.level) << k.at;
    }
    EXPECT_EQ(r.pwm.pending_latch(), 1u << 5) << "the queries moved the model";
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.0);
    r.advance_to(1'000'000);
    EXPECT_DOUBLE_EQ(r.pwm.duty(5), 0.25);
    EXPECT_EQ(r.pwm.match_at(5, 1'000'000), 25u);
    EXPECT_EQ(r.rd(P::TC), 100u);
}

TEST(Pwm1, OneTickPeriodAndAPeriodOf2To64EdgesAreModelled) {
    {
        // MR0 = 1: after a first period of two ticks (TC 0, 1) TC holds 1 and resets to 1
        // every tick, a period of one tick. A match above it keeps its output steady high;
        // 0 and MR0 itself steady low.
        PwmRig r(1);
        r.w(P::MR5, 50);
        r.w(P::MR3, 1);
        r.start();
        r.advance_to(1ULL << 40); // 2^40 periods, passed over whole
        EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), '1');
        EXPECT_EQ(vcd_char(r.pwm.level(p23, r.c.now)), '0');
        EXPECT_EQ(vcd_char(r.pwm.level(ChipPin{2, 2}, r.c.now)), '0');
        EXPECT_EQ(r.pwm.period_ticks(), 1u);
        EXPECT_DOUBLE_EQ(r.pwm.period_s(), 1 / 4e6);
        EXPECT_EQ(r.rd(P::TC), 1u);
        EXPECT_EQ(r.rec.levels.size(), 3u) << "one level each, no edge";
    }
    {
        // PR and MR0 at their largest: (MR0 + 1)(PR + 1) = 2^64 edges, no boundary in reach.
        PwmRig r(0xFFFF'FFFF);
        r.w(P::PR, 0xFFFF'FFFF);
        r.start();
        r.advance_to(1ULL << 50);
        EXPECT_EQ(r.rd(P::TC), 1u << 18);
        EXPECT_EQ(r.pwm.period_ticks(), 0xFFFF'FFFFu);
    }
}

// MR0 = 0 has no period in PWM mode (the counter, reset to 1, would not meet MR0 again before
// its 32-bit wrap): a fault that names the rule, however it comes to be in force there, and
// nothing divides by it before. As a timer MR0 = 0 is a period of one tick.
TEST(Pwm1, Mr0ZeroInPwmModeIsAFaultNamingTheRule) {
    const std::string rule = "PWM mode counts from 1 (an MR0 match resets the counter to 1, not "
                             "0), so a period is MR0 ticks and MR0 = 0 gives none";
    {
        PwmRig r(0);
        EXPECT_EQ(fault_text([&] { r.start(); }),
                  "PWM1 starts counting in PWM mode with MR0 = 0: " + rule);
        EXPECT_EQ(r.rd(P::TCR), 0u) << "the refused write changed nothing";
        EXPECT_FALSE(r.pwm.running());
    }
    {
        PwmRig r(0);
        r.w(P::TCR, Pwm1::tcr_enable); // a timer: TC holds 0, a period of one tick
        EXPECT_EQ(r.tc_at(1'000), 0u);
        EXPECT_EQ(fault_text([&] { r.start(); }),
                  "PWM1 starts counting in PWM mode with MR0 = 0: " + rule);
        EXPECT_EQ(r.rd(P::TCR), Pwm1::tcr_enable);
    }
    {
        // Latched at the boundary at 201: found when the model gets there. Before that, a
        // debugger sees the counter stand at the boundary.
        PwmRig r;
        r.w(P::MR5, 30);
        r.start();
        r.advance_to(150);
        r.w(P::MR0, 0);
        r.w(P::LER, 1);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), 250), 100u);
        EXPECT_EQ(r.pwm.match_at(0, 250), 0u);
        EXPECT_EQ(r.pwm.period_ticks_at(250), 0u);
        EXPECT_DOUBLE_EQ(r.pwm.duty_at(5, 250), 1.0) << "above an MR0 of 0";
        EXPECT_EQ(vcd_char(r.pwm.level_at(5, 250)), '1');
        r.advance_to(200);
        EXPECT_EQ(fault_text([&] { r.advance_to(250); }),
                  "PWM1 MR0 = 0 latched at a period boundary in PWM mode: " + rule);
        EXPECT_EQ(levels_of(r.rec, p22, 0, 1'000),
                  (Edges{{0, '1'}, {30, '0'}, {101, '1'}, {131, '0'}}))
            << "the waveform up to the boundary, and nothing set there";
        EXPECT_EQ(r.pwm.match(0), 100u) << "not taken over";
    }
}

TEST(Pwm1, PeriodFromPclkAndPrescale) {
    PwmRig r(480'000); // 24 MHz on the chip is 20 ms; here PCLK is 4 MHz
    r.start();
    EXPECT_NEAR(r.pwm.period_s(), 480000 / 4e6, 1e-12);
    r.advance_to(480'001 + 480'000 * 2 + 5);
    EXPECT_EQ(r.rd(P::TC), 6u);
    PwmRig p;
    p.w(P::PR, 3); // four PCLK per tick
    p.start();
    EXPECT_NEAR(p.pwm.period_s(), 400 / 4e6, 1e-12);
    p.advance_to(4 * 101 + 4 * 100 + 4 * 7 + 2);
    EXPECT_EQ(p.rd(P::TC), 8u);
    EXPECT_EQ(p.rd(P::PC), 2u);
    EXPECT_EQ(p.pwm.peek(offset_of(P::TC), 4 * 101 + 4 * 100 * 4 + 4 * 9), 10u)
        << "a peek passes the boundaries too";
}

// Periods that take a prescaler: their length in microseconds, and the edges in them, are
// worked out past 64 bits. A match of 2^29 + 1 ticks of 2^35 core cycles (PR at its largest,
// PCLK = CCLK/8) falls 2^64 + 2^35 cycles after the period's start: the pin stays high.
TEST(Pwm1, LongPeriodsKeepTheirLengthAndTheirEdges) {
    using u128 = unsigned __int128;
    struct Case {
        const char* what;
        std::uint32_t pclksel; // PCLKSEL0 bits 13:12: 1 CCLK, 3 CCLK/8
        std::uint32_t pr, mr0, match;
        u128 period_us;
        Cycles fall;    // of p22 (MR5) in the first period, 0 for none in reach
        Cycles horizon; // inside the first period
    };
    const Case cases[] = {
        // a period is MR0 ticks in PWM mode (the first, from TC 0, one tick longer)
        {"2^32 - 1 ticks of 1 us", 1, 3, 0xFFFF'FFFF, 1000, 4'294'967'295ULL, 4000, 1ULL << 33},
        {"2^64 - 2^32 edges of 500 kHz", 3, 0xFFFF'FFFF, 0xFFFF'FFFF, 1,
         (u128{1} << 65) - (u128{1} << 33), 1ULL << 35, 1ULL << 36},
        {"a fall past 2^64 cycles", 3, 0xFFFF'FFFF, (1u << 29) + 2, (1u << 29) + 1,
         u128{4'611'686'035'607'257'088ULL}, 0, 1ULL << 36},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PwmRig r(k.mr0);
        r.c.wr(SC::PCLKSEL0, k.pclksel << 12);
        r.w(P::PR, k.pr);
        r.w(P::MR5, k.match);
        r.start();
        ASSERT_EQ(r.rec.opens.size(), 3u);
        EXPECT_TRUE(r.rec.opens[0].second == k.period_us)
            << "period " << static_cast<double>(r.rec.opens[0].second) << " us";
        const Cycles horizon = k.horizon;
        r.advance_to(horizon);
        const auto e = r.rec.edges(p22, 0, horizon);
        ASSERT_EQ(e.size(), k.fall != 0 ? 2u : 1u);
        EXPECT_EQ(e[0].level, '1');
        if (k.fall != 0) {
            EXPECT_EQ(e[1].at, k.fall);
            EXPECT_EQ(e[1].level, '0');
        }
        EXPECT_EQ(vcd_char(r.pwm.level(p22, horizon)), k.fall != 0 ? '0' : '1');
    }
}

// A pin given back to GPIO no longer shows PWM1's level: undriven, whether PWM1 still runs,
// was stopped, or was stopped and taken out of PWM mode.
TEST(Pwm1, APinGivenBackToGpioIsUndrivenRunningOrNot) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> tcr; // written before the pin is given back
    };
    const Case cases[] = {
        {"running", std::nullopt},
        {"stopped", Pwm1::tcr_pwm_mode},
        {"stopped, PWM mode off", 0},
        {"held in reset", Pwm1::tcr_reset | Pwm1::tcr_pwm_mode},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PwmRig r;
        r.w(P::MR5, 101); // above MR0: steady high
        r.start();
        r.advance_to(150);
        ASSERT_EQ(r.rec.now(p22), '1');
        if (k.tcr) {
            r.w(P::TCR, *k.tcr);
        }
        r.pins.write(0x10, (1u << 4) | (1u << 6), r.c.now); // PINSEL4: P2.4 back to GPIO
        r.advance_to(250);
        EXPECT_EQ(r.rec.now(p22), 'z');
        EXPECT_EQ(vcd_char(r.pwm.level(p22, r.c.now)), 'z');
        EXPECT_EQ(r.rec.now(p23), '0') << "the others keep their routing and level";
    }
}

// PR rewritten part-way through a tick, PWM1 running: TC and PC keep their values, the
// ticks go on at the new prescaler from there, and the match's edge falls where the new ticks
// put it. Ticks of 4 cycles (PR 3); at cycle 42, TC 10 and PC 2.
TEST(Pwm1, APrescalerRewrittenMidTickMovesTheEdgesThatFollow) {
    struct Case {
        std::uint32_t pr;
        Cycles next_tick; // the cycle at which TC becomes 11
        Cycles fall;      // of MR5 = 30
    };
    // PR 7: PC 2 counts to 7, 6 cycles on, then 19 ticks of 8 cycles to TC 30.
    const Case cases[] = {{3, 44, 120}, {7, 48, 48 + 19 * 8}, {2, 43, 43 + 19 * 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "PR " << k.pr);
        PwmRig r;
        r.w(P::PR, 3);
        r.w(P::MR5, 30);
        r.start();
        r.advance_to(42);
        ASSERT_EQ(r.rd(P::TC), 10u);
        ASSERT_EQ(r.rd(P::PC), 2u);
        r.w(P::PR, k.pr);
        EXPECT_EQ(r.rd(P::TC), 10u);
        EXPECT_EQ(r.rd(P::PC), 2u);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.next_tick - 1), 10u);
        EXPECT_EQ(r.pwm.peek(offset_of(P::TC), k.next_tick), 11u);
        r.advance_to(k.fall + 1);
        const auto e = r.rec.edges(p22, 43, k.fall + 1);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].at, k.fall);
        EXPECT_EQ(e[0].level, '0');
    }
}

TEST(Pwm1, UnsupportedModesFailLoudly) {
    PwmRig r;
    EXPECT_THROW(r.w(P::MCR, 3), BusFault);                // interrupt on MR0
    EXPECT_THROW(r.w(P::PCR, 1u << 4), BusFault);          // double edge on PWM1.4
    EXPECT_THROW(r.w(P::CTCR, 1), BusFault);               // counter mode
    EXPECT_THROW(r.pwm.write(0x28, 0, r.c.now), BusFault); // CCR
    EXPECT_THROW(r.pwm.read(0x2C, r.c.now), BusFault);     // CR0
    PwmRig free_running;
    free_running.w(P::MCR, 0);
    EXPECT_EQ(fault_text([&] { free_running.start(); }),
              "PWM1 runs in PWM mode without reset on MR0: no period");
    EXPECT_EQ(free_running.rd(P::TCR), 0u) << "the refused write changed nothing";
}

// --- UART0 --------------------------------------------------------------------------------

namespace {
using U = Uart0::Register;
// What leaves the chip on TXD0, with P0.2 given to TXD0 (PINSEL0 bits 5:4 = 01).
struct Chars : UartSink {
    Chars() { pins.write(offset_of(PinCon::Register::PINSEL0), 1u << 4, 0); }
    PinCon pins;
    std::string text;
    void uart_byte(Cycles, std::uint8_t b) override { text += static_cast<char>(b); }
};
} // namespace

TEST(Uart0, BaudFromPclkDivisorAndFractionalDivider) {
    struct Case {
        std::uint32_t dll, dlm, fdr;
        double baud; // 0: no valid baud clock
    };
    // PCLK 1 MHz (CCLK 4 MHz / 4)
    const Case cases[] = {
        {6, 0, 0x10, 1e6 / 96}, {0, 1, 0x10, 1e6 / (16 * 256)}, {4, 0, 0x21, 1e6 / (16 * 4 * 1.5)},
        {4, 0, 0x01, 0}, // MULVAL 0
        {4, 0, 0x33, 0}, // DIVADDVAL not below MULVAL
        {0, 0, 0x10, 0}, // divisor 0
    };
    for (const Case& k : cases) {
        Clocks c;
        Chars out;
        Uart0 u(c.sc, out.pins, out, 3);
        u.write(offset_of(U::LCR), Uart0::lcr_dlab | 3, c.now);
        u.write(offset_of(U::RBR_THR_DLL), k.dll, c.now);
        u.write(offset_of(U::DLM_IER), k.dlm, c.now);
        u.write(offset_of(U::LCR), 0x03, c.now);
        u.write(offset_of(U::FDR), k.fdr, c.now);
        EXPECT_EQ(u.baud_valid(), k.baud != 0) << k.dll << " " << k.fdr;
        EXPECT_NEAR(u.baud(), k.baud, 1e-6) << k.dll << " " << k.fdr;
        if (k.baud == 0) {
            EXPECT_THROW(u.write(offset_of(U::RBR_THR_DLL), 'x', c.now), BusFault);
        }
    }
}

TEST(Uart0, ThreAndTemtFollowTheLine) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out.pins, out, 3);
    u.write(offset_of(U::LCR), Uart0::lcr_dlab | 3, c.now);
    u.write(offset_of(U::RBR_THR_DLL), 6, c.now); // 10416.67 baud at PCLK 1 MHz
    u.write(offset_of(U::LCR), 0x03, c.now);
    const std::uint32_t both = Uart0::lsr_thre | Uart0::lsr_temt;
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, both);
    const Cycles char_cycles = u.char_cycles();
    EXPECT_EQ(char_cycles, 10u * 16 * 6 * 4);       // 10 bits of 8N1, 16 PCLK per bit step
    u.write(offset_of(U::RBR_THR_DLL), 'h', c.now); // straight into the shift register
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, Uart0::lsr_thre);
    u.write(offset_of(U::RBR_THR_DLL), 'i', c.now); // waits in THR (no FIFO)
    const Cycles before = c.now;
    EXPECT_EQ(u.peek(offset_of(U::LSR), c.now) & both, 0u);
    EXPECT_EQ(c.now, before) << "a peek waits for nothing";
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, 0u);
    EXPECT_EQ(c.now, before + char_cycles); // a THRE poll waits for the shift register
    EXPECT_THROW(u.write(offset_of(U::RBR_THR_DLL), '!', before), BusFault); // THR still full then
    c.now += 2 * char_cycles;
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, both);
    EXPECT_EQ(out.text, "hi");
    // P0.2 back to GPIO: the character is sent, and timed, but never leaves the chip.
    out.pins.write(offset_of(PinCon::Register::PINSEL0), 0, c.now);
    u.write(offset_of(U::RBR_THR_DLL), '!', c.now);
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now) & both, Uart0::lsr_thre);
    EXPECT_EQ(out.text, "hi");
    EXPECT_EQ(u.unrouted(), 1u);
    EXPECT_EQ(u.characters(), 3);
}

TEST(Uart0, UnpoweredItReadsZeroAndLosesWrites) {
    Clocks c;
    Chars out;
    Uart0 u(c.sc, out.pins, out, 3);
    c.wr(SC::PCONP, SysCtl::pconp_reset & ~(1u << 3));
    EXPECT_FALSE(u.powered());
    EXPECT_EQ(u.read(offset_of(U::LSR), c.now), 0u);
    u.write(offset_of(U::RBR_THR_DLL), 'x', c.now); // lost
    EXPECT_EQ(out.text, "");
}

// --- Register tables ----------------------------------------------------------------------

namespace {

// Every block the firmware uses: all powered, or powered as at reset (TIMER0, TIMER1, UART0
// and PWM1; SC, PINCON and SCS have no power bit).
struct Blocks : UartSink {
    Clocks c;
    PinCon pins;
    Recorder rec;
    Pwm1 pwm{c.sc, pins, rec, 6};
    Timer timer0{"TIMER0", Pclk::timer0, c.sc, 1};
    Timer timer1{"TIMER1", Pclk::timer1, c.sc, 2};
    Uart0 uart{c.sc, pins, *this, 3};
    Scb scb;

    explicit Blocks(bool power_all = true) {
        if (power_all) {
            c.wr(SC::PCONP, 0xFFFF'FFFF);
        }
    }
    void uart_byte(Cycles, std::uint8_t) override {}
    Peripheral& block(std::string_view name) {
        Peripheral* const all[] = {&c.sc, &pins, &pwm, &timer0, &timer1, &uart, &scb};
        for (Peripheral* p : all) {
            if (name == p->name()) {
                return *p;
            }
        }
        throw std::logic_error("no block " + std::string(name));
    }
};

} // namespace

TEST(RegisterTables, WhatAModelDoesNotTakeFaultsWithItsOwnTextAndChangesNothing) {
    struct Case {
        const char* block;
        bool write;
        std::uint32_t offset, value;
        const char* text;
    };
    // Each refused write also sets bits the register holds, which a write stored in spite of
    // its fault would show.
    const Case cases[] = {
        // bits the model does not cover
        {"PWM1", true, 0x04, 0x19, "PWM1 TCR 0x00000019: reserved bits"},
        {"PWM1", true, 0x14, 0x03,
         "PWM1 MCR 0x00000003: only reset on MR0 is modelled (no match interrupts or stops)"},
        {"PWM1", true, 0x4C, 0x0000'0210,
         "PWM1 PCR 0x00000210: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x4C, 0x0001'0000,
         "PWM1 PCR 0x00010000: only single-edge outputs (SELn = 0) are modelled"},
        {"PWM1", true, 0x70, 0x0D, "PWM1 CTCR 0x0000000D: counter mode is not modelled"},
        {"TIMER0", true, 0x04, 0x8000'0001, "TIMER0 TCR 0x80000001: reserved bits"},
        {"TIMER1", true, 0x14, 0x08,
         "TIMER1 MCR 0x00000008: match interrupts, resets and stops are not modelled"},
        {"TIMER0", true, 0x70, 0x06,
         "TIMER0 CTCR 0x00000006: counter mode (counting CAP edges) is not modelled"},
        {"SCS", true, 0xD14, 0x218,
         "SCB CCR 0x00000218: UNALIGN_TRP/DIV_0_TRP or reserved bits are not modelled"},
        {"SC", true, 0x1A0, 0x30, "SCS OSCRANGE set (15 to 25 MHz) for the board's 12 MHz crystal"},
        {"SC", true, 0x000, 0x403B,
         "FLASHCFG low bits written as 0x0000003B; they must keep their reset value 0x03A"},
        {"SC", true, 0x000, 0x0003'0000,
         "FLASHCFG low bits written as 0x00000000; they must keep their reset value 0x03A"},
        {"UART0", true, 0x04, 0x101, "UART0 IER 0x00000001: interrupts are not modelled"},
        // the access the register does not have
        {"SC", true, 0x088, 0, "write to PLL0STAT, which is read-only"},
        {"UART0", true, 0x14, 0x60, "write to UART0 LSR, which is read-only"},
        {"SC", false, 0x08C, 0, "read of PLL0FEED, which is write-only"},
        {"UART0", false, 0x00, 0, "read of UART0 RBR: the receiver is not modelled"},
        // reserved registers, which fault whatever is written, 0 too
        {"PINCON", true, 0x14, 0x1,
         "write to PINCON PINSEL5, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", true, 0x18, 0,
         "write to PINCON PINSEL6, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", false, 0x20, 0,
         "read of PINCON PINSEL8, which is reserved: the part has PINSEL0 to 4, 7, 9 and 10"},
        {"PINCON", true, 0x54, 0x5,
         "write to PINCON PINMODE5, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        {"PINCON", false, 0x58, 0,
         "read of PINCON PINMODE6, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        {"PINCON", true, 0x60, 0,
         "write to PINCON PINMODE8, which is reserved: the part has PINMODE0 to 4, 7 and 9"},
        // no register there
        {"SC", true, 0x0A0, 0, "write of SC register at offset 0x0A0, which is not modelled"},
        {"PINCON", false, 0x2C, 0,
         "read of PINCON register at offset 0x02C, which is not modelled"},
        {"PWM1", true, 0x28, 0, "write of PWM1 register at offset 0x028, which is not modelled"},
        {"TIMER1", false, 0x3C, 0,
         "read of TIMER1 register at offset 0x03C, which is not modelled"},
        {"UART0", true, 0x10, 0, "write of UART0 register at offset 0x010, which is not modelled"},
        {"SCS", false, 0xD08, 0, "read of SCS register at offset 0xD08, which is not modelled"},
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        if (!k.write) {
            EXPECT_EQ(fault_of([&] { p.read(k.offset, b.c.now); }), k.text);
            EXPECT_EQ(fault_of([&] { p.peek(k.offset, b.c.now); }), k.text) << "peek as read";
            continue;
        }
        std::string before; // what the register reads before, where it can be read
        fault_of([&] { before = hex(p.peek(k.offset, b.c.now)); });
        EXPECT_EQ(fault_of([&] { p.write(k.offset, k.value, b.c.now); }), k.text);
        if (!before.empty()) {
            EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), before)
                << k.text << ": a refused write leaves the register as it was";
        }
    }
}

TEST(RegisterTables, WritesKeepOnlyTheBitsARegisterHolds) {
    struct Case {
        const char* block;
        std::uint32_t offset, value, reads;
    };
    const Case cases[] = {
        {"SC", 0x000, 0xFFFF'403A, 0x403A},         // FLASHCFG: 16 bits
        {"SC", 0x080, 0xFFFF'FFFF, 0x3},            // PLL0CON: enable and connect
        {"SC", 0x084, 0xFFFF'FFFF, 0x00FF'7FFF},    // PLL0CFG: MSEL and NSEL
        {"SC", 0x104, 0xFFFF'FF01, 0x01},           // CCLKCFG: 8 bits
        {"SC", 0x10C, 0xFFFF'FFFC, 0x0},            // CLKSRCSEL: 2 bits
        {"SC", 0x1A0, 0xFFFF'FFA0, 0x20},           // SCS: OSCEN (OSCSTAT is worked out)
        {"SC", 0x1A8, 0xFFFF'FFFF, 0xFFFF'FFFF},    // PCLKSEL0 as written
        {"PWM1", 0x00, 0xFFFF'FFFF, 0x0},           // IR: no flag is ever raised
        {"PWM1", 0x50, 0xFFFF'FFFF, 0x7F},          // LER: MR0 to MR6
        {"PWM1", 0x70, 0xFFFF'FFFC, 0xFFFF'FFFC},   // CTCR above the mode bits as written
        {"PWM1", 0x44, 0x1234'5678, 0x1234'5678},   // MR5
        {"TIMER0", 0x00, 0xFFFF'FFFF, 0x0},         // IR
        {"TIMER0", 0x20, 0xFFFF'FFFF, 0xFFFF'FFFF}, // MR2
        {"TIMER1", 0x70, 0xFFFF'FFF0, 0xFFFF'FFF0}, // CTCR
        {"UART0", 0x30, 0xFFFF'FFFF, 0x80},         // TER: TXEN
        {"UART0", 0x30, 0x7F, 0x00},
        {"UART0", 0x1C, 0x1234'5678, 0x78},         // SCR: a byte
        {"UART0", 0x28, 0x0000'0321, 0x21},         // FDR: a byte
        {"PINCON", 0x7C, 0xFFFF'FFFF, 0xF},         // I2CPADCFG: 4 bits
        {"PINCON", 0x70, 0xFFFF'FFFF, 0xFFFF'FFFF}, // PINMODE_OD2
        // the PINSEL and PINMODE registers beside the reserved ones
        {"PINCON", 0x10, 0x1234'5678, 0x1234'5678}, // PINSEL4
        {"PINCON", 0x1C, 0x1234'5678, 0x1234'5678}, // PINSEL7
        {"PINCON", 0x24, 0x1234'5678, 0x1234'5678}, // PINSEL9
        {"PINCON", 0x28, 0x1234'5678, 0x1234'5678}, // PINSEL10
        {"PINCON", 0x50, 0x1234'5678, 0x1234'5678}, // PINMODE4
        {"PINCON", 0x5C, 0x1234'5678, 0x1234'5678}, // PINMODE7
        {"PINCON", 0x64, 0x1234'5678, 0x1234'5678}, // PINMODE9
        {"SCS", 0xD14, 0x0000'0303, 0x0000'0303},   // CCR: the bits that change no instruction
    };
    for (const Case& k : cases) {
        Blocks b;
        Peripheral& p = b.block(k.block);
        p.write(k.offset, k.value, b.c.now);
        EXPECT_EQ(hex(p.peek(k.offset, b.c.now)), hex(k.reads))
            << k.block << " at " << hex(k.offset) << " written " << hex(k.value);
    }
}

TEST(RegisterTables, ResetValuesAreWhatTheModelsRead) {
    Blocks b(false);
    const struct {
        const char* block;
        std::span<const RegisterRow> rows;
    } tables[] = {
        {"SC", SysCtl::registers()},   {"PINCON", PinCon::registers()},
        {"PWM1", Pwm1::registers()},   {"TIMER0", Timer::registers()},
        {"UART0", Uart0::registers()}, {"SCS", Scb::registers()},
    };
    for (const auto& t : tables) {
        for (const RegisterRow& row : t.rows) {
            const std::string_view name = row.name;
            // Write-only; reserved (an access faults, as the faults' table shows); and the
            // two offsets whose read is another register than the word the row describes (RBR
            // and IIR; the row holds DLL and FCR).
            const bool reserved = std::string_view(t.block) == "PINCON" &&
                                  PinCon::reserved(static_cast<PinCon::Register>(row.key.index));
            if (row.access == Access::write_only || reserved || name == "RBR_THR_DLL" ||
                name == "IIR_FCR") {
                continue;
            }
            EXPECT_EQ(hex(b.block(t.block).peek(row.offset, b.c.now)), hex(row.reset))
                << t.block << " " << row.name;
        }
    }
}

TEST(RegisterTables, ATableMustBeInOrderWithTextsAndFieldsThatFit) {
    enum class K : unsigned { a, b };
    static constexpr NamedField overlapping[] = {{"A", {0, 4}}, {"B", {3, 2}}};
    static constexpr NamedField with_a_gap[] = {{"A", field_of(0x5)}};
    static constexpr NamedField side_by_side[] = {{"A", {0, 4}}, {"B", {4, 28}}};
    const RegisterRow a{.key = K::a, .name = "A", .offset = 0x0};
    const RegisterRow b{.key = K::b, .name = "B", .offset = 0x4};
    const auto with = [](RegisterRow row, auto change) {
        change(row);
        return row;
    };
    const struct {
        const char* what;
        std::array<RegisterRow, 2> rows;
        bool well_formed;
    } cases[] = {
        {"in order", {a, b}, true},
        {"fields side by side",
         {a, with(b, [](RegisterRow& r) { r.fields = side_by_side; })},
         true},
        {"unmodelled bits with a text",
         {a, with(b,
                  [](RegisterRow& r) {
                      r.unmodelled = 1;
                      r.fault = "{reg}";
                  })},
         true},
        {"numbered out of order", {b, a}, false},
        {"at the same offset", {a, with(b, [](RegisterRow& r) { r.offset = 0; })}, false},
        {"at a decreasing offset", {with(a, [](RegisterRow& r) { r.offset = 8; }), b}, false},
        {"not word-aligned", {a, with(b, [](RegisterRow& r) { r.offset = 6; })}, false},
        {"unmodelled bits without a text",
         {a, with(b, [](RegisterRow& r) { r.unmodelled = 1; })},
         false},
        {"a text without unmodelled bits",
         {a, with(b, [](RegisterRow& r) { r.fault = "{reg}"; })},
         false},
        {"overlapping fields", {a, with(b, [](RegisterRow& r) { r.fields = overlapping; })}, false},
        {"a field from a mask with a gap",
         {a, with(b, [](RegisterRow& r) { r.fields = with_a_gap; })},
         false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(well_formed(k.rows), k.well_formed) << k.what;
    }
}

TEST(RegisterTables, FieldOfAMask) {
    const struct {
        std::uint32_t mask;
        Field field;
    } cases[] = {
        {0x0000'0001, {0, 1}},
        {0x8000'0000, {31, 1}},
        {0xFFFF'FFFF, {0, 32}},
        {0x0000'7E00, {9, 6}},
        {0x00FF'0000, {16, 8}},
        // not one run of ones: no valid field
        {0x0000'0005, {0, 0}},
        {0x0000'0000, {0, 0}},
    };
    for (const auto& k : cases) {
        const Field f = field_of(k.mask);
        EXPECT_TRUE(f == k.field) << hex(k.mask) << ": {" << f.shift << ", " << f.width << "}";
        EXPECT_EQ(f.valid(), k.field.width != 0) << hex(k.mask);
    }
}

// --- Cortex-M3 SCB, pin connect, virtual time ---------------------------------------------

TEST(Scb, CcrOnlyAndNoTraps) {
    Scb scb;
    Cycles now = 0;
    const std::uint32_t ccr = offset_of(Scb::Register::CCR);
    scb.write(ccr, Scb::stkalign, now);
    EXPECT_EQ(scb.read(ccr, now), Scb::stkalign);
    EXPECT_THROW(scb.write(ccr, 1u << 4, now), BusFault); // DIV_0_TRP
    EXPECT_THROW(scb.read(0xD08, now), BusFault);         // VTOR
    EXPECT_THROW(scb.write(0x010, 0, now), BusFault);     // SysTick
}

TEST(PinCon, FunctionsAndSignals) {
    PinCon p;
    Cycles now = 0;
    p.write(0x10, (1u << 4) | (2u << 6) | (3u << 8), now); // P2.2 01, P2.3 10, P2.4 11
    p.write(0x00, 1u << 4, now);                           // P0.2 TXD0
    EXPECT_EQ(p.pwm1_channel({2, 2}), 3u);
    EXPECT_EQ(p.pwm1_channel({2, 3}), 0u);
    EXPECT_EQ(p.signal({2, 3}), "function 2");
    EXPECT_EQ(p.signal({0, 2}), "TXD0");
    EXPECT_EQ(p.signal({2, 5}), "GPIO");
    p.write(0x0C, 2u << 10, now); // PINSEL3: P1.21 function 10
    EXPECT_EQ(p.pwm1_channel({1, 21}), 3u);
    EXPECT_THROW(p.read(0x2C, now), BusFault);
    EXPECT_EQ(to_string(ChipPin{2, 4}), "P2.4");
}

TEST(Clock, ConvertsAcrossClockChangesExactlyForYears) {
    Clock t(SysCtl::irc);
    EXPECT_EQ(t.fs(4'000'000), fs_per_second);
    t.set_frequency(4'000'000, Frequency{96'000'000, 1});
    EXPECT_EQ(t.fs(4'000'000 + 96'000'000), 2 * Femtos{fs_per_second});
    EXPECT_EQ(t.fs(2'000'000), fs_per_second / 2); // the segment before the change is kept
    EXPECT_EQ(t.cycle_at(2 * Femtos{fs_per_second}), 100'000'000u);
    // A year at 96 MHz, to the core cycle: 2^64 femtoseconds (5.1 hours) are long past.
    const Cycles year = 4'000'000 + 96'000'000ULL * 365 * 86'400;
    EXPECT_EQ(t.fs(year), Femtos{fs_per_second} * (1 + 365 * 86'400));
    EXPECT_EQ(t.cycle_at(t.fs(year)), year);
    EXPECT_EQ(t.ns(year + 1), (1 + 365ULL * 86'400) * 1'000'000'000ULL + 10); // 10.4 ns
}

// An image may change its clock millions of times a second; the clock keeps the segment in
// force and the one before it (the present of a run stopped inside the block that made the
// change), and converts them exactly however many came before.
TEST(Clock, KeepsTheLastTwoSegmentsHoweverOftenTheClockChanges) {
    Clock t(SysCtl::irc); // 250 ns a cycle
    const Frequency f100{100'000'000, 1}, f50{50'000'000, 1};
    constexpr Cycles first = 4'000'000, every = 1000;
    constexpr std::uint64_t changes = 1'000'000;
    for (std::uint64_t n = 0; n < changes; ++n) {
        t.set_frequency(first + n * every, n % 2 == 0 ? f100 : f50);
    }
    // A second at 4 MHz, then half the segments at 10 ns a cycle and half at 20 ns.
    const Cycles last = first + (changes - 1) * every;
    const Femtos at_last = Femtos{fs_per_second} + (changes / 2) * every * 10'000'000ULL +
                           (changes / 2 - 1) * every * 20'000'000ULL;
    EXPECT_EQ(t.fs(last), at_last);
    EXPECT_EQ(t.fs(last + 7), at_last + 7 * 20'000'000ULL); // 50 MHz in force
    EXPECT_EQ(t.fs(last - 3), at_last - 3 * 10'000'000ULL); // the segment before: 100 MHz
    EXPECT_EQ(t.cycle_at(at_last + 7 * 20'000'000ULL), last + 7);
    EXPECT_EQ(t.generation(), 1 + changes);
    EXPECT_EQ(t.frequency(), f50);
    // Older cycles are never converted; asked for, they fail loudly rather than come out wrong.
    EXPECT_THROW((void)t.fs(last - every - 1), std::logic_error);
}

TEST(Clock, NanosecondsRoundHalfToEven) {
    EXPECT_EQ(nanoseconds(1'500'000), 2u);
    EXPECT_EQ(nanoseconds(2'500'000), 2u);
    EXPECT_EQ(nanoseconds(2'500'001), 3u);
    EXPECT_EQ(nanoseconds(2'499'999), 2u);
    EXPECT_EQ(picoseconds(1'500), 2u);
}
