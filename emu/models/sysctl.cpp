#include "models/sysctl.h"

namespace halcyra::emu {

namespace {
enum : std::uint32_t {
    FLASHCFG = 0x000,
    PLL0CON = 0x080,
    PLL0CFG = 0x084,
    PLL0STAT = 0x088,
    PLL0FEED = 0x08C,
    PCONP = 0x0C4,
    CCLKCFG = 0x104,
    CLKSRCSEL = 0x10C,
    SCS = 0x1A0,
    PCLKSEL0 = 0x1A8,
    PCLKSEL1 = 0x1AC,
};
constexpr std::uint32_t scs_oscrange = 1u << 4, scs_oscen = 1u << 5, scs_oscstat = 1u << 6;

// Highest CCLK in MHz for each FLASHTIM setting (CPU clocks per flash access minus 1).
constexpr double flash_limit_mhz[] = {20, 40, 60, 80, 100, 120};
} // namespace

unsigned SysCtl::pclk_shift(Pclk which) const {
    std::uint32_t field = 0;
    switch (which) {
    case Pclk::timer0:
        field = pclksel0_ >> 2;
        break;
    case Pclk::timer1:
        field = pclksel0_ >> 4;
        break;
    case Pclk::uart0:
        field = pclksel0_ >> 6;
        break;
    case Pclk::pwm1:
        field = pclksel0_ >> 12;
        break;
    case Pclk::timer2:
        field = pclksel1_ >> 12;
        break;
    case Pclk::timer3:
        field = pclksel1_ >> 14;
        break;
    }
    static constexpr unsigned shifts[4] = {2, 0, 1, 3}; // CCLK/4, /1, /2, /8
    return shifts[field & 3];
}

bool SysCtl::osc_ready(Cycles now) const {
    return (scs_ & scs_oscen) != 0 && time_.fs(now) >= osc_ready_at_;
}

bool SysCtl::pll_locked(Cycles now) const {
    if (!pll_enabled_ || time_.fs(now) < lock_at_) {
        return false;
    }
    // The input must be running and the CCO must lie in its 275 to 550 MHz range to lock.
    const double f = fcco().mhz();
    return sysclk(now).num != 0 && f >= 275.0 && f <= 550.0;
}

Frequency SysCtl::sysclk(Cycles now) const {
    switch (clksrcsel_ & 3) {
    case 0:
        return irc;
    case 1:
        return osc_ready(now) ? crystal : Frequency{0, 1};
    case 2:
        return rtc;
    default:
        return Frequency{0, 1};
    }
}

std::string SysCtl::clock_source() const {
    switch (clksrcsel_ & 3) {
    case 0:
        return "internal RC 4 MHz";
    case 1:
        return "main oscillator 12 MHz";
    case 2:
        return "RTC oscillator 32.768 kHz";
    default:
        return "reserved";
    }
}

Frequency SysCtl::fcco() const {
    // F_CCO = 2 * M * F_in / N, with the input the clock source selected now.
    Frequency in = (clksrcsel_ & 3) == 0 ? irc : (clksrcsel_ & 3) == 1 ? crystal : rtc;
    Frequency f{in.num * 2 * (msel_ + 1), in.den};
    return f.divided(nsel_ + 1);
}

void SysCtl::update_cclk(Cycles now) {
    const Frequency pllclk = pll_connected_ ? fcco() : sysclk(now);
    if (pllclk.num == 0) {
        throw BusFault("the core clock source (" + clock_source() +
                       ") is not running: the core would stop");
    }
    if (pll_connected_ && cclkcfg_ == 0) {
        throw BusFault("CCLKCFG = 0 while PLL0 is connected: the core clock would be the "
                       "CCO itself, which the part does not allow");
    }
    const Frequency f = pllclk.divided(cclkcfg_ + 1);
    const std::uint32_t flashtim = (flashcfg_ >> 12) & 0xF;
    const double limit = flashtim < 6 ? flash_limit_mhz[flashtim] : 0;
    if (f.mhz() > limit + 1e-9) {
        throw BusFault("CCLK " + std::to_string(f.mhz()) + " MHz with FLASHTIM " +
                       std::to_string(flashtim) + ": flash accesses would be too short");
    }
    cclk_ = f;
    time_.set_frequency(now, f);
}

void SysCtl::feed(Cycles now) {
    const bool was_enabled = pll_enabled_;
    const std::uint32_t old_msel = msel_, old_nsel = nsel_;
    msel_ = pll0cfg_ & 0x7FFF;
    nsel_ = (pll0cfg_ >> 16) & 0xFF;
    pll_enabled_ = (pll0con_ & 1) != 0;
    if (pll_enabled_ && (!was_enabled || msel_ != old_msel || nsel_ != old_nsel)) {
        lock_at_ = time_.fs(now) + pll_lock_fs; // (re)starts locking
    }
    const bool want_connect = (pll0con_ & 2) != 0 && pll_enabled_;
    if (want_connect && !pll_connected_ && !pll_locked(now)) {
        ++refused_connects_; // the connect bit only takes once PLL0 has locked
        pll_connected_ = false;
    } else {
        pll_connected_ = want_connect;
    }
    update_cclk(now);
}

std::uint32_t SysCtl::read(std::uint32_t offset, Cycles& now) {
    if (offset != PLL0FEED) {
        feed_state_ = 0;
    }
    switch (offset) {
    case FLASHCFG:
        return flashcfg_;
    case PLL0CON:
        return pll0con_;
    case PLL0CFG:
        return pll0cfg_;
    case PLL0STAT:
        return msel_ | (nsel_ << 16) | (pll_enabled_ ? 1u << 24 : 0) |
               (pll_connected_ ? 1u << 25 : 0) | (pll_locked(now) ? 1u << 26 : 0);
    case PCONP:
        return pconp_;
    case CCLKCFG:
        return cclkcfg_;
    case CLKSRCSEL:
        return clksrcsel_;
    case SCS:
        return (scs_ & ~scs_oscstat) | (osc_ready(now) ? scs_oscstat : 0);
    case PCLKSEL0:
        return pclksel0_;
    case PCLKSEL1:
        return pclksel1_;
    case PLL0FEED:
        throw BusFault("read of PLL0FEED, which is write-only");
    default:
        unmodelled(name(), offset, false);
    }
}

void SysCtl::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    if (offset == PLL0FEED) {
        if (value == 0xAA) {
            feed_state_ = 1; // the last two writes are what counts
        } else if (feed_state_ == 1 && value == 0x55) {
            feed_state_ = 0;
            feed(now);
        } else {
            feed_state_ = 0;
        }
        return;
    }
    feed_state_ = 0;
    switch (offset) {
    case FLASHCFG:
        if ((value & 0xFFF) != 0x03A) {
            throw BusFault("FLASHCFG low bits written as " + hex(value & 0xFFF) +
                           "; they must keep their reset value 0x03A");
        }
        flashcfg_ = value & 0xFFFF;
        update_cclk(now);
        break;
    case PLL0CON:
        pll0con_ = value & 3;
        break;
    case PLL0CFG:
        pll0cfg_ = value & 0x00FF'7FFF;
        break;
    case PCONP:
        pconp_ = value;
        break;
    case CCLKCFG:
        cclkcfg_ = value & 0xFF;
        update_cclk(now);
        break;
    case CLKSRCSEL:
        if (pll_connected_) {
            throw BusFault("CLKSRCSEL written while PLL0 is connected");
        }
        clksrcsel_ = value & 3;
        update_cclk(now);
        break;
    case SCS: {
        const bool enabling = (value & scs_oscen) != 0 && (scs_ & scs_oscen) == 0;
        if ((value & scs_oscrange) != 0) {
            throw BusFault("SCS OSCRANGE set (15 to 25 MHz) for the board's 12 MHz crystal");
        }
        if ((value & scs_oscen) == 0 && (scs_ & scs_oscen) != 0) {
            throw BusFault("SCS: turning the main oscillator off is not modelled");
        }
        scs_ = value & (scs_oscrange | scs_oscen);
        if (enabling) {
            osc_ready_at_ = time_.fs(now) + osc_startup_fs;
        }
        break;
    }
    case PCLKSEL0:
        pclksel0_ = value;
        break;
    case PCLKSEL1:
        pclksel1_ = value;
        break;
    case PLL0STAT:
        throw BusFault("write to PLL0STAT, which is read-only");
    default:
        unmodelled(name(), offset, true);
    }
}

} // namespace halcyra::emu
