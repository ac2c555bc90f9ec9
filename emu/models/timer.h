// TIMER0 to TIMER3: a 32-bit counter behind a prescaler, counting PCLK edges. Reading the
// counter returns its value at the access and lets time run on to its next tick, so a
// busy-wait costs one read per tick.
#pragma once

#include <cstdint>
#include <span>

#include "models/counter.h"
#include "models/peripheral.h"
#include "models/register_table.h"
#include "models/sysctl.h"

namespace halcyra::emu {

class Timer : public Peripheral, public ChangeListener {
public:
    // Numbered as the rows of the table below, which give the offsets.
    enum class Register : unsigned { IR, TCR, TC, PR, PC, MCR, MR0, MR1, MR2, MR3, CTCR };
    // TCR bits
    static constexpr std::uint32_t tcr_enable = 1u << 0;
    static constexpr std::uint32_t tcr_reset = 1u << 1;

    Timer(const char* name, Pclk pclk, SysCtl& sc, unsigned pconp_bit);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    const char* name() const override { return regs_.block(); }
    bool powered() const override { return sc_.powers(pconp_bit_); }
    std::uint32_t read(std::uint32_t offset, Cycles& now) override;
    std::uint32_t peek(std::uint32_t offset, Cycles now) const override;
    void write(std::uint32_t offset, std::uint32_t value, Cycles now) override;

    // A read of TC while counting (the busy-wait path): the value at `now`, after which
    // nothing can change until the next tick, so time runs on to that PCLK edge.
    std::uint32_t read_counter(Cycles& now);

    // The clocks or the power change at `now`: the count so far is kept at the old rate.
    void changing(Cycles now) override;
    void changed(Cycles now) override;

    bool counting() const {
        return powered() && (regs_[Register::TCR] & (tcr_enable | tcr_reset)) == tcr_enable;
    }
    std::uint32_t tc(Cycles now) const { return core_.tc(now); }
    const CounterCore& counter() const { return core_; }
    std::uint32_t prescale() const { return core_.prescale(); }
    Frequency tick_rate() const { return sc_.pclk(pclk_).divided(core_.prescale() + 1ULL); }
    Pclk pclk() const { return pclk_; }

    static constexpr std::span<const RegisterRow> registers() { return rows_; }
    std::span<const RegisterRow> rows() const override { return rows_; }
    friend constexpr const RegisterRow& register_row(Register r) {
        return rows_[static_cast<unsigned>(r)];
    }

private:
    static constexpr std::uint32_t tcr_bits = tcr_enable | tcr_reset;
    // CTCR 1:0: counter or timer mode; 3:2 the capture input counter mode would count.
    static constexpr std::uint32_t ctcr_counter_mode = 3u;
    static constexpr NamedField tcr_fields[] = {
        {"COUNTER_ENABLE", field_of(tcr_enable)},
        {"COUNTER_RESET", field_of(tcr_reset)},
    };
    // For each match register: interrupt, reset and stop on a match.
    static constexpr NamedField mcr_fields[] = {
        {"MR0I", {0, 1}}, {"MR0R", {1, 1}}, {"MR0S", {2, 1}},  {"MR1I", {3, 1}},
        {"MR1R", {4, 1}}, {"MR1S", {5, 1}}, {"MR2I", {6, 1}},  {"MR2R", {7, 1}},
        {"MR2S", {8, 1}}, {"MR3I", {9, 1}}, {"MR3R", {10, 1}}, {"MR3S", {11, 1}},
    };
    static constexpr NamedField ctcr_fields[] = {
        {"MODE", field_of(ctcr_counter_mode)},
        {"INPUT", {2, 2}},
    };
    static constexpr RegisterRow rows_[] = {
        // No match or capture flag is ever raised (MCR stays 0): nothing to read or clear.
        {.key = Register::IR, .name = "IR", .offset = 0x00, .writable = 0},
        {.key = Register::TCR,
         .name = "TCR",
         .offset = 0x04,
         .writable = tcr_bits,
         .unmodelled = ~tcr_bits,
         .fault = "{reg} {value}: reserved bits",
         .fields = tcr_fields},
        {.key = Register::TC, .name = "TC", .offset = 0x08},
        {.key = Register::PR, .name = "PR", .offset = 0x0C},
        {.key = Register::PC, .name = "PC", .offset = 0x10},
        {.key = Register::MCR,
         .name = "MCR",
         .offset = 0x14,
         .writable = 0,
         .unmodelled = ~std::uint32_t{0},
         .fault = "{reg} {value}: match interrupts, resets and stops are not modelled",
         .fields = mcr_fields},
        {.key = Register::MR0, .name = "MR0", .offset = 0x18},
        {.key = Register::MR1, .name = "MR1", .offset = 0x1C},
        {.key = Register::MR2, .name = "MR2", .offset = 0x20},
        {.key = Register::MR3, .name = "MR3", .offset = 0x24},
        {.key = Register::CTCR,
         .name = "CTCR",
         .offset = 0x70,
         .writable = ~ctcr_counter_mode,
         .unmodelled = ctcr_counter_mode,
         .fault = "{reg} {value}: counter mode (counting CAP edges) is not modelled",
         .fields = ctcr_fields},
    };
    using Regs = RegisterFile<Register, std::size(rows_)>;

    void write_tcr(const Regs::Write& w, Cycles now);

    Regs regs_;
    Pclk pclk_;
    SysCtl& sc_;
    unsigned pconp_bit_;
    CounterCore core_;
    // Counter reads in a busy-wait: TC is tc_cache_ until the core cycle next_tick_.
    bool cache_valid_ = false;
    std::uint32_t tc_cache_ = 0;
    Cycles next_tick_ = 0;
    Cycles tick_cycles_ = 0;
};
static_assert(well_formed(Timer::registers()));

} // namespace halcyra::emu
