// UART0 (0x4000C000), transmit side: divisor latches, fractional divider, line control,
// transmit FIFO and shift register timed from PCLK, LSR THRE/TEMT from virtual time.
#pragma once

#include <cstdint>
#include <deque>

#include "models/peripheral.h"
#include "models/sysctl.h"

namespace halcyra::emu {

class UartSink {
public:
    virtual ~UartSink() = default;
    // A character was written to the transmitter at `at`.
    virtual void uart_char(Cycles at, char c) = 0;
};

class Uart0 : public Peripheral {
public:
    static constexpr std::uint32_t base = 0x4000'C000;
    static constexpr unsigned pconp_bit = 3;

    Uart0(const SysCtl& sc, UartSink& sink) : sc_(sc), sink_(sink) {}
    const char* name() const override { return "UART0"; }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;
    bool byte_writable(std::uint32_t) const override { return true; }

    bool powered() const { return sc_.powered(pconp_bit); }
    std::uint32_t divisor() const { return dll_ | (dlm_ << 8); }
    // Baud rate from PCLK, the divisor latches and the fractional divider (0 if DL is 0).
    double baud() const;
    // Core cycles one character takes on the line with the current framing.
    Cycles char_cycles() const;
    unsigned bits_per_char() const;
    int characters() const { return characters_; }

private:
    void retire(Cycles now);

    const SysCtl& sc_;
    UartSink& sink_;
    std::uint32_t dll_ = 1, dlm_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, scr_ = 0, fdr_ = 0x10;
    std::uint32_t ter_ = 0x80;
    struct Slot {
        Cycles start, end;
    };
    std::deque<Slot> tx_; // characters not yet fully sent, oldest first
    int characters_ = 0;
};

} // namespace halcyra::emu
