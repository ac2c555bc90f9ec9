// The vector table and the reset and fault entry points.
//
// At reset the core loads SP from word 0 and jumps to word 1. Words 0 to 7 also carry the
// boot ROM's valid-user-code check: word 7 makes the eight words sum to zero, or the ROM
// stays in its ISP boot loader. The linker computes it (see lpc1768.ld), the build checks it.
#include "lpc1768/fault_report.h"
#include "lpc1768/peripherals.h"

#include <cstddef>
#include <cstdint>

extern "C" {
// From the linker script.
extern const char __stack_top[];
extern const char __boot_checksum[];
extern const char __sram_start[];
extern const char __sram_length[]; // an address only in name: LENGTH(SRAM)

void SystemInit();
[[noreturn]] void halcyra_runtime_start();

[[noreturn]] void Reset_Handler();
// Every exception the image does not handle: it reports the exception and halts.
void Default_Handler(); // never returns
// Reports the exception from its stacked frame at `sp` (with its return address `pc` and its
// LR, where `read` says they were read: bit 0 the PC, bit 1 LR) and halts.
[[noreturn]] void halcyra_report_exception(std::uint32_t sp, std::uint32_t pc, std::uint32_t lr,
                                           std::uint32_t read);

// Core exceptions and the LPC1768's interrupts by name; each one the application does not
// define ends in Default_Handler. The first five are named in the checksum formula of the
// linker script.
#define HALCYRA_WEAK_HANDLER(name)                                                                 \
    void name() noexcept __attribute__((weak, alias("Default_Handler")))
HALCYRA_WEAK_HANDLER(NMI_Handler);
HALCYRA_WEAK_HANDLER(HardFault_Handler);
HALCYRA_WEAK_HANDLER(MemManage_Handler);
HALCYRA_WEAK_HANDLER(BusFault_Handler);
HALCYRA_WEAK_HANDLER(UsageFault_Handler);
HALCYRA_WEAK_HANDLER(SVC_Handler);
HALCYRA_WEAK_HANDLER(DebugMon_Handler);
HALCYRA_WEAK_HANDLER(PendSV_Handler);
HALCYRA_WEAK_HANDLER(SysTick_Handler);
// Interrupts 0 to 34, as the user manual numbers them.
HALCYRA_WEAK_HANDLER(WDT_IRQHandler);
HALCYRA_WEAK_HANDLER(TIMER0_IRQHandler);
HALCYRA_WEAK_HANDLER(TIMER1_IRQHandler);
HALCYRA_WEAK_HANDLER(TIMER2_IRQHandler);
HALCYRA_WEAK_HANDLER(TIMER3_IRQHandler);
HALCYRA_WEAK_HANDLER(UART0_IRQHandler);
HALCYRA_WEAK_HANDLER(UART1_IRQHandler);
HALCYRA_WEAK_HANDLER(UART2_IRQHandler);
HALCYRA_WEAK_HANDLER(UART3_IRQHandler);
HALCYRA_WEAK_HANDLER(PWM1_IRQHandler);
HALCYRA_WEAK_HANDLER(I2C0_IRQHandler);
HALCYRA_WEAK_HANDLER(I2C1_IRQHandler);
HALCYRA_WEAK_HANDLER(I2C2_IRQHandler);
HALCYRA_WEAK_HANDLER(SPI_IRQHandler);
HALCYRA_WEAK_HANDLER(SSP0_IRQHandler);
HALCYRA_WEAK_HANDLER(SSP1_IRQHandler);
HALCYRA_WEAK_HANDLER(PLL0_IRQHandler);
HALCYRA_WEAK_HANDLER(RTC_IRQHandler);
HALCYRA_WEAK_HANDLER(EINT0_IRQHandler);
HALCYRA_WEAK_HANDLER(EINT1_IRQHandler);
HALCYRA_WEAK_HANDLER(EINT2_IRQHandler);
HALCYRA_WEAK_HANDLER(EINT3_IRQHandler);
HALCYRA_WEAK_HANDLER(ADC_IRQHandler);
HALCYRA_WEAK_HANDLER(BOD_IRQHandler);
HALCYRA_WEAK_HANDLER(USB_IRQHandler);
HALCYRA_WEAK_HANDLER(CAN_IRQHandler);
HALCYRA_WEAK_HANDLER(DMA_IRQHandler);
HALCYRA_WEAK_HANDLER(I2S_IRQHandler);
HALCYRA_WEAK_HANDLER(ENET_IRQHandler);
HALCYRA_WEAK_HANDLER(RIT_IRQHandler);
HALCYRA_WEAK_HANDLER(MCPWM_IRQHandler);
HALCYRA_WEAK_HANDLER(QEI_IRQHandler);
HALCYRA_WEAK_HANDLER(PLL1_IRQHandler);
HALCYRA_WEAK_HANDLER(USBActivity_IRQHandler);
HALCYRA_WEAK_HANDLER(CANActivity_IRQHandler);
#undef HALCYRA_WEAK_HANDLER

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

} // namespace

