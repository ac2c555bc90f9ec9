// The emulated LPC1768: the Cortex-M3 core in Unicorn, the memories, the peripheral models
// behind uc_mmio_map, virtual time, and the run's outputs (trace, waveform, summary).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "halcyra/trace.h"
#include "loader.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"
#include "timebase.h"
#include "vcd.h"

struct uc_struct;

namespace halcyra::emu {

struct RunLimits {
    int cycles = 1;                   // application cycles (72 waits each); 0: no limit
    std::optional<double> duration_s; // virtual seconds
    double max_duration_s = 1000;     // safety cap when only cycles are asked for
};

enum class Stop { none, cycles, duration, time_cap, fault, halted, interrupted };

struct Fault {
    std::string what;
    std::optional<std::uint32_t> address;
    unsigned size = 0;
    bool write = false;
    std::uint32_t pc = 0;
    std::string report() const;
};

struct WaitRecord {
    double start_us;
    double length_us;
    std::uint64_t instructions; // executed since the end of the previous wait
    int step_in_cycle;
};

// A step as it begins: the first counter read of a wait. The duties are those the pins
// show once the values waiting in the PWM latch are taken over, at the next period boundary.
struct StepBegin {
    double time_us;
    std::array<double, 3> duty; // red, green, blue
    int cycle;                  // from 1
    int step_in_cycle;
};

struct MachineOptions {
    std::FILE* trace = nullptr; // trace output, or none
    std::FILE* vcd = nullptr;   // waveform output, or none
    bool echo_uart = true;      // UART0 characters to standard error
    // Serve the counter reads of a verified poll loop from the block hook (see fast_poll.md
    // in machine.cpp); off: every read goes through the MMIO callback. Same results.
    bool fast_poll = true;
    // Called as each wait begins; returning false ends the run (Stop::interrupted).
    std::function<bool(const StepBegin&)> on_step_begin;
};

class Machine : public PwmSink, public UartSink {
public:
    // Throws LoadError when the boot ROM would not start the image.
    explicit Machine(const Image& image, const MachineOptions& options = {});
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Stop run(const RunLimits& limits);
    const std::optional<Fault>& fault() const { return fault_; }

    Cycles cycles() const { return cycles_; }
    std::uint64_t instructions() const { return instructions_; }
    double seconds() const { return static_cast<double>(time_.fs(cycles_)) / 1e15; }
    int cycles_seen() const { return static_cast<int>(waits_.size() / 72); }
    const std::vector<WaitRecord>& waits() const { return waits_; }
    // Counter reads served by the block hook rather than the MMIO callback.
    std::uint64_t fast_polls() const { return fast_polls_; }
    const std::vector<std::string>& uart_lines() const { return uart_lines_; }
    const SysCtl& sysctl() const { return sc_; }
    const PinCon& pincon() const { return pins_; }
    const Pwm1& pwm() const { return *pwm_; }
    const Timer& timer(std::size_t n) const { return *timers_[n]; }
    const Uart0& uart() const { return *uart_; }
    const Scb& scb() const { return scb_; }
    std::string summary() const;
    // How far below the initial SP the stack reached, when the stack is in local SRAM: the
    // lowest byte written there (SRAM is filled with a known byte at reset).
    std::optional<std::uint32_t> stack_depth() const;

    // Hooks (called from Unicorn's callbacks).
    struct Slot;
    void on_block(std::uint64_t address, std::uint32_t size);
    std::uint64_t on_read(Slot& slot, std::uint64_t offset, unsigned size);
    void on_write(Slot& slot, std::uint64_t offset, unsigned size, std::uint64_t value);
    void on_unmapped(int type, std::uint64_t address, int size);
    void on_interrupt(std::uint32_t number);

private:
    void pwm_open(Cycles at, std::size_t pin, std::uint32_t period_us) override;
    void pwm_duty(Cycles at, std::size_t pin, std::uint32_t match, double duty) override;
    void pin_level(Cycles at, std::size_t pin, char level) override;
    void uart_char(Cycles at, char c) override;

    std::uint32_t count_instructions(std::uint64_t address, std::uint32_t size) const;
    const std::uint8_t* host(std::uint32_t address, std::uint32_t size) const;
    std::uint16_t halfword(std::uint32_t address) const;
    void other_access(const Slot& slot);
    void note_unpowered(const Slot& slot, std::uint32_t offset, bool write);
    void end_wait();
    void begin_step();
    void request_stop(Stop why);
    void set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                   bool write, std::optional<std::uint32_t> at = std::nullopt);
    void update_stop_cycle();
    std::uint32_t pc() const;
    void consider_fast_poll(const Slot& slot);
    bool poll_block_ok(std::uint64_t address, std::uint32_t size, std::uint32_t load_pc) const;
    void fast_poll_block(std::uint64_t address, std::uint32_t size);
    void fast_poll_off();
    void map_counter_page(int timer, bool ram);

    uc_struct* uc_ = nullptr;
    MachineOptions options_;
    std::vector<std::uint8_t> flash_, sram_, ahb_sram_;
    std::size_t image_bytes_ = 0;
    std::string image_format_;

    Timebase time_{SysCtl::irc};
    SysCtl sc_{time_};
    PinCon pins_;
    Scb scb_;
    std::unique_ptr<Pwm1> pwm_;
    std::array<std::unique_ptr<Timer>, 4> timers_;
    std::unique_ptr<Uart0> uart_;
    std::vector<std::unique_ptr<Slot>> slots_;

    std::optional<trace::Writer> trace_;
    std::optional<VcdWriter> vcd_;

    Cycles cycles_ = 0;
    std::uint64_t instructions_ = 0;
    std::uint32_t initial_sp_ = 0;
    Cycles stop_cycle_ = ~Cycles{0};
    unsigned stop_generation_ = 0;
    RunLimits limits_;
    Stop stop_ = Stop::none;
    std::optional<Fault> fault_;

    struct BlockCount {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
    };
    std::vector<BlockCount> flash_blocks_; // by halfword index of the block's address
    std::unordered_map<std::uint64_t, BlockCount> other_blocks_;

    // The run of counter reads in progress (a busy-wait).
    int wait_timer_ = -1;
    Cycles first_read_ = 0, last_read_ = 0;
    std::uint32_t first_tc_ = 0, last_tc_ = 0; // the counter's values at those reads
    std::uint64_t reads_ = 0;
    std::uint64_t step_start_instructions_ = 0;
    std::vector<WaitRecord> waits_;

    std::string uart_line_;
    std::vector<std::string> uart_lines_;
    int uart_unrouted_ = 0;
    std::uint32_t accessed_ = 0; // bit per slot
    std::uint64_t unpowered_accesses_ = 0;
    std::uint64_t fast_polls_ = 0;

    // Fast counter polls: the timer's first 1 KiB page swapped for RAM holding TC while one
    // verified block runs in a loop.
    enum class Fast { off, pending, active } fast_ = Fast::off;
    int fast_timer_ = -1;
    std::uint64_t fast_address_ = 0;
    std::uint32_t fast_size_ = 0;
    std::vector<std::uint32_t> fast_page_;
    std::uint64_t last_block_ = 0;
    std::uint32_t last_block_size_ = 0;
    std::unordered_map<std::uint64_t, bool> poll_verdicts_;
    std::string first_unpowered_;
};

} // namespace halcyra::emu
