// SystemInit, the shipped clock set-up, against the system control block in RAM. A small
// model of the main oscillator and PLL0 answers its status polls and records, for each write,
// what PLL0 was doing: the chip's errata want every peripheral clock divider set before PLL0
// is enabled and connected.
#include "lpc1768/registers.h"
#include "ram_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" void SystemInit();

namespace {

using namespace halcyra::test;
using lpc1768::host::Word;

constexpr std::uint32_t enabled_bit = 1u << 24, connected_bit = 1u << 25, plock_bit = 1u << 26;
constexpr std::uint32_t oscen_bit = 1u << 5, oscstat_bit = 1u << 6;

// The oscillator is ready as soon as it is enabled and PLL0 locks as soon as it is enabled;
// PLL0CON takes effect on the feed 0xAA, 0x55, as on the chip.
class ClockBlock : public lpc1768::host::Bus {
public:
    struct Write {
        std::string reg;
        std::uint32_t value;
        bool pll_enabled, pll_connected; // as they were when the write came
    };

    explicit ClockBlock(bool pll_running) : enabled_(pll_running), connected_(pll_running) {
        lpc1768::host::bus = this;
    }
    ClockBlock(const ClockBlock&) = delete;
    ClockBlock& operator=(const ClockBlock&) = delete;
    ~ClockBlock() override { lpc1768::host::bus = nullptr; }

    std::uint32_t read(const Word& word, std::uint32_t stored) override {
        if (++reads_ > read_limit) {
            throw std::runtime_error("SystemInit is still polling");
        }
        if (&word == &sc().SCS) {
            return (stored & ~oscstat_bit) | ((stored & oscen_bit) != 0 ? oscstat_bit : 0);
        }
        if (&word == &sc().PLL0STAT) {
            return (enabled_ ? enabled_bit | plock_bit : 0) | (connected_ ? connected_bit : 0);
        }
        return stored;
    }

    void write(const Word& word, std::uint32_t value) override {
        log_.push_back({name(word), value, enabled_, connected_});
        if (&word != &sc().PLL0FEED) {
            fed_aa_ = false;
            return;
        }
        if (fed_aa_ && value == 0x55) {
            const std::uint32_t con = sc().PLL0CON;
            enabled_ = (con & 1u) != 0;
            connected_ = enabled_ && (con & 2u) != 0;
        }
        fed_aa_ = value == 0xAA;
    }

    const std::vector<Write>& log() const { return log_; }
    bool pll_enabled() const { return enabled_; }
    bool pll_connected() const { return connected_; }

private:
    static lpc1768::SystemControl& sc() { return ram().sc; }
    static std::string name(const Word& word) {
        lpc1768::SystemControl& s = sc();
        const struct {
            const Word* word;
            const char* name;
        } names[] = {
            {&s.FLASHCFG, "FLASHCFG"}, {&s.PLL0CON, "PLL0CON"},   {&s.PLL0CFG, "PLL0CFG"},
            {&s.PLL0FEED, "PLL0FEED"}, {&s.CCLKCFG, "CCLKCFG"},   {&s.CLKSRCSEL, "CLKSRCSEL"},
            {&s.SCS, "SCS"},           {&s.PCLKSEL0, "PCLKSEL0"}, {&s.PCLKSEL1, "PCLKSEL1"}};
        for (const auto& n : names) {
            if (n.word == &word) {
                return n.name;
            }
        }
        return "another register";
    }

    static constexpr int read_limit = 100'000;
    bool enabled_, connected_;
    bool fed_aa_ = false;
    int reads_ = 0;
    std::vector<Write> log_;
};

std::string hex(std::uint32_t word) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
}

// The divider fields the board relies on, by the manual's positions: PWM1 in PCLKSEL0 13:12,
// UART0 in PCLKSEL0 7:6, TIMER3 in PCLKSEL1 15:14; CCLK / 4 is 00 in each.
constexpr std::uint32_t pclksel0_fields = (3u << 12) | (3u << 6);
constexpr std::uint32_t pclksel1_fields = 3u << 14;

TEST(SystemInit, SetsEveryDividerBeforePll0IsEnabledAndConnected) {
    struct Case {
        const char* what;
        bool pll_running;
        std::uint32_t pclksel; // both registers' value before
    };
    const Case cases[] = {
        {"from reset", false, 0},
        // A boot loader or debugger left PLL0 running and every divider at CCLK / 8.
        {"from a running PLL0", true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        reset_ram();
        ram().sc.PCLKSEL0 = c.pclksel;
        ram().sc.PCLKSEL1 = c.pclksel;
        ClockBlock block(c.pll_running);
        SystemInit();

        EXPECT_EQ(hex(ram().sc.PCLKSEL0), hex(c.pclksel & ~pclksel0_fields))
            << c.what << ": PWM1 and UART0 at CCLK / 4, the other dividers as they were";
        EXPECT_EQ(hex(ram().sc.PCLKSEL1), hex(c.pclksel & ~pclksel1_fields))
            << c.what << ": TIMER3 at CCLK / 4, the other dividers as they were";

        int pclksel0_writes = 0, pclksel1_writes = 0;
        for (const ClockBlock::Write& w : block.log()) {
            if (w.reg != "PCLKSEL0" && w.reg != "PCLKSEL1") {
                continue;
            }
            (w.reg == "PCLKSEL0" ? pclksel0_writes : pclksel1_writes)++;
            EXPECT_FALSE(w.pll_enabled || w.pll_connected)
                << c.what << ": " << w.reg << " = " << hex(w.value) << " written while PLL0 was "
                << (w.pll_connected ? "connected" : "enabled");
        }
        // Written even where the value is the reset value: no divider rests on it.
        EXPECT_GE(pclksel0_writes, 1) << c.what;
        EXPECT_GE(pclksel1_writes, 1) << c.what;

        EXPECT_TRUE(block.pll_enabled() && block.pll_connected()) << c.what;
        EXPECT_EQ(ram().sc.PLL0CFG, 11u) << c.what << ": M = 12, N = 1: 288 MHz";
        EXPECT_EQ(ram().sc.CCLKCFG, 2u) << c.what << ": 288 MHz / 3 = 96 MHz";
        EXPECT_EQ(ram().sc.CLKSRCSEL, 1u) << c.what << ": the main oscillator";
    }
}

} // namespace
