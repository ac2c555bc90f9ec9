// What the default exception handler says on UART0 before the core halts: the exception, the
// faulting PC and LR from the frame the core stacked (where it could be read), the SP, and the
// fault status and address registers, in hex. Written without printf, as the handler runs on
// whatever the failure has left (the platform's only formatting of numbers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lpc1768 {

struct ExceptionReport {
    std::uint32_t number; // IPSR: 2 NMI, 3 HardFault, ..., 16 + n for interrupt n
    std::uint32_t sp;     // where the core stacked the frame
    // Where that is: a frame wholly inside SRAM; one that begins below SRAM, a stack
    // overflow's; elsewhere SP itself was wrong.
    enum class Frame : std::uint8_t { in_sram, below_sram, outside_sram };
    Frame frame;
    // The frame's return address and LR, each read only where its word lies in SRAM. Where
    // the stacking faulted (CFSR.STKERR or MSTKERR) ARM says the frame's values might be
    // incorrect; the report gives them as read.
    bool pc_read, lr_read;
    std::uint32_t pc, lr;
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

// Room for the longest report (183 characters: an interrupt's IPSR, a PC and an LR read from a
// frame that begins below SRAM) and its NUL.
inline constexpr std::size_t exception_report_size = 184;

// The report as one line, as every message is, so that a grep or a serial log reads it whole;
// NUL-terminated and without a line end, e.g.
//   unhandled exception: UsageFault at pc 0x0000012A, lr 0x000001F3, sp 0x10007FC0,
//   CFSR 0x00010000, HFSR 0x00000000, BFAR 0x00000000, MMFAR 0x00000000
// (here folded). It says where SP lay when it was not in SRAM ("(below SRAM: a stack
// overflow)", "(outside SRAM)"), and "pc unknown" where the return address could not be read.
void format_exception(const ExceptionReport& report, char (&out)[exception_report_size]);

} // namespace lpc1768
