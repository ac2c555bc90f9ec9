// UART0 (0x4000C000), transmit side: divisor latches, fractional divider, line control,
// transmit FIFO and shift register timed from PCLK, LSR THRE/TEMT from virtual time.
#pragma once

#include <cstdint>
#include <deque>

#include "models/peripheral.h"
#include "models/pincon.h"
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
    enum class Register : std::uint32_t {
        RBR_THR_DLL = 0x00,
        DLM_IER = 0x04,
        IIR_FCR = 0x08,
        LCR = 0x0C,
        LSR = 0x14,
        SCR = 0x1C,
        FDR = 0x28,
        TER = 0x30,
    };
    static constexpr std::uint32_t lcr_dlab = 0x80;
    static constexpr std::uint32_t lsr_thre = 0x20, lsr_temt = 0x40;
    static constexpr std::uint32_t fcr_fifo_enable = 0x01, fcr_tx_reset = 0x04;
    static constexpr std::uint32_t ter_txen = 0x80;

    Uart0(const SysCtl& sc, const PinCon& pins, UartSink& sink, unsigned pconp_bit)
        : sc_(sc), pins_(pins), sink_(sink), pconp_bit_(pconp_bit) {}
    const char* name() const override { return "UART0"; }
    bool powered() const override { return sc_.powers(pconp_bit_); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    bool byte_writable(std::uint32_t) const override { return true; }

    std::uint32_t divisor() const { return dll_ | (dlm_ << 8); }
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

private:
    void retire(Cycles now);
    void transmit(std::uint32_t value, Cycles now);

    const SysCtl& sc_;
    const PinCon& pins_;
    UartSink& sink_;
    unsigned pconp_bit_;
    std::uint32_t dll_ = 1, dlm_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, scr_ = 0, fdr_ = 0x10;
    std::uint32_t ter_ = 0x80;
    struct Slot {
        Cycles start, end;
    };
    std::deque<Slot> tx_; // characters not yet fully sent, oldest first
    int characters_ = 0;
    std::uint64_t unrouted_ = 0;
};

} // namespace halcyra::emu
