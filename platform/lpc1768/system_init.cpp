// Clock set-up: the 12 MHz main oscillator through PLL0 to a 96 MHz core clock; and, while the
// oscillator starts, the core's own fault handlers.
//
// This runs from Reset_Handler before RAM is initialised, so it must not rely on, or store
// to, static data. Each wait for the hardware is bounded: a crystal that never starts or a
// PLL0 that never locks ends in a fatal error naming it, sent at the clock running then.
#include "lpc1768/board.h"
#include "lpc1768/peripheral_clock.h"
#include "lpc1768/peripherals.h"

extern "C" {
// CMSIS's name for the core clock, for code that reads it; the platform itself takes its
// clocks from Board. A constant of the data image, since SystemInit stores nothing in RAM.
std::uint32_t SystemCoreClock = lpc1768::Board::core_clock_hz;
void SystemInit();
}

namespace {

using namespace lpc1768;

// Writes to PLL0CON and PLL0CFG take effect only after this exact pair of writes, with no
// other access to the PLL in between.
void pll0_feed(SystemControl& sc) {
    sc.PLL0FEED = 0xAA;
    sc.PLL0FEED = 0x55;
}

// FLASHTIM holds the number of CPU clocks per flash access minus one; the low bits keep
// their reset value.
static_assert(sc::flashcfg_flashtim.fits(Board::flash_access_clocks - 1));
constexpr std::uint32_t flashcfg_value =
    sc::flashcfg_flashtim.place(Board::flash_access_clocks - 1) |
    sc::flashcfg_reserved.place(sc::flashcfg_reserved_value);
static_assert(sc::pll0cfg_msel.fits(Board::pll0_m - 1) && sc::pll0cfg_nsel.fits(Board::pll0_n - 1));
constexpr std::uint32_t pll0cfg_value =
    sc::pll0cfg_nsel.place(Board::pll0_n - 1) | sc::pll0cfg_msel.place(Board::pll0_m - 1);
static_assert(sc::cclkcfg_cclksel.fits(Board::cpu_clock_divider - 1));
constexpr std::uint32_t cclkcfg_value = sc::cclkcfg_cclksel.place(Board::cpu_clock_divider - 1);
static_assert(flashcfg_value == 0x403A && pll0cfg_value == 11 && cclkcfg_value == 2);

// Polls `reg` until every bit of `bits` is set, counting down `polls`, which the start-up's
// waits share (Board::startup_polls in all); at 0, a fatal error naming what did not come up.
// One count for all keeps the waits as short as unbounded ones once the clock runs fast.
[[gnu::always_inline]] inline void wait_until(const reg32& reg, std::uint32_t bits,
                                              std::uint32_t& polls, const char* what) {
    while ((reg & bits) != bits) {
        if (--polls == 0) {
            fatal_error(what);
        }
    }
}

} // namespace

void SystemInit() {
    SystemControl& sc = system_control();

    // Enough wait states for the final clock before the clock rises.
    sc.FLASHCFG = flashcfg_value;

    // Main oscillator; OSCRANGE stays 0, the range up to 20 MHz.
    static_assert(Board::crystal_hz <= 20'000'000);
    sc.SCS = sc::scs_oscen;

    // MemManage, BusFault and UsageFault each to their own handler, so that a fault names
    // itself (disabled, as after reset, each escalates to HardFault). SHCSR reads 0 after
    // reset: nothing is active or pending, and every handler disabled. Set while the
    // oscillator starts, where it costs no time.
    system_control_block().SHCSR =
        scb::shcsr_memfaultena | scb::shcsr_busfaultena | scb::shcsr_usgfaultena;

    std::uint32_t polls = Board::startup_polls;
    wait_until(sc.SCS, sc::scs_oscstat, polls, "main oscillator did not start");

    // PLL0 may still run from a boot loader or debugger: disconnect, then disable.
    if ((sc.PLL0STAT & sc::pll0stat_connected) != 0) {
        sc.PLL0CON = sc::pll0con_enable;
        pll0_feed(sc);
    }
    sc.PLL0CON = 0;
    pll0_feed(sc);

    // Every peripheral clock divider the board relies on, while PLL0 is off: the chip's
    // errata say a divider set once PLL0 is enabled and connected may not take effect.
    set_peripheral_clock(sc, sc::pclksel_pwm1, Board::pwm1_divider);
    set_peripheral_clock(sc, sc::pclksel_uart0, Board::uart0_divider);
    set_peripheral_clock(sc, sc::pclksel_timer3, Board::timer3_divider);

    sc.CLKSRCSEL = sc::clksrc_main_oscillator;
    sc.PLL0CFG = pll0cfg_value;
    pll0_feed(sc);
    sc.PLL0CON = sc::pll0con_enable;
    pll0_feed(sc);

    // The divider is set before connecting, so the core never sees the raw 288 MHz.
    sc.CCLKCFG = cclkcfg_value;
    wait_until(sc.PLL0STAT, sc::pll0stat_plock, polls, "PLL0 did not lock");
    // The bounded waits' passes are longer than the unbounded ones' were, and so this wait
    // ends one instruction earlier on the lock; one instruction here, still at the 4 MHz of
    // the internal RC, keeps the start-up to the instruction and the 250 ns it took before.
    asm volatile("nop");
    sc.PLL0CON = sc::pll0con_enable | sc::pll0con_connect;
    pll0_feed(sc);
    wait_until(sc.PLL0STAT, sc::pll0stat_enabled | sc::pll0stat_connected, polls,
               "PLL0 did not connect");
}
