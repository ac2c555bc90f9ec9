#include "models/uart0.h"

#include <algorithm>

#include "halcyra/text.h"

namespace halcyra::emu {

// The leading 1 is the start bit: LCR 0x03 gives 1 + 8 + 0 + 1 = 10 bits.
unsigned Uart0::bits_per_char() const {
    const std::uint32_t lcr = regs_[R::LCR];
    const unsigned data = 5 + lcr_word_length.get(lcr);
    const unsigned parity = (lcr & lcr_parity) != 0 ? 1 : 0;
    const unsigned stop =
        (lcr & lcr_two_stop_bits) != 0 ? 2 : 1; // (1.5 for 5 data bits: rounded up)
    return 1 + data + parity + stop;
}

bool Uart0::baud_valid() const {
    const std::uint32_t mul = fdr_mulval.get(regs_[R::FDR]);
    const std::uint32_t divadd = fdr_divaddval.get(regs_[R::FDR]);
    // MULVAL 0 would make baud() and char_cycles() divide by zero. A fraction in use (DIVADDVAL
    // not 0) also needs a divisor of at least 3.
    return divisor() != 0 && mul != 0 && divadd < mul && (divadd == 0 || divisor() >= 3);
}

double Uart0::baud() const {
    if (!baud_valid()) {
        return 0;
    }
    const double mul = fdr_mulval.get(regs_[R::FDR]);
    const double divadd = fdr_divaddval.get(regs_[R::FDR]);
    return sc_.pclk(Pclk::uart0).hz() / (16.0 * divisor() * (1.0 + divadd / mul));
}

// Needs baud_valid(), which transmit() checks first. With 10 bits, divisor 13, FDR 0x10 and PCLK
// at CCLK/4, 10 * 16 * 13 = 2080 PCLK cycles become 2080 << 2 = 8320 core cycles.
Cycles Uart0::char_cycles() const {
    // 16 PCLK cycles per bit and divisor step, stretched by (MULVAL + DIVADDVAL) / MULVAL.
    const std::uint64_t mul = fdr_mulval.get(regs_[R::FDR]);
    const std::uint64_t divadd = fdr_divaddval.get(regs_[R::FDR]);
    const std::uint64_t pclks = bits_per_char() * 16ULL * divisor() * (mul + divadd);
    const std::uint64_t cycles = pclks << sc_.pclk_shift(Pclk::uart0);
    // Rounds a part cycle up, so a slot is never shorter than the character.
    return (cycles + mul - 1) / mul;
}

void Uart0::retire(Cycles now) {
    // Slots are in time order and do not overlap, so the first unfinished one ends the search.
    while (!tx_.empty() && tx_.front().end <= now) {
        tx_.pop_front();
    }
}

std::uint32_t Uart0::peek(std::uint32_t offset, Cycles now) const {
    if (!powered()) {
        regs_.at(offset, false); // an unmodelled register faults all the same
        return 0;
    }
    const bool dlab = (regs_[R::LCR] & lcr_dlab) != 0;
    const R r = regs_.for_read(offset);
    switch (r) {
    case R::RBR_THR_DLL:
        if (dlab) {
            return regs_[r];
        }
        throw BusFault("read of UART0 RBR: the receiver is not modelled");
    case R::DLM_IER:
        return dlab ? regs_[r] : 0; // IER takes only 0
    case R::IIR_FCR:
        // no interrupt pending; bits 7:6 say whether the FIFOs are on
        return 0x01 | ((regs_[r] & fcr_fifo_enable) != 0 ? 0xC0u : 0u);
    case R::LSR: {
        bool waiting = false, sending = false;
        for (const Slot& s : tx_) {
            waiting = waiting || s.start > now;
            sending = sending || s.end > now;
        }
        return waiting ? 0 : sending ? lsr_thre : lsr_thre | lsr_temt;
    }
    default:
        return regs_[r]; // LCR, SCR, FDR, TER
    }
}

// Offset 0 is RBR to a read while DLAB is clear: no receiver is modelled, and THR, which
// shares it, is write-only, so a debugger reads 0 there; DLL while DLAB is set.
std::uint32_t Uart0::view(std::uint32_t offset, Cycles now) const {
    if (offset == offset_of(R::RBR_THR_DLL) && (regs_[R::LCR] & lcr_dlab) == 0) {
        return 0;
    }
    return Peripheral::view(offset, now);
}

std::uint32_t Uart0::read(std::uint32_t offset, Cycles& now) {
    if (powered() && offset == offset_of(R::LSR)) {
        retire(now);
        for (const Slot& s : tx_) {
            // The first such slot is the earliest waiting character. The 0 returned is the status
            // at the access, before time moves on.
            if (s.start > now) {
                // THRE clear: nothing changes before this character reaches the shift
                // register, so time runs on to that point.
                now = s.start;
                return 0;
            }
        }
    }
    return peek(offset, now);
}

void Uart0::transmit(std::uint32_t value, Cycles now) {
    if (!baud_valid()) {
        throw BusFault("UART0 THR written with DL " + std::to_string(divisor()) + " and FDR " +
                       text::hex(regs_[R::FDR]) + ": no valid baud clock");
    }
    if ((regs_[R::TER] & ter_txen) == 0) {
        throw BusFault("UART0 THR written with TER TXEN off: not modelled");
    }
    retire(now);
    const std::size_t depth = (regs_[R::IIR_FCR] & fcr_fifo_enable) != 0 ? 16 : 1;
    std::size_t waiting = 0;
    for (const Slot& s : tx_) {
        waiting += s.start > now ? 1 : 0;
    }
    if (waiting >= depth) {
        throw BusFault("UART0 THR written while the transmit holding register/FIFO is "
                       "full (THRE clear): the character would be lost");
    }
    const Cycles start = tx_.empty() ? now : std::max(now, tx_.back().end);
    tx_.push_back({start, start + char_cycles()});
    ++characters_;
    // TXD0 leaves the chip on P0.2, function 01; on any other function nothing goes out.
    constexpr ChipPin txd0{0, 2};
    if (pins_.function(txd0) != 1) {
        ++unrouted_;
        return;
    }
    sink_.uart_byte(now, static_cast<std::uint8_t>(value));
}

void Uart0::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        regs_.at(offset, true);
        return; // lost
    }
    value &= 0xFF;
    const bool dlab = (regs_[R::LCR] & lcr_dlab) != 0;
    const auto w = regs_.for_write(offset, value);
    switch (w.reg) {
    case R::RBR_THR_DLL:
        if (dlab) {
            regs_.store(w);
        } else {
            transmit(value, now);
        }
        break;
    case R::DLM_IER:
        if (dlab) {
            regs_.store(w);
        } else if (value != 0) {
            throw BusFault("UART0 IER " + text::hex(value) + ": interrupts are not modelled");
        }
        break;
    case R::IIR_FCR:
        regs_.store(w);
        if ((value & fcr_tx_reset) != 0) {
            retire(now);
            // TX FIFO reset: drop what has not reached the shift register yet
            while (!tx_.empty() && tx_.back().start > now) {
                tx_.pop_back();
            }
        }
        break;
    default:
        regs_.store(w); // LCR, SCR, FDR, TER
    }
}

} // namespace halcyra::emu