// Placed at address 0 by the linker script.
__attribute__((section(".vectors"), used)) extern const VectorTable vector_table = {
    __stack_top,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    __boot_checksum,
    {nullptr, nullptr, nullptr},
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    {WDT_IRQHandler,    TIMER0_IRQHandler,      TIMER1_IRQHandler,     TIMER2_IRQHandler,
     TIMER3_IRQHandler, UART0_IRQHandler,       UART1_IRQHandler,      UART2_IRQHandler,
     UART3_IRQHandler,  PWM1_IRQHandler,        I2C0_IRQHandler,       I2C1_IRQHandler,
     I2C2_IRQHandler,   SPI_IRQHandler,         SSP0_IRQHandler,       SSP1_IRQHandler,
     PLL0_IRQHandler,   RTC_IRQHandler,         EINT0_IRQHandler,      EINT1_IRQHandler,
     EINT2_IRQHandler,  EINT3_IRQHandler,       ADC_IRQHandler,        BOD_IRQHandler,
     USB_IRQHandler,    CAN_IRQHandler,         DMA_IRQHandler,        I2S_IRQHandler,
     ENET_IRQHandler,   RIT_IRQHandler,         MCPWM_IRQHandler,      QEI_IRQHandler,
     PLL1_IRQHandler,   USBActivity_IRQHandler, CANActivity_IRQHandler},
};

void Reset_Handler() {
    // The M3 only keeps the stack 4-byte aligned on exception entry unless STKALIGN is set;
    // the AAPCS wants 8, so handlers written in C see a correctly aligned stack.
    lpc1768::Scb& scb = lpc1768::system_control_block();
    scb.CCR = scb.CCR | lpc1768::scb::ccr_stkalign;
    SystemInit();
    halcyra_runtime_start();
}

// The first instructions of every unhandled exception, before any C: whatever the stack has
// become (an overflow leaves SP below SRAM, where the next push faults again, inside the
// handler, which locks the core up), it is set back to the top of the stack. That is safe
// because the handler never returns. Before that, the frame the core stacked is found (on
// PSP where EXC_RETURN's bit 2 says so) and its LR and return address read, each only where
// its word lies in SRAM: a read elsewhere could fault too. LR serves as a scratch register
// once EXC_RETURN has been tested. The C that follows reports.
__attribute__((naked)) void Default_Handler() {
    asm volatile("tst     lr, #4\n"
                 "ite     eq\n"
                 "mrseq   r0, msp\n" // r0: the SP the frame was stacked at
                 "mrsne   r0, psp\n"
                 "ldr     r3, =__sram_start\n"
                 "sub     lr, r0, r3\n" // the frame's offset in SRAM, huge below it
                 "ldr     ip, =__sram_length - 4\n"
                 "movs    r3, #0\n"      // r3: which words were read
                 "add     lr, lr, #20\n" // LR's word
                 "cmp     lr, ip\n"
                 "itt     ls\n"
                 "ldrls   r2, [r0, #20]\n" // r2: LR
                 "orrls   r3, r3, #2\n"
                 "add     lr, lr, #4\n" // the return address's word
                 "cmp     lr, ip\n"
                 "itt     ls\n"
                 "ldrls   r1, [r0, #24]\n" // r1: the return address
                 "orrls   r3, r3, #1\n"
                 "ldr     ip, =__stack_top\n"
                 "mov     sp, ip\n"
                 "b       halcyra_report_exception\n"
                 ".ltorg\n");
}

void halcyra_report_exception(std::uint32_t sp, std::uint32_t pc, std::uint32_t lr,
                              std::uint32_t read) {
    std::uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    halcyra_unhandled_exception = ipsr & 0x1FF;
    const lpc1768::Scb& scb = lpc1768::system_control_block();
    const lpc1768::ExceptionReport report = {
        .number = ipsr & 0x1FF,
        .sp = sp,
        .frame = lpc1768::frame_place(sp, reinterpret_cast<std::uintptr_t>(__sram_start),
                                      reinterpret_cast<std::uintptr_t>(__sram_length)),
        .pc_read = (read & 1) != 0,
        .lr_read = (read & 2) != 0,
        .pc = pc,
        .lr = lr,
        .cfsr = scb.CFSR,
        .hfsr = scb.HFSR,
        .bfar = scb.BFAR,
        .mmfar = scb.MMFAR,
    };
    char text[lpc1768::exception_report_size];
    lpc1768::format_exception(report, text);
    lpc1768::fatal_error(text);
}
