#include "models/uart0.h"

#include <algorithm>

namespace halcyra::emu {

namespace {
enum : std::uint32_t {
    RBR_THR_DLL = 0x00,
    DLM_IER = 0x04,
    IIR_FCR = 0x08,
    LCR = 0x0C,
    LSR = 0x14,
    SCR = 0x1C,
    FDR = 0x28,
    TER = 0x30,
};
constexpr std::uint32_t lcr_dlab = 0x80;
constexpr std::uint32_t lsr_thre = 0x20, lsr_temt = 0x40;
} // namespace

unsigned Uart0::bits_per_char() const {
    const unsigned data = 5 + (lcr_ & 3);
    const unsigned parity = (lcr_ & 0x08) != 0 ? 1 : 0;
    const unsigned stop = (lcr_ & 0x04) != 0 ? 2 : 1; // (1.5 for 5 data bits: rounded up)
    return 1 + data + parity + stop;
}

double Uart0::baud() const {
    if (divisor() == 0) {
        return 0;
    }
    const double mul = fdr_ >> 4, divadd = fdr_ & 0xF;
    return sc_.pclk(Pclk::uart0).hz() / (16.0 * divisor() * (1.0 + divadd / mul));
}

Cycles Uart0::char_cycles() const {
    // 16 PCLK cycles per bit and divisor step, stretched by (MULVAL + DIVADDVAL) / MULVAL.
    const std::uint64_t mul = fdr_ >> 4, divadd = fdr_ & 0xF;
    const std::uint64_t pclks = bits_per_char() * 16ULL * divisor() * (mul + divadd);
    const std::uint64_t cycles = pclks << sc_.pclk_shift(Pclk::uart0);
    return (cycles + mul - 1) / mul;
}

void Uart0::retire(Cycles now) {
    while (!tx_.empty() && tx_.front().end <= now) {
        tx_.pop_front();
    }
}

std::uint32_t Uart0::read(std::uint32_t offset, Cycles& now) {
    if (!powered()) {
        return 0;
    }
    const bool dlab = (lcr_ & lcr_dlab) != 0;
    switch (offset) {
    case RBR_THR_DLL:
        if (dlab) {
            return dll_;
        }
        throw BusFault("read of UART0 RBR: the receiver is not modelled");
    case DLM_IER:
        return dlab ? dlm_ : ier_;
    case IIR_FCR:
        return 0x01 | ((fcr_ & 1) != 0 ? 0xC0u : 0u); // no interrupt pending
    case LCR:
        return lcr_;
    case LSR: {
        retire(now);
        for (const Slot& s : tx_) {
            if (s.start > now) {
                // THRE clear: nothing changes before this character reaches the shift
                // register, so time runs on to that point.
                now = s.start;
                return 0;
            }
        }
        return tx_.empty() ? lsr_thre | lsr_temt : lsr_thre;
    }
    case SCR:
        return scr_;
    case FDR:
        return fdr_;
    case TER:
        return ter_;
    default:
        unmodelled(name(), offset, false);
    }
}

void Uart0::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (!powered()) {
        return;
    }
    value &= 0xFF;
    const bool dlab = (lcr_ & lcr_dlab) != 0;
    switch (offset) {
    case RBR_THR_DLL:
        if (dlab) {
            dll_ = value;
            break;
        }
        {
            if (divisor() == 0) {
                throw BusFault("UART0 THR written with the divisor latches at 0: no baud clock");
            }
            const std::uint32_t mul = fdr_ >> 4, divadd = fdr_ & 0xF;
            if (mul == 0 || divadd >= mul || (divadd != 0 && divisor() < 3)) {
                throw BusFault("UART0 FDR " + hex(fdr_) + " with DL " + std::to_string(divisor()) +
                               ": invalid fractional divider");
            }
            if ((ter_ & 0x80) == 0) {
                throw BusFault("UART0 THR written with TER TXEN off: not modelled");
            }
            retire(now);
            const std::size_t depth = (fcr_ & 1) != 0 ? 16 : 1;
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
            sink_.uart_char(now, static_cast<char>(value));
        }
        break;
    case DLM_IER:
        if (dlab) {
            dlm_ = value;
        } else if (value != 0) {
            throw BusFault("UART0 IER " + hex(value) + ": interrupts are not modelled");
        } else {
            ier_ = value;
        }
        break;
    case IIR_FCR:
        fcr_ = value & 0xC1;
        if ((value & 4) != 0) {
            retire(now);
            // TX FIFO reset: drop what has not reached the shift register yet
            while (!tx_.empty() && tx_.back().start > now) {
                tx_.pop_back();
            }
        }
        break;
    case LCR:
        lcr_ = value;
        break;
    case SCR:
        scr_ = value;
        break;
    case FDR:
        fdr_ = value;
        break;
    case TER:
        ter_ = value & 0x80;
        break;
    case LSR:
        throw BusFault("write to UART0 LSR, which is read-only");
    default:
        unmodelled(name(), offset, true);
    }
}

} // namespace halcyra::emu
