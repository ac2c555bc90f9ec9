// The emulated LPC1768: the Cortex-M3 core in Unicorn, the memories and peripheral models of
// the memory map, and virtual time. It knows nothing of what the image does with the chip:
// it publishes what happens as events (chip/events.h) to its observers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chip/chip.h"
#include "chip/events.h"
#include "chip/memory_map.h"
#include "chip/thumb.h"
#include "image/loader.h"
#include "time/clock.h"

struct uc_struct;

namespace halcyra::emu {

// Why a run ended.
enum class Stop {
    none,
    bound,       // the virtual time the run was given is up
    requested,   // the host asked (request_stop)
    fault,       // the image did what the chip cannot or the model does not do
    halted,      // the core stopped for good (WFI with interrupts off, a branch to itself)
    breakpoint,  // a debugger's breakpoint
    step,        // a debugger's single step is done
    watchpoint,  // a debugger's watchpoint was hit
    interrupted, // interrupt() was called
};

struct MachineOptions {
    // Serve the counter reads of a verified poll loop from the block hook, and skip whole
    // runs of its passes where the loop's exit can be worked out (poll.cpp). Off: every read
    // goes through the MMIO callback. The results are the same.
    bool fast_poll = true;
    bool fast_forward = true;
    // A debugger is attached: every instruction is hooked, so that a stop can come at any
    // instruction, and a core spinning on a branch to itself is left to spin.
    bool debug = false;
};

// A watchpoint's kind, in the debugger's terms.
enum class Watch { write, read, access };

class Machine : public PwmSink, public UartSink {
public:
    // Throws LoadError when the boot ROM would not start the image.
    explicit Machine(const Image& image, const MachineOptions& options = {});
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void observe(Observer* observer);

    // Runs until something stops it; the run never goes past the virtual time `until`.
    static constexpr Femtos forever = ~Femtos{0};
    Stop run(Femtos until = forever);
    // Asks a running machine to stop at the next instruction boundary (from its own thread,
    // e.g. from an observer). A stop that is already due wins.
    void request_stop() { stop_requested_ = true; }
    // The same from another thread (a debugger's Ctrl-C): the run ends with Stop::interrupted.
    void interrupt() { interrupt_requested_ = true; }
    // Ends the run: brings the models up to the present (the waveform up to now) and tells
    // the observers nothing more will come.
    void finish();

    const std::optional<Fault>& fault() const { return fault_; }
    Stop stop() const { return stop_; }

    // Time and counts.
    const Clock& clock() const { return clock_; }
    Cycles cycles() const { return cycles_; }
    std::uint64_t instructions() const { return instructions_; }
    double seconds() const { return emu::seconds(clock_.fs(cycles_)); }

    // The chip, for observers and the summary.
    const Chip& chip() const { return *chip_; }
    const Peripheral& model(const Region& r) const { return *r.model(*chip_); }
    bool accessed(const Region& r) const;
    std::uint64_t unpowered_accesses() const { return unpowered_accesses_; }
    const std::string& first_unpowered() const { return first_unpowered_; }
    std::uint64_t uart_unrouted() const { return chip_->uart0.unrouted(); }
    std::uint32_t initial_sp() const { return initial_sp_; }
    // How far below the initial SP the stack reached (SRAM is filled with a known byte at
    // reset; see stack_depth in machine.cpp), when the stack is in local SRAM.
    std::optional<std::uint32_t> stack_depth() const;
    // Whether the image said where its data lies in RAM (an ELF file's segments), so that
    // stack_depth counts the stack alone; otherwise data written below the SP counts too.
    bool knows_its_data() const { return !segments_.empty(); }
    // What the fast paths did: counter reads served by the block hook, and passes skipped.
    std::uint64_t fast_polls() const { return fast_polls_; }
    std::uint64_t skipped_polls() const { return skipped_polls_; }

