// The vector table and the reset and fault entry points.
//
// At reset the core loads SP from word 0 and jumps to word 1. Words 0 to 7 also carry the
// boot ROM's valid-user-code check: word 7 makes the eight words sum to zero, or the ROM
// stays in its ISP boot loader. The linker computes it (see lpc1768.ld), the build checks it.
#include "lpc1768/peripherals.h"

#include <cstddef>
#include <cstdint>
#include <utility>

extern "C" {
// From the linker script.
extern const char __stack_top[];
extern const char __boot_checksum[];

void SystemInit();
[[noreturn]] void __halcyra_runtime_start();

[[noreturn]] void Reset_Handler();
void Default_Handler(); // never returns: it reports the exception and halts

// Core exceptions by name; each one the application does not define ends in
// Default_Handler. The first five are named in the checksum formula of the linker script.
void NMI_Handler() __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler() __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler() __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler() __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler() __attribute__((weak, alias("Default_Handler")));
void SVC_Handler() __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler() __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler() __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler() __attribute__((weak, alias("Default_Handler")));

// The exception number of the last unhandled exception, for a debugger: IPSR at entry
// (2 NMI, 3 HardFault, ..., 16 + n for peripheral interrupt n).
volatile std::uint32_t halcyra_unhandled_exception;
}

namespace {

using Handler = void (*)();

// The LPC1768 has 35 peripheral interrupts, 0 (WDT) to 34 (CAN activity).
constexpr std::size_t irq_count = 35;

struct VectorTable {
    const void* initial_sp;    // 0x00
    Handler reset;             // 0x04
    Handler nmi;               // 0x08
    Handler hard_fault;        // 0x0C
    Handler mem_manage;        // 0x10
    Handler bus_fault;         // 0x14
    Handler usage_fault;       // 0x18
    const void* boot_checksum; // 0x1C the boot ROM's word, not an exception
    Handler reserved_0x20[3];  // 0x20
    Handler sv_call;           // 0x2C
    Handler debug_monitor;     // 0x30
    Handler reserved_0x34;     // 0x34
    Handler pend_sv;           // 0x38
    Handler sys_tick;          // 0x3C
    Handler irq[irq_count];    // 0x40
};
static_assert(offsetof(VectorTable, reset) == 0x04);
static_assert(offsetof(VectorTable, usage_fault) == 0x18);
static_assert(offsetof(VectorTable, boot_checksum) == 0x1C);
static_assert(offsetof(VectorTable, sv_call) == 0x2C);
static_assert(offsetof(VectorTable, pend_sv) == 0x38);
static_assert(offsetof(VectorTable, irq) == 0x40);
static_assert(sizeof(VectorTable) == 0x40 + 4 * irq_count);

template <std::size_t... I> constexpr VectorTable make_table(std::index_sequence<I...>) {
    return VectorTable{
        __stack_top,        Reset_Handler,     NMI_Handler,
        HardFault_Handler,  MemManage_Handler, BusFault_Handler,
        UsageFault_Handler, __boot_checksum,   {nullptr, nullptr, nullptr},
        SVC_Handler,        DebugMon_Handler,  nullptr,
        PendSV_Handler,     SysTick_Handler,   {(static_cast<void>(I), Default_Handler)...},
    };
}

} // namespace

// Placed at address 0 by the linker script.
__attribute__((section(".vectors"), used)) extern const VectorTable vector_table =
    make_table(std::make_index_sequence<irq_count>{});

void Reset_Handler() {
    // The M3 only keeps the stack 4-byte aligned on exception entry unless STKALIGN is set;
    // the AAPCS wants 8, so handlers written in C see a correctly aligned stack.
    lpc1768::Scb& scb = lpc1768::system_control_block();
    scb.CCR = scb.CCR | lpc1768::scb::ccr_stkalign;
    SystemInit();
    __halcyra_runtime_start();
}

namespace {

// "unhandled exception N" without printf.
void report_exception(std::uint32_t number) {
    char text[] = "unhandled exception 000";
    constexpr std::size_t digits = sizeof text - 4;
    text[digits] = static_cast<char>('0' + number / 100 % 10);
    text[digits + 1] = static_cast<char>('0' + number / 10 % 10);
    text[digits + 2] = static_cast<char>('0' + number % 10);
    lpc1768::fatal_error(text);
}

} // namespace

void Default_Handler() {
    std::uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    halcyra_unhandled_exception = ipsr & 0x1FF;
    report_exception(ipsr & 0x1FF);
}
