#include "models/sysctl.h"

#include <cstdio>

#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

// Highest CCLK in MHz for each FLASHTIM setting (CPU clocks per flash access minus 1); the
// values from 6 up are reserved.
constexpr double flash_limit_mhz[] = {20, 40, 60, 80, 100, 120};
constexpr std::uint32_t flashtim_defined = 6;

std::string mhz_text(Frequency f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g MHz", f.mhz());
    return text;
}

} // namespace

unsigned SysCtl::pclk_shift(Pclk which) const {
    const PclkselField sel = pclksel(which);
    static constexpr unsigned shifts[4] = {2, 0, 1, 3}; // CCLK/4, /1, /2, /8
    return shifts[sel.field.get(regs_[sel.reg])];
}

bool SysCtl::osc_ready(Cycles now) const {
    return !broken_.oscillator && (regs_[R::SCS] & scs_oscen) != 0 &&
           clock_.fs(now) >= osc_ready_at_;
}

bool SysCtl::pll_locked(Cycles now) const {
    if (broken_.pll0 || !pll_enabled_ || clock_.fs(now) < lock_at_) {
        return false;
    }
    // The input must be running and the CCO must lie in its 275 to 550 MHz range to lock.
    const double f = fcco().mhz();
    return sysclk(now).num != 0 && f >= 275.0 && f <= 550.0;
}