    // For a debugger.
    std::array<std::uint32_t, 20> registers() const; // r0-r12, sp, lr, pc, xpsr, msp, psp, primask
    bool set_register(unsigned n, std::uint32_t value);
    // Memory as the core sees it, peripherals read without effect; false outside every region.
    bool read_memory(std::uint32_t address, std::size_t length,
                     std::vector<std::uint8_t>& out) const;
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    void remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind);
    // The watchpoint hit that ended the run with Stop::watchpoint. The run stops before the
    // instruction that would make the access (going on from there makes it), but for an
    // access the machine cannot foresee, after which it stops after the instruction.
    struct WatchHit {
        std::uint32_t address;
        Watch kind;
    };
    std::optional<WatchHit> watch_hit() const { return watch_hit_; }
    // Runs one instruction.
    Stop step();
    // Back to the reset vector with peripherals and SRAM reset; virtual time runs on. Returns
    // the report of a fault PWM1 met as it caught up to the reset (MR0 = 0 latched in PWM mode
    // at a boundary no access had reached), which the reset then discards, or "".
    std::string reset();

    // Hooks, called from Unicorn's callbacks.
    struct Mapped;
    void on_block(std::uint64_t address, std::uint32_t size);
    void on_code(std::uint64_t address);
    std::uint64_t on_read(Mapped& mapped, std::uint64_t offset, unsigned size);
    void on_write(Mapped& mapped, std::uint64_t offset, unsigned size, std::uint64_t value);
    void on_memory(int type, std::uint64_t address, int size);
    void on_unmapped(int type, std::uint64_t address, int size);
    void on_interrupt(std::uint32_t number);
    // What a hook let escape (it must not cross Unicorn's C frames): the run ends with one
    // report of it.
    void on_hook_error(const char* what);

private:
    std::optional<WatchHit> watched(std::uint64_t address, unsigned size, bool write) const;
    // PwmSink and UartSink: the models' effects, published as events.
    void pwm_output(Cycles at, ChipPin pin, unsigned channel, std::uint32_t period_us) override;
    void pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match,
                  double duty) override;
    void pin_level(Cycles at, ChipPin pin, Level level) override;
    bool wants_levels() const override { return wants_levels_; }
    void uart_byte(Cycles at, std::uint8_t byte) override;

    // Set-up (core.cpp)
    void open_core();
    void map_memory();
    void add_hooks();
    void reset_core();
    // Blocks and instructions (core.cpp)
    struct Block {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        bool spins = false;       // `b .`
        bool sends_event = false; // holds SEV
    };
    const Block& block_at(std::uint64_t address, std::uint32_t size);
    void refund_rest_of_block(std::uint64_t address);
    void stop_before_block(std::uint64_t address, Stop why);
    // The bus (bus.cpp)
    std::uint64_t read_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size);
    void write_peripheral(Mapped& mapped, std::uint32_t offset, unsigned size, std::uint32_t value);
    void check_access(const Mapped& mapped, std::uint32_t offset, unsigned size, bool write) const;
    void note_unpowered(const Mapped& mapped, std::uint32_t offset, bool write);
    void other_access(const Mapped& mapped);
    void clamp_to_bound();
    // Polls (poll.cpp)
    bool counter_read(const Mapped& mapped, std::uint32_t offset, unsigned size,
                      std::uint64_t& value);
    void end_wait();
    void consider_fast_poll(int timer);
    void fast_poll_block(std::uint64_t address, std::uint32_t size);
    void fast_forward(Timer& timer);
    bool debugger_stops_in_block() const;
    void fast_poll_off();
    void map_counter_page(int timer, bool ram);
    // Running (run.cpp)
    void stop_now(Stop why);
    void set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                   bool write, std::optional<std::uint32_t> at = std::nullopt);
    std::uint32_t fault_pc(std::optional<std::uint32_t> address, bool write) const;
    void after_emulation(int err);
    bool sleep_instruction(std::uint32_t at);
    bool invalid_state(std::uint32_t at);
    bool resume_after_hint(std::uint32_t at);
    void take_sleep(std::uint32_t at, bool event);
    std::uint32_t pc() const;
    std::uint32_t reg(int id) const;
    thumb::Registers core_registers() const;
    std::uint16_t halfword(std::uint32_t address) const;
    std::span<const std::uint8_t> code(std::uint32_t address, std::uint32_t size) const;
    void fill_ram(const Region& r);
    void publish_fault();

    uc_struct* uc_ = nullptr;
    MachineOptions options_;
    std::vector<std::uint8_t> flash_;
    mutable std::vector<std::uint8_t> scratch_; // RAM read for code()
    std::uint32_t initial_sp_ = 0;
    std::vector<Extent> segments_; // the image's run-time extents (ELF only)
    std::uint32_t reset_vector_ = 0;

    Clock clock_;
    std::unique_ptr<Chip> chip_;
    std::vector<std::unique_ptr<Mapped>> mapped_;
    std::vector<Observer*> observers_;
    bool wants_levels_ = false;

    Cycles cycles_ = 0;
    std::uint64_t instructions_ = 0;
    Femtos until_fs_ = forever;
    Cycles until_ = ~Cycles{0}; // the bound as a core cycle, at the present clock
    Stop stop_ = Stop::none;
    bool stop_requested_ = false;
    std::atomic<bool> interrupt_requested_{false};
    std::optional<Fault> fault_;
    bool finished_ = false;

    // The translated block being run, and what is known of every block seen.
    std::uint64_t block_address_ = 0;
    std::uint32_t block_size_ = 0;
    std::uint32_t block_count_ = 0;
    unsigned block_accesses_ = 0;     // peripheral accesses in it so far
    std::vector<Block> flash_blocks_; // by halfword index of the block's address
    std::unordered_map<std::uint64_t, Block> other_blocks_;
    bool event_register_ = false; // set by SEV, taken by WFE
    std::optional<std::uint32_t> resumed_after_hint_;

    // The run of counter reads in progress (a busy-wait).
    int wait_timer_ = -1;
    Cycles first_read_ = 0;
    std::uint32_t first_tc_ = 0, last_tc_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t wait_start_instructions_ = 0;
    // Fast counter polls: the timer's first 1 KiB page swapped for RAM holding TC while one
    // verified block runs in a loop.
    enum class Fast { off, pending, active } fast_ = Fast::off;
    int fast_timer_ = -1;
    std::uint64_t fast_address_ = 0;
    std::uint32_t fast_size_ = 0;
    std::optional<thumb::PollLoop> fast_loop_;
    std::vector<std::uint32_t> fast_page_;
    std::unordered_map<std::uint64_t, std::optional<thumb::PollLoop>> poll_verdicts_;
    std::uint64_t fast_polls_ = 0;
    std::uint64_t skipped_polls_ = 0;

    std::uint32_t accessed_ = 0; // a bit per region of the memory map
    std::uint64_t unpowered_accesses_ = 0;
    std::string first_unpowered_;

    // The debugger's.
    std::set<std::uint32_t> breakpoints_;
    struct Watchpoint {
        std::uint32_t address, length;
        Watch kind;
    };
    std::vector<Watchpoint> watchpoints_;
    std::uintptr_t watch_hook_ = 0;
    std::optional<WatchHit> watch_hit_;
    std::optional<WatchHit> watch_pending_;
    std::optional<std::uint32_t> watched_at_; // a watchpoint stopped before this instruction
    bool watch_skip_ = false;                 // which runs now, making its access
    unsigned it_left_ = 0;                    // instructions of an IT block still to come
    bool stepping_ = false;
    unsigned stepped_ = 0;
    std::optional<std::uint32_t> resume_pc_;
    std::optional<std::uint32_t> stopped_at_;     // where the code hook stopped the core
    std::optional<std::uint32_t> stopped_before_; // the block the block hook stopped before
};

// The lowest byte of local SRAM that holds what the reset fill left there.
inline constexpr std::uint8_t sram_fill = 0xA5;

} // namespace halcyra::emu
