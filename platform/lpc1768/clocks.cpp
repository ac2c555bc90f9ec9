#include "lpc1768/clocks.h"

#include "lpc1768/board.h"

namespace lpc1768 {

namespace {

constexpr std::uint32_t irc_hz = 4'000'000;
constexpr std::uint32_t rtc_hz = 32'768;

// How far the baud clock PCLK * mul / (16 * divisor * (mul + divadd)) is from `baud`, in
// parts of 4096 (of baud). 32-bit throughout, as the console divides in hardware: PCLK * 15
// fits for any PCLK the part runs at, and a divisor is small where a fraction is tried.
std::uint32_t error_of(std::uint32_t pclk_hz, std::uint32_t baud, std::uint32_t divisor,
                       std::uint32_t mul, std::uint32_t divadd) {
    const std::uint32_t made = pclk_hz * mul;
    const std::uint32_t wanted = 16 * baud * divisor * (mul + divadd);
    const std::uint32_t off = made > wanted ? made - wanted : wanted - made;
    return off / (wanted / 4096 + 1);
}

} // namespace

std::uint32_t core_clock_hz(const SystemControl& sc) {
    const std::uint32_t source = sc.CLKSRCSEL & 3u;
    std::uint32_t hz = source == 1 ? Board::crystal_hz : source == 2 ? rtc_hz : irc_hz;
    const std::uint32_t stat = sc.PLL0STAT;
    if ((stat & sc::pll0stat_connected) != 0) {
        // 2 * M * F_in / N without a 64-bit division: exact, and in 32 bits for every
        // setting whose F_CCO the part can run (up to 550 MHz).
        const std::uint32_t m2 = 2 * (sc::pll0cfg_msel.get(stat) + 1);
        const std::uint32_t n = sc::pll0cfg_nsel.get(stat) + 1;
        hz = m2 * (hz / n) + m2 * (hz % n) / n;
    }
    return hz / (sc::cclkcfg_cclksel.get(sc.CCLKCFG) + 1);
}

UartDivisor uart_divisor(std::uint32_t pclk_hz, std::uint32_t baud) {
    UartDivisor best;
    std::uint32_t best_error = ~0u;
    // MULVAL 1 with DIVADDVAL 0 is the fractional divider off, taken when it is within 1 %
    // (41 parts of 4096); else every fraction with DIVADDVAL below MULVAL, and a divisor of 3
    // or more, as the manual requires with one.
    for (std::uint32_t mul = 1; mul <= 15; ++mul) {
        for (std::uint32_t divadd = 0; divadd < mul; ++divadd) {
            const std::uint32_t step = 16 * baud * (mul + divadd);
            std::uint32_t d = (pclk_hz * mul + step / 2) / step;
            d = d < 1 ? 1 : d > 0xFFFF ? 0xFFFF : d;
            const std::uint32_t error = error_of(pclk_hz, baud, d, mul, divadd);
            if ((divadd == 0 || d >= 3) && error < best_error) {
                best = {d, mul << 4 | divadd};
                best_error = error;
            }
            if (mul == 1 && best_error <= 41) {
                return best;
            }
        }
    }
    return best;
}

} // namespace lpc1768
