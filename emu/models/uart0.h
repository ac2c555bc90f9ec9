// UART0 (0x4000C000), transmit side: divisor latches, fractional divider, line control,
// transmit FIFO and shift register timed from PCLK, LSR THRE/TEMT from virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "models/peripheral.h"
#include "models/pincon.h"
#include "models/register_table.h"
#include "models/sysctl.h"

namespace halcyra::emu {

class UartSink {
public:
    virtual ~UartSink() = default;
    // A byte was written to the transmitter at `at`, with TXD0 routed to its pin.
    virtual void uart_byte(Cycles at, std::uint8_t byte) = 0;
};

class Uart0 : public Peripheral {
public:
    // Numbered as the rows of the table below, which give the offsets. Offsets 0x00 and 0x04
    // are the divisor latches while LCR's DLAB is set.
    enum class Register : unsigned {
        RBR_THR_DLL,
        DLM_IER,
        IIR_FCR,
        LCR,
        LSR,
        SCR,
        FDR,
        TER,
    };
    static constexpr std::uint32_t lcr_dlab = 0x80;
    static constexpr std::uint32_t lsr_thre = 0x20, lsr_temt = 0x40;
    static constexpr std::uint32_t fcr_fifo_enable = 0x01, fcr_tx_reset = 0x04;
    static constexpr std::uint32_t ter_txen = 0x80;
    // LCR: 5 to 8 data bits (as 0 to 3), a second stop bit, parity.
    static constexpr Field lcr_word_length{0, 2};
    static constexpr std::uint32_t lcr_two_stop_bits = 0x04, lcr_parity = 0x08;
    // FDR: the fractional divider, baud stretched by (MULVAL + DIVADDVAL) / MULVAL.
    static constexpr Field fdr_divaddval{0, 4}, fdr_mulval{4, 4};

    Uart0(const SysCtl& sc, const PinCon& pins, UartSink& sink, unsigned pconp_bit)
        : sc_(sc), pins_(pins), sink_(sink), pconp_bit_(pconp_bit) {}
    const char* name() const override { return regs_.block(); }
    bool powered() const override { return sc_.powers(pconp_bit_); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    std::uint32_t view(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    bool byte_writable(std::uint32_t) const override { return true; }

    std::uint32_t divisor() const {
        return regs_[Register::RBR_THR_DLL] | (regs_[Register::DLM_IER] << 8);
    }
    // Whether the divisor latches and the fractional divider give a baud clock at all.
    bool baud_valid() const;
    // Baud rate from PCLK, the divisor latches and the fractional divider (0 if invalid).
    double baud() const;
    // Core cycles one character takes on the line with the current framing.
    Cycles char_cycles() const;
    unsigned bits_per_char() const;
    int characters() const { return characters_; }
    // Characters sent while TXD0 was not routed to its pin: they never left the chip.
    std::uint64_t unrouted() const { return unrouted_; }

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    using R = Register;
    // FCR: the FIFOs, their resets (which act and clear themselves), the receive trigger.
    static constexpr std::uint32_t fcr_rx_trigger = 0xC0;
    static constexpr NamedField fcr_fields[] = {
        {"FIFO_ENABLE", field_of(fcr_fifo_enable)},
        {"RX_FIFO_RESET", {1, 1}},
        {"TX_FIFO_RESET", field_of(fcr_tx_reset)},
        {"RX_TRIGGER", field_of(fcr_rx_trigger)},
    };
    static constexpr NamedField lcr_fields[] = {
        {"WORD_LENGTH", lcr_word_length},
        {"STOP_BITS", field_of(lcr_two_stop_bits)},
        {"PARITY_ENABLE", field_of(lcr_parity)},
        {"PARITY_SELECT", {4, 2}},
        {"BREAK", {6, 1}},
        {"DLAB", field_of(lcr_dlab)},
    };
    static constexpr NamedField lsr_fields[] = {
        {"THRE", field_of(lsr_thre)},
        {"TEMT", field_of(lsr_temt)},
    };
    static constexpr NamedField fdr_fields[] = {
        {"DIVADDVAL", fdr_divaddval},
        {"MULVAL", fdr_mulval},
    };
    static constexpr NamedField ter_fields[] = {{"TXEN", field_of(ter_txen)}};
    // The registers are a byte wide. RBR_THR_DLL holds DLL (THR's characters go to the line,
    // RBR is not modelled), DLM_IER holds DLM (IER takes only 0: no interrupts), IIR_FCR
    // holds FCR (IIR is worked out from it), LSR is worked out from the line.
    static constexpr RegisterRow rows_[] = {
        {.key = R::RBR_THR_DLL,
         .name = "RBR_THR_DLL",
         .offset = 0x00,
         .reset = 1,
         .writable = 0xFF,
         .read_action = ReadAction::modify,
         .note = "With LCR's DLAB clear: RBR to a read, which takes the oldest character "
                 "received (no receiver is modelled: the image's read faults, a debugger reads "
                 "0), THR to a write, the next character sent. With DLAB set: DLL, the baud "
                 "divisor's low byte (the reset value is DLL's)"},
        {.key = R::DLM_IER,
         .name = "DLM_IER",
         .offset = 0x04,
         .writable = 0xFF,
         .note = "With LCR's DLAB clear: IER, the interrupt enables (only 0 is modelled). With "
                 "DLAB set: DLM, the baud divisor's high byte"},
        {.key = R::IIR_FCR,
         .name = "IIR_FCR",
         .offset = 0x08,
         .writable = fcr_fifo_enable | fcr_rx_trigger,
         .fields = fcr_fields,
         .read_action = ReadAction::modify,
         .note = "IIR to a read (0x01 here: no interrupt pending; on the part a read clears a "
                 "pending THRE interrupt), FCR to a write (the FIFO controls, its fields)"},
        {.key = R::LCR, .name = "LCR", .offset = 0x0C, .writable = 0xFF, .fields = lcr_fields},
        {.key = R::LSR,
         .name = "LSR",
         .offset = 0x14,
         .reset = lsr_thre | lsr_temt,
         .access = Access::read_only,
         .writable = 0,
         .fields = lsr_fields,
         .read_action = ReadAction::modify,
         .note = "On the part a read clears the receive error bits (OE, PE, FE, BI), which no "
                 "receiver sets here"},
        {.key = R::SCR, .name = "SCR", .offset = 0x1C, .writable = 0xFF},
        {.key = R::FDR,
         .name = "FDR",
         .offset = 0x28,
         .reset = 0x10,
         .writable = 0xFF,
         .fields = fdr_fields},
        {.key = R::TER,
         .name = "TER",
         .offset = 0x30,
         .reset = ter_txen,
         .writable = ter_txen,
         .fields = ter_fields},
    };

    void retire(Cycles now);
    void transmit(std::uint32_t value, Cycles now);

    const SysCtl& sc_;
    const PinCon& pins_;
    UartSink& sink_;
    unsigned pconp_bit_;
    RegisterFile<Register, std::size(rows_)> regs_{rows_, "UART0", "UART0"};
    struct Slot {
        Cycles start, end;
    };
    std::deque<Slot> tx_; // characters not yet fully sent, oldest first
    int characters_ = 0;
    std::uint64_t unrouted_ = 0;
};
static_assert(well_formed(Uart0::registers()));

} // namespace halcyra::emu
