// Register blocks of the LPC1768 peripherals the platform drives, laid out as in the user
// manual (UM10360). Each block is a struct of volatile words; every offset is checked
// against the manual below, so a missing reserved word is a compile error.
//
// The fields the platform writes have named values of their own types: a PCLKSEL divider
// code, a pin function (halcyra/pins.h), and the bits of TCR, MCR, PCR and LER, each of which
// only goes into its own register. Fields of more than one bit are named as Fields (shift and
// width, halcyra/field.h) next to their register.
#pragma once

#include "halcyra/field.h"
#include "halcyra/pins.h"

#include <cstddef>
#include <cstdint>

#if defined(HALCYRA_HOST_REGISTERS)
#include "lpc1768/host_register.h"
#endif

namespace lpc1768 {

// One register word: on the chip a volatile word at its address; in the host build a word in
// RAM whose accesses a test can watch and answer (host_register.h).
#if defined(HALCYRA_HOST_REGISTERS)
using reg32 = host::Word;
#else
using reg32 = volatile std::uint32_t;
#endif

// The named bits of one register, told apart by their tag: bits of another register, or a
// bare number, neither combine with them nor go into their register.
template <typename Tag> class Bits {
public:
    constexpr Bits() = default; // no bit set
    static constexpr Bits bit(unsigned n) { return Bits(1u << n); }
    // What a register reads back as.
    static constexpr Bits from_word(std::uint32_t word) { return Bits(word); }

    constexpr std::uint32_t word() const { return word_; }
    // Whether every bit of `bits` is set here.
    constexpr bool contains(Bits bits) const { return (word_ & bits.word_) == bits.word_; }

    friend constexpr Bits operator|(Bits a, Bits b) { return Bits(a.word_ | b.word_); }
    friend constexpr Bits operator&(Bits a, Bits b) { return Bits(a.word_ & b.word_); }
    friend constexpr Bits operator~(Bits a) { return Bits(~a.word_); }
    friend constexpr bool operator==(Bits a, Bits b) { return a.word_ == b.word_; }

private:
    constexpr explicit Bits(std::uint32_t word) : word_(word) {}
    std::uint32_t word_ = 0;
};

// A register that holds the named bits B and nothing else.
template <typename B> struct BitRegister {
    reg32 word;

    BitRegister& operator=(B bits) {
        word = bits.word();
        return *this;
    }
    B read() const { return B::from_word(word); }
};

// System control block: clocks, PLL0, power and peripheral clock dividers.
struct SystemControl {
    reg32 FLASHCFG;         // 0x000 flash accelerator: FLASHTIM (sc::flashcfg_flashtim)
    reg32 reserved_004[31]; // 0x004
    reg32 PLL0CON;          // 0x080 bit 0 enable, bit 1 connect (via the feed sequence)
    reg32 PLL0CFG;          // 0x084 MSEL = M - 1, NSEL = N - 1 (sc::pll0cfg_msel, _nsel)
    reg32 PLL0STAT;         // 0x088 read-only mirror, plus enabled/connected/PLOCK
    reg32 PLL0FEED;         // 0x08C 0xAA then 0x55 commits PLL0CON and PLL0CFG
    reg32 reserved_090[13]; // 0x090
    reg32 PCONP;            // 0x0C4 peripheral power
    reg32 reserved_0c8[15]; // 0x0C8
    reg32 CCLKCFG;          // 0x104 CPU clock = PLL0 output / (CCLKCFG + 1)
    reg32 USBCLKCFG;        // 0x108
    reg32 CLKSRCSEL;        // 0x10C PLL0 input: 0 internal RC, 1 main oscillator
    reg32 reserved_110[36]; // 0x110
    reg32 SCS;              // 0x1A0 main oscillator enable and status
    reg32 reserved_1a4;     // 0x1A4
    reg32 PCLKSEL0;         // 0x1A8 two bits per peripheral (sc::pclksel_...)
    reg32 PCLKSEL1;         // 0x1AC
};
static_assert(offsetof(SystemControl, FLASHCFG) == 0x000);
static_assert(offsetof(SystemControl, PLL0CON) == 0x080);
static_assert(offsetof(SystemControl, PLL0CFG) == 0x084);
static_assert(offsetof(SystemControl, PLL0STAT) == 0x088);
static_assert(offsetof(SystemControl, PLL0FEED) == 0x08C);
static_assert(offsetof(SystemControl, PCONP) == 0x0C4);
static_assert(offsetof(SystemControl, CCLKCFG) == 0x104);
static_assert(offsetof(SystemControl, CLKSRCSEL) == 0x10C);
static_assert(offsetof(SystemControl, SCS) == 0x1A0);
static_assert(offsetof(SystemControl, PCLKSEL0) == 0x1A8);
static_assert(offsetof(SystemControl, PCLKSEL1) == 0x1AC);

namespace sc {
// FLASHCFG: FLASHTIM is the number of CPU clocks a flash access takes, minus one. The bits
// below it are reserved and must keep their reset value.
inline constexpr halcyra::Field flashcfg_flashtim{12, 4};
inline constexpr halcyra::Field flashcfg_reserved{0, 12};
inline constexpr std::uint32_t flashcfg_reserved_value = 0x03A;
// PLL0CFG (and PLL0STAT's mirror of it): MSEL = M - 1, NSEL = N - 1.
inline constexpr halcyra::Field pll0cfg_msel{0, 15};
inline constexpr halcyra::Field pll0cfg_nsel{16, 8};
// CCLKCFG: CCLKSEL, what PLL0's output is divided by to give the CPU clock, minus one.
inline constexpr halcyra::Field cclkcfg_cclksel{0, 8};
inline constexpr std::uint32_t pll0con_enable = 1u << 0;
inline constexpr std::uint32_t pll0con_connect = 1u << 1;
inline constexpr std::uint32_t pll0stat_enabled = 1u << 24;
inline constexpr std::uint32_t pll0stat_connected = 1u << 25;
inline constexpr std::uint32_t pll0stat_plock = 1u << 26;
inline constexpr std::uint32_t scs_oscrange_15_25mhz = 1u << 4;
inline constexpr std::uint32_t scs_oscen = 1u << 5;
inline constexpr std::uint32_t scs_oscstat = 1u << 6;
inline constexpr std::uint32_t clksrc_main_oscillator = 1;
// PCONP bits
inline constexpr std::uint32_t pconp_timer0 = 1u << 1;
inline constexpr std::uint32_t pconp_timer1 = 1u << 2;
inline constexpr std::uint32_t pconp_uart0 = 1u << 3;
inline constexpr std::uint32_t pconp_pwm1 = 1u << 6;
inline constexpr std::uint32_t pconp_timer2 = 1u << 22;
inline constexpr std::uint32_t pconp_timer3 = 1u << 23;

// A peripheral clock divider: the code of a two-bit PCLKSEL field. 00, CCLK / 4, is the
// reset value.
enum class PclkDivider : std::uint8_t {
    cclk_div_4 = 0b00,
    cclk = 0b01,
    cclk_div_2 = 0b10,
    cclk_div_8 = 0b11,
};

// What the core clock is divided by.
constexpr std::uint32_t divisor(PclkDivider divider) {
    switch (divider) {
    case PclkDivider::cclk:
        return 1;
    case PclkDivider::cclk_div_2:
        return 2;
    case PclkDivider::cclk_div_8:
        return 8;
    case PclkDivider::cclk_div_4:
        break;
    }
    return 4;
}

// A peripheral's clock divider: which of PCLKSEL0 and PCLKSEL1 holds it, and where.
struct PclkselField {
    reg32 SystemControl::*reg;
    halcyra::Field field;
};
inline constexpr PclkselField pclksel_timer0{&SystemControl::PCLKSEL0, {2, 2}};
inline constexpr PclkselField pclksel_timer1{&SystemControl::PCLKSEL0, {4, 2}};
inline constexpr PclkselField pclksel_uart0{&SystemControl::PCLKSEL0, {6, 2}};
inline constexpr PclkselField pclksel_pwm1{&SystemControl::PCLKSEL0, {12, 2}};
inline constexpr PclkselField pclksel_timer2{&SystemControl::PCLKSEL1, {12, 2}};
inline constexpr PclkselField pclksel_timer3{&SystemControl::PCLKSEL1, {14, 2}};
} // namespace sc

// Pin connect block: function select and pull mode, two bits per pin.
struct PinConnect {
    reg32 PINSEL[11];      // 0x00 PINSEL0 to PINSEL10
    reg32 reserved_02c[5]; // 0x2C
    reg32 PINMODE[10];     // 0x40 PINMODE0 to PINMODE9
    reg32 PINMODE_OD[5];   // 0x68
    reg32 I2CPADCFG;       // 0x7C
};
static_assert(offsetof(PinConnect, PINSEL) == 0x00);
static_assert(offsetof(PinConnect, PINMODE) == 0x40);
static_assert(offsetof(PinConnect, PINMODE_OD) == 0x68);
static_assert(offsetof(PinConnect, I2CPADCFG) == 0x7C);

namespace pwm {
struct TcrTag;
struct McrTag;
struct PcrTag;
struct LerTag;
using Tcr = Bits<TcrTag>;
using Mcr = Bits<McrTag>;
using Pcr = Bits<PcrTag>;
using Ler = Bits<LerTag>;

inline constexpr Tcr tcr_counter_enable = Tcr::bit(0);
inline constexpr Tcr tcr_counter_reset = Tcr::bit(1);
inline constexpr Tcr tcr_pwm_enable = Tcr::bit(3);

inline constexpr Mcr mcr_reset_on_mr0 = Mcr::bit(1);

// SELn: double edge when set, single edge when clear. PWM1.1 is single edge only and its bit
// 1 is reserved, reading 0: clearing it changes nothing.
constexpr Pcr pcr_double_edge(halcyra::PwmChannel channel) {
    return Pcr::bit(halcyra::channel_number(channel));
}
// ENAn: the output PWM1.n is driven.
constexpr Pcr pcr_enable(halcyra::PwmChannel channel) {
    return Pcr::bit(8 + halcyra::channel_number(channel));
}

// Takes the new MR0 (the period) over at the next period boundary.
inline constexpr Ler ler_latch_period = Ler::bit(0);
// Takes the channel's new match value over at the next period boundary.
constexpr Ler ler_latch(halcyra::PwmChannel channel) {
    return Ler::bit(halcyra::channel_number(channel));
}
} // namespace pwm

// PWM1: a timer whose match registers drive up to six outputs.
struct Pwm {
    reg32 IR;                  // 0x00
    BitRegister<pwm::Tcr> TCR; // 0x04 bit 0 counter enable, bit 1 counter reset, bit 3 PWM mode
    reg32 TC;                  // 0x08
    reg32 PR;                  // 0x0C prescale: TC advances every PR + 1 PCLK cycles
    reg32 PC;                  // 0x10
    BitRegister<pwm::Mcr> MCR; // 0x14
    reg32 MR0;                 // 0x18 period
    reg32 MR1;                 // 0x1C
    reg32 MR2;                 // 0x20
    reg32 MR3;                 // 0x24
    reg32 CCR;                 // 0x28
    reg32 CR[4];               // 0x2C
    reg32 reserved_03c;        // 0x3C
    reg32 MR4;                 // 0x40 (MR4 to MR6 are not next to MR0 to MR3)
    reg32 MR5;                 // 0x44
    reg32 MR6;                 // 0x48
    BitRegister<pwm::Pcr> PCR; // 0x4C
    BitRegister<pwm::Ler> LER; // 0x50
    reg32 reserved_054[7];     // 0x54
    reg32 CTCR;                // 0x70
};
static_assert(offsetof(Pwm, TCR) == 0x04);
static_assert(offsetof(Pwm, TC) == 0x08);
static_assert(offsetof(Pwm, PR) == 0x0C);
static_assert(offsetof(Pwm, MCR) == 0x14);
static_assert(offsetof(Pwm, MR0) == 0x18);
static_assert(offsetof(Pwm, MR3) == 0x24);
static_assert(offsetof(Pwm, MR4) == 0x40);
static_assert(offsetof(Pwm, MR6) == 0x48);
static_assert(offsetof(Pwm, PCR) == 0x4C);
static_assert(offsetof(Pwm, LER) == 0x50);
static_assert(offsetof(Pwm, CTCR) == 0x70);

namespace timer {
struct TcrTag;
struct McrTag;
using Tcr = Bits<TcrTag>;
using Mcr = Bits<McrTag>;

inline constexpr Tcr tcr_enable = Tcr::bit(0);
inline constexpr Tcr tcr_reset = Tcr::bit(1);

// No match resets, stops or interrupts: the counter runs through all 2^32 values.
inline constexpr Mcr mcr_free_running{};

// CTCR: count the peripheral clock (timer mode), not a capture input.
inline constexpr std::uint32_t ctcr_timer_mode = 0;
} // namespace timer

// TIMER0 to TIMER3 share this layout.
struct Timer {
    reg32 IR;                    // 0x00
    BitRegister<timer::Tcr> TCR; // 0x04 bit 0 enable, bit 1 reset
    reg32 TC;                    // 0x08
    reg32 PR;                    // 0x0C
    reg32 PC;                    // 0x10
    BitRegister<timer::Mcr> MCR; // 0x14
    reg32 MR[4];                 // 0x18
    reg32 CCR;                   // 0x28
    reg32 CR[2];                 // 0x2C
    reg32 reserved_034[2];       // 0x34
    reg32 EMR;                   // 0x3C
    reg32 reserved_040[12];      // 0x40
    reg32 CTCR;                  // 0x70 0 = timer mode, counting PCLK
};
static_assert(offsetof(Timer, TCR) == 0x04);
static_assert(offsetof(Timer, TC) == 0x08);
static_assert(offsetof(Timer, PR) == 0x0C);
static_assert(offsetof(Timer, PC) == 0x10);
static_assert(offsetof(Timer, MCR) == 0x14);
static_assert(offsetof(Timer, MR) == 0x18);
static_assert(offsetof(Timer, EMR) == 0x3C);
static_assert(offsetof(Timer, CTCR) == 0x70);

// UART0 (16550-style). Offsets 0x00 and 0x04 hold different registers depending on DLAB.
struct Uart {
    reg32 RBR_THR_DLL;  // 0x00 receive buffer / transmit holding / divisor latch low
    reg32 DLM_IER;      // 0x04 divisor latch high / interrupt enable
    reg32 IIR_FCR;      // 0x08 interrupt identification / FIFO control
    reg32 LCR;          // 0x0C line control, bit 7 DLAB
    reg32 reserved_010; // 0x10
    reg32 LSR;          // 0x14 line status
    reg32 reserved_018; // 0x18
    reg32 SCR;          // 0x1C
    reg32 ACR;          // 0x20
    reg32 reserved_024; // 0x24
    reg32 FDR;          // 0x28 fractional divider, 0x10 = off
    reg32 reserved_02c; // 0x2C
    reg32 TER;          // 0x30
};
static_assert(offsetof(Uart, LCR) == 0x0C);
static_assert(offsetof(Uart, LSR) == 0x14);
static_assert(offsetof(Uart, FDR) == 0x28);
static_assert(offsetof(Uart, TER) == 0x30);

namespace uart {
inline constexpr std::uint32_t lcr_8n1 = 0x3; // 8 data bits, no parity, 1 stop bit
inline constexpr std::uint32_t lcr_dlab = 1u << 7;
inline constexpr std::uint32_t lsr_thre = 1u << 5;
inline constexpr std::uint32_t lsr_temt = 1u << 6;
inline constexpr std::uint32_t fcr_fifo_enable_reset = 0x7;
inline constexpr std::uint32_t fdr_off = 0x10; // DIVADDVAL 0, MULVAL 1
} // namespace uart

// Cortex-M3 system control block: the configuration register, the fault handlers' enables
// and the fault status and address registers (ARMv7-M).
struct Scb {
    reg32 CPUID;   // 0xE000ED00
    reg32 ICSR;    // 0x04
    reg32 VTOR;    // 0x08
    reg32 AIRCR;   // 0x0C
    reg32 SCR;     // 0x10
    reg32 CCR;     // 0x14
    reg32 SHPR[3]; // 0x18 system handler priorities
    reg32 SHCSR;   // 0x24 system handler control and state: the fault handlers' enables
    reg32 CFSR;    // 0x28 configurable fault status: MMFSR 7:0, BFSR 15:8, UFSR 31:16
    reg32 HFSR;    // 0x2C HardFault status
    reg32 DFSR;    // 0x30 debug fault status
    reg32 MMFAR;   // 0x34 MemManage fault address, valid while CFSR.MMARVALID is set
    reg32 BFAR;    // 0x38 BusFault address, valid while CFSR.BFARVALID is set
};
static_assert(offsetof(Scb, VTOR) == 0x08);
static_assert(offsetof(Scb, CCR) == 0x14);
static_assert(offsetof(Scb, SHCSR) == 0x24);
static_assert(offsetof(Scb, CFSR) == 0x28);
static_assert(offsetof(Scb, HFSR) == 0x2C);
static_assert(offsetof(Scb, MMFAR) == 0x34);
static_assert(offsetof(Scb, BFAR) == 0x38);

namespace scb {
// Exception entry aligns the stacked frame to 8 bytes, as the AAPCS expects. Only later
// revisions of the core set this at reset, so the start-up code sets it itself.
inline constexpr std::uint32_t ccr_stkalign = 1u << 9;
// MemManage, BusFault and UsageFault each run their own handler only once enabled here;
// until then each escalates to HardFault.
inline constexpr std::uint32_t shcsr_memfaultena = 1u << 16;
inline constexpr std::uint32_t shcsr_busfaultena = 1u << 17;
inline constexpr std::uint32_t shcsr_usgfaultena = 1u << 18;
} // namespace scb

// Base addresses (UM10360 memory map).
namespace base {
inline constexpr std::uintptr_t timer0 = 0x40004000;
inline constexpr std::uintptr_t timer1 = 0x40008000;
inline constexpr std::uintptr_t uart0 = 0x4000C000;
inline constexpr std::uintptr_t pwm1 = 0x40018000;
inline constexpr std::uintptr_t pincon = 0x4002C000;
inline constexpr std::uintptr_t timer2 = 0x40090000;
inline constexpr std::uintptr_t timer3 = 0x40094000;
inline constexpr std::uintptr_t sc = 0x400FC000;
inline constexpr std::uintptr_t scb = 0xE000ED00;
} // namespace base

} // namespace lpc1768
