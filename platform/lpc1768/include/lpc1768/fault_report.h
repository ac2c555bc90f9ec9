// What the default exception handler says on UART0 before the core halts: the exception, the
// faulting PC and the return address from the frame the core stacked, and the fault status
// and address registers, in hex. Written without printf, as the handler runs on whatever the
// failure has left (the platform's only formatting of numbers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpc1768 {

struct ExceptionReport {
    std::uint32_t number; // IPSR: 2 NMI, 3 HardFault, ..., 16 + n for interrupt n
    std::uint32_t sp;     // where the core stacked the frame
    // Where that is: a frame wholly inside SRAM holds the PC and LR (read from it); one that
    // begins below SRAM is a stack overflow's; elsewhere SP itself was wrong.
    enum class Frame : std::uint8_t { in_sram, below_sram, outside_sram };
    Frame frame;
    std::uint32_t pc, lr; // from the frame, when it is in SRAM
    std::uint32_t cfsr, hfsr, bfar, mmfar;
};

// Where a frame stacked at `sp` lies against SRAM, [start, start + length): its eight words
// all inside it, or not.
constexpr ExceptionReport::Frame frame_place(std::uint32_t sp, std::uintptr_t start,
                                             std::uintptr_t length) {
    return sp < start                  ? ExceptionReport::Frame::below_sram
           : sp - start <= length - 32 ? ExceptionReport::Frame::in_sram
                                       : ExceptionReport::Frame::outside_sram;
}

// Room for the longest report (156 characters: an interrupt's IPSR and a stack overflow's SP)
// and its NUL.
inline constexpr std::size_t exception_report_size = 157;

// The report as one line of text, NUL-terminated, e.g.
//   unhandled exception: UsageFault at pc 0x0000012A (lr 0x000001F3); CFSR 0x00010000
//   HFSR 0x00000000 BFAR 0x00000000 MMFAR 0x00000000
// (on one line); or, when the frame is not in SRAM, its SP in place of pc and lr.
void format_exception(const ExceptionReport& report, char (&out)[exception_report_size]);

} // namespace lpc1768