Frequency SysCtl::sysclk(Cycles now) const {
    switch (clksrcsel_clksrc.get(regs_[R::CLKSRCSEL])) {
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
    switch (clksrcsel_clksrc.get(regs_[R::CLKSRCSEL])) {
    case 0:
        return "4 MHz internal RC oscillator";
    case 1:
        return "12 MHz main oscillator";
    case 2:
        return "32.768 kHz RTC oscillator";
    default:
        return "reserved";
    }
}

Frequency SysCtl::source() const {
    const std::uint32_t clksrc = clksrcsel_clksrc.get(regs_[R::CLKSRCSEL]);
    return clksrc == 0 ? irc : clksrc == 1 ? crystal : rtc;
}

Frequency SysCtl::fcco() const {
    // F_CCO = 2 * M * F_in / N, with the input the clock source selected now.
    const Frequency in = source();
    const Frequency f{in.num * 2 * (msel_ + 1), in.den};
    return f.divided(nsel_ + 1);
}

// The core clock the settings would give, or a BusFault where the part cannot run so.
Frequency SysCtl::cclk_for(Cycles now, bool connected, std::uint32_t cclkcfg,
                           std::uint32_t flashcfg) const {
    const Frequency pllclk = connected ? fcco() : sysclk(now);
    if (pllclk.num == 0) {
        throw BusFault("the core clock source (" + clock_source() +
                       ") is not running: the core would stop");
    }
    if (connected && cclkcfg < cclkcfg_lowest_connected) {
        // The manual's rule, whatever FLASHTIM would allow: CCLK would be F_CCO or F_CCO / 2.
        throw BusFault("CCLKCFG = " + std::to_string(cclkcfg) +
                       " with PLL0 connected: the values 0 and 1 are not allowed while PLL0 is "
                       "connected");
    }
    const Frequency f = pllclk.divided(cclkcfg + 1);
    const std::uint32_t flashtim = flashcfg_flashtim.get(flashcfg);
    if (flashtim >= flashtim_defined) {
        throw BusFault("FLASHCFG FLASHTIM " + std::to_string(flashtim) +
                       " is reserved (0 to 5 are defined)");
    }
    if (f.mhz() > flash_limit_mhz[flashtim] + 1e-9) {
        throw BusFault("CCLK " + mhz_text(f) + " with FLASHTIM " + std::to_string(flashtim) +
                       ": flash accesses would be too short");
    }
    return f;
}

void SysCtl::warn(std::string what) {
    for (const std::string& w : warnings_) {
        if (w == what) {
            return;
        }
    }
    if (warnings_.size() == warnings_kept) {
        ++more_warnings_; // an image that keeps changing a divider is not to fill memory
        return;
    }
    warnings_.push_back(std::move(what));
}

void SysCtl::set_cclk(Cycles now) {
    cclk_ = cclk_for(now, pll_connected_, regs_[R::CCLKCFG], regs_[R::FLASHCFG]);
    clock_.set_frequency(now, cclk_);
    if (cclk_.mhz() > fastest_.mhz()) {
        fastest_ = cclk_;
    }
    if (cclk_.mhz() > rated_mhz + 1e-9) {
        warn("core clock " + mhz_text(cclk_) + ", above the 100 MHz the LPC1768 is rated for");
    }
}

// A feed takes PLL0CON and PLL0CFG over. PLL0CFG's rules are checked here, as the write alone
// changes nothing: N is 1 to 32, and a new configuration (not the same again) needs PLL0 off.
void SysCtl::feed(Cycles now) {
    const std::uint32_t msel = pll0cfg_msel.get(regs_[R::PLL0CFG]);
    const std::uint32_t nsel = pll0cfg_nsel.get(regs_[R::PLL0CFG]);
    if (nsel > nsel_highest) {
        throw BusFault("PLL0CFG " + text::hex(regs_[R::PLL0CFG]) + " fed with NSEL0 = " +
                       std::to_string(nsel) + ": N = NSEL0 + 1 runs from 1 to 32");
    }
    if (pll_enabled_ && (msel != msel_ || nsel != nsel_)) {
        throw BusFault("PLL0CFG " + text::hex(regs_[R::PLL0CFG]) +
                       " fed while PLL0 is enabled (with " +
                       text::hex(pll0cfg_msel.place(msel_) | pll0cfg_nsel.place(nsel_)) +
                       "): PLL0CFG can be changed only while PLL0 is disabled");
    }
    const bool enabled = (regs_[R::PLL0CON] & pll0con_enable) != 0;
    const bool restarts = enabled && !pll_enabled_;
    const bool want_connect = (regs_[R::PLL0CON] & pll0con_connect) != 0 && enabled;
    if (want_connect && !pll_connected_ && (restarts || !pll_locked(now))) {
        // The hardware does not wait for the lock: the core would run from an unlocked PLL.
        throw BusFault("PLL0 connected (PLL0CON " + text::hex(regs_[R::PLL0CON]) +
                       " fed) before it locked (PLL0STAT PLOCK0 clear): the manual's set-up "
                       "waits for PLOCK0 before the connect, as the hardware does not");
    }
    const bool old_enabled = pll_enabled_, old_connected = pll_connected_;
    const std::uint32_t old_msel = msel_, old_nsel = nsel_;
    msel_ = msel;
    nsel_ = nsel;
    pll_enabled_ = enabled;
    pll_connected_ = want_connect;
    try {
        set_cclk(now);
    } catch (const BusFault&) {
        // leave the block as it was: the fault report is the last word
        msel_ = old_msel;
        nsel_ = old_nsel;
        pll_enabled_ = old_enabled;
        pll_connected_ = old_connected;
        throw;
    }
    if (restarts) {
        lock_at_ = clock_.fs(now) + pll_lock_fs; // (re)starts locking
    }
}

std::uint32_t SysCtl::peek(std::uint32_t offset, Cycles now) const {
    const R r = regs_.for_read(offset);
    switch (r) {
    case R::PLL0STAT:
        return pll0cfg_msel.place(msel_) | pll0cfg_nsel.place(nsel_) |
               (pll_enabled_ ? pll0stat_enabled : 0) | (pll_connected_ ? pll0stat_connected : 0) |
               (pll_locked(now) ? pll0stat_plock : 0);
    case R::SCS:
        return (regs_[r] & ~scs_oscstat) | (osc_ready(now) ? scs_oscstat : 0);
    default:
        return regs_[r];
    }
}

std::uint32_t SysCtl::read(std::uint32_t offset, Cycles& now) {
    feeds(offset, false, 0);
    return peek(offset, now);
}

void SysCtl::write_pclksel(const Regs::Write& w) {
    const std::uint32_t old = regs_[w.reg];
    if (pll_connected_ && w.word != old) {
        warn(std::string(row_of(w.reg).name) + " changed from " + text::hex(old) + " to " +
             text::hex(w.word) +
             " while PLL0 is connected: the chip's errata say a peripheral clock divider must "
             "be set before PLL0 is enabled and connected, and one set later may not take effect");
    }
    regs_.store(w);
}

void SysCtl::write_scs(const Regs::Write& w, Cycles now) {
    const std::uint32_t old = regs_[R::SCS];
    const bool enabling = (w.word & scs_oscen) != 0 && (old & scs_oscen) == 0;
    if ((w.word & scs_oscen) == 0 && (old & scs_oscen) != 0) {
        throw BusFault("SCS: turning the main oscillator off is not modelled");
    }
    regs_.store(w);
    if (enabling) {
        osc_ready_at_ = clock_.fs(now) + osc_startup_fs;
    }
}

void SysCtl::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
    for (ChangeListener* l : listeners_) {
        l->changing(now);
    }
    const bool fed = feeds(offset, true, value);
    const Regs::Write w = regs_.for_write(offset, value);
    switch (w.reg) {
    case R::PLL0FEED:
        if (fed) {
            feed(now);
        }
        break;
    case R::FLASHCFG:
        cclk_for(now, pll_connected_, regs_[R::CCLKCFG], w.word); // may refuse it
        regs_.store(w);
        set_cclk(now);
        break;
    case R::CCLKCFG:
        cclk_for(now, pll_connected_, w.word, regs_[R::FLASHCFG]);
        regs_.store(w);
        set_cclk(now);
        break;
    case R::CLKSRCSEL: {
        const std::uint32_t old = regs_[R::CLKSRCSEL];
        if (w.word == old) {
            break; // the source as it is: nothing changes, connected or not
        }
        if (pll_connected_) {
            throw BusFault("CLKSRCSEL changed from " + std::to_string(old) + " to " +
                           std::to_string(w.word) +
                           " while PLL0 is connected: the clock source must not be changed while "
                           "PLL0 is connected");
        }
        regs_.store(w);
        try {
            set_cclk(now);
        } catch (const BusFault&) {
            regs_.set(R::CLKSRCSEL, old);
            throw;
        }
        break;
    }
    case R::SCS:
        write_scs(w, now);
        break;
    case R::PCLKSEL0:
    case R::PCLKSEL1:
        write_pclksel(w);
        break;
    default:
        regs_.store(w); // PLL0CON and PLL0CFG, which wait for a feed; PCONP
    }
    for (ChangeListener* l : listeners_) {
        l->changed(now);
    }
}

} // namespace halcyra::emu
