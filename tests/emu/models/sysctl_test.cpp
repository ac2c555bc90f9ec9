// The system control block: PLL0 and its feed, the clocks, the power, and what the part
// cannot or may not do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halcyra/text.h"
#include "models.h"
#include "output.h"

using namespace models_test;
using halcyra::text::hex;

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

// A connect before PLOCK is a fault naming the rule (the hardware does not wait for the lock),
// whether the feed enables PLL0 too or comes after the enable, and it changes nothing: the
// connect fed once PLL0 has locked takes.
TEST(SysCtl, LockTakesTimeAndAConnectBeforeItIsAFault) {
    const std::string rule = " before it locked (PLL0STAT PLOCK0 clear): the manual's set-up "
                             "waits for PLOCK0 before the connect, as the hardware does not";
    struct Case {
        const char* what;
        bool enabled; // PLL0 enabled (fed) before the connect
    };
    const Case cases[] = {{"after the enable", true}, {"with the enable", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Clocks c;
        c.wr(SC::SCS, SysCtl::scs_oscen);
        c.after_us(1000);
        c.wr(SC::CLKSRCSEL, 1);
        c.wr(SC::PLL0CFG, 11);
        c.feed();
        if (k.enabled) {
            c.wr(SC::PLL0CON, SysCtl::pll0con_enable);
            c.feed();
        }
        c.wr(SC::FLASHCFG, (4u << 12) | 0x03A);
        c.wr(SC::CCLKCFG, 2);
        EXPECT_EQ(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
        const std::uint32_t before = c.rd(SC::PLL0STAT);
        EXPECT_EQ(fault_of([&] { c.connect(); }), "PLL0 connected (PLL0CON 0x00000003 fed)" + rule);
        EXPECT_EQ(hex(c.rd(SC::PLL0STAT)), hex(before)) << "the refused feed changed nothing";
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 4.0); // 12 MHz / 3, still without the PLL
        if (!k.enabled) {
            continue;
        }
        c.after_us(SysCtl::pll_lock_fs / 1e9);
        EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u);
        c.feed(); // PLL0CON still holds the connect
        EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
        EXPECT_DOUBLE_EQ(c.sc.fcco().mhz(), 288.0);
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 96.0);
        EXPECT_DOUBLE_EQ(c.time.frequency().mhz(), 96.0); // and virtual time follows
    }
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
            EXPECT_EQ(fault_of([&] { c.connect(); }), "no fault") << "no new lock to wait for";
            EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_connected, 0u);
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
            EXPECT_TRUE(halcyra::test::says(std::string(e.what()), "FLASHTIM 9 is reserved"))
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

// The clock source must not change while PLL0 is connected: a write that changes it is
// refused and changes nothing; one that writes the source it holds changes nothing either,
// connected or not, and is no fault.
TEST(SysCtl, ClksrcselChangesOnlyWhilePll0IsDisconnected) {
    struct Case {
        const char* what;
        bool connected;
        std::uint32_t written;
        std::string fault;
    };
    const Case cases[] = {
        {"its own value, connected", true, 1, "no fault"},
        {"its own value, not connected", false, 1, "no fault"},
        {"another, connected", true, 0,
         "CLKSRCSEL changed from 1 to 0 while PLL0 is connected: the clock source must not be "
         "changed while PLL0 is connected"},
        {"another, not connected", false, 0, "no fault"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Clocks c;
        c.lock_pll();
        if (k.connected) {
            c.connect();
        }
        const double mhz = c.sc.cclk().mhz();
        EXPECT_EQ(fault_of([&] { c.wr(SC::CLKSRCSEL, k.written); }), k.fault);
        const bool changed = k.fault == "no fault" && k.written != 1;
        EXPECT_EQ(c.rd(SC::CLKSRCSEL), changed ? k.written : 1u);
        EXPECT_EQ(c.sc.pll_connected(), k.connected);
        if (!changed) {
            EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), mhz);
            EXPECT_NE(c.rd(SC::PLL0STAT) & SysCtl::pll0stat_plock, 0u) << "the lock is kept";
        }
    }
}

TEST(SysCtl, WarnsOfWhatThePartMayNotDoButGoesOn) {
    {
        Clocks c; // M = 15: F_CCO 360 MHz, / 3 = 120 MHz, above the 100 MHz rating
        c.lock_pll(14);
        c.wr(SC::FLASHCFG, (5u << 12) | 0x03A);
        c.connect();
        EXPECT_DOUBLE_EQ(c.sc.cclk().mhz(), 120.0);
        ASSERT_EQ(c.sc.warnings().size(), 1u);
        EXPECT_TRUE(halcyra::test::says(c.sc.warnings()[0], "120 MHz, above the 100 MHz"));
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
        EXPECT_TRUE(halcyra::test::says(c.sc.warnings()[0], "PCLKSEL1 changed"));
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
        EXPECT_TRUE(halcyra::test::says(c.sc.warnings()[0],
                                        "PCLKSEL0 changed from 0x00000000 to 0x00000004"))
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
        {"only N changed while enabled, fed", false,
         [](Clocks& c) {
             c.wr(SC::PLL0CFG, SysCtl::pll0cfg_nsel.place(1) | 11);
             c.feed();
         },
         "PLL0CFG 0x0001000B fed while PLL0 is enabled (with 0x0000000B): PLL0CFG can be "
         "changed only while PLL0 is disabled",
         11, true},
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
