// The Cortex-M3 core in Unicorn: the engine and the memories it maps, the core's registers,
// the hooks, instructions and cycles charged per translated block (with refunds when a run
// stops inside one), and what stops the core, named in the chip's own terms.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chip/events.h"
#include "chip/memory_map.h"
#include "chip/options.h"
#include "chip/progress.h"
#include "chip/thumb.h"

struct uc_struct;

namespace halcyra::emu {

// The byte local SRAM is filled with at reset: what still holds it was never written.
inline constexpr std::uint8_t sram_fill = 0xA5;

class Core {
public:
    static constexpr std::uint32_t page_size = 0x400; // this Unicorn's ARM target page

    // Maps `flash` (the whole 512 KiB, programmed) and the RAM regions, and takes the core out
    // of reset. Charges its blocks to `progress`.
    Core(std::vector<std::uint8_t> flash, Progress& progress, const MachineOptions& options);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- Hooks and mappings, for the components that handle what Unicorn calls back -------

    // A Unicorn hook of `type` (UC_HOOK_...) on [begin, end] (all code when begin > end):
    // Unicorn calls `callback` with `user` as its last argument.
    void add_hook(int type, void* callback, void* user, std::uint64_t begin = 1,
                  std::uint64_t end = 0);
    // [base, base + size) as a peripheral: the core's reads and writes there go to `reads` and
    // `writes` (offsets from `base`) with `user`.
    using PeripheralRead = std::uint64_t (*)(uc_struct*, std::uint64_t offset, unsigned size,
                                             void* user);
    using PeripheralWrite = void (*)(uc_struct*, std::uint64_t offset, unsigned size,
                                     std::uint64_t value, void* user);
    void map_peripheral(std::uint32_t base, std::uint32_t size, PeripheralRead reads,
                        PeripheralWrite writes, void* user);
    // The peripheral page at `base` read from `page` instead (page_size bytes of host memory,
    // read-only to the core), and back to its callbacks.
    void map_page_over(std::uint32_t base, std::uint32_t* page);
    void restore_page(std::uint32_t base);

    // What a hook lets escape must not unwind through Unicorn's C frames: it ends the run
    // with the usual single report.
    template <typename Call> auto guarded(Call call) -> decltype(call());
    void on_hook_error(const char* what);

    // ---- The core's registers and memory ---------------------------------------------------

    std::uint32_t reg(int id) const;
    std::uint32_t pc() const;
    thumb::Registers core_registers() const; // r0 to r15
    // For a debugger: r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri, faultmask, control.
    static constexpr std::size_t debug_register_count = 23;
    using DebugRegisters = std::array<std::uint32_t, debug_register_count>;
    DebugRegisters debug_registers() const;
    bool set_register(unsigned n, std::uint32_t value);
    // Memory as the core sees it (flash and RAM, not peripherals), or an empty span.
    std::span<const std::uint8_t> code(std::uint32_t address, std::uint32_t size) const;
    std::uint16_t halfword(std::uint32_t address) const;
    // Writes flash or RAM as a debugger does; false outside them. What was translated or
    // counted of the code there is forgotten.
    bool write(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // Code in [begin, end) is translated again when it next runs.
    void retranslate(std::uint64_t begin, std::uint64_t end);
    // The image stored into RAM that holds code it ran: what was learnt of that code (its
    // translation, the block table) is dropped, then `written(user)` is called for what the
    // other components learnt of it.
    void on_code_written(void (*written)(void*), void* user) {
        code_written_ = written;
        code_written_user_ = user;
    }
    // A store the bus makes to RAM for the image (a bit-band alias write), `size` bytes of
    // `value`: code it writes into is forgotten, as with the image's own stores.
    void store_ram(std::uint32_t address, std::uint32_t value, unsigned size);
    void fill_ram(const Region& r);
    std::uint32_t initial_sp() const { return initial_sp_; }

    // ---- Blocks ------------------------------------------------------------------------------

    // The block hook's part: charges the block entered (a core cycle and an instruction for
    // each of its instructions) and returns true, or stops the run before it and returns
    // false (a stop due, the bound, a core spinning for ever).
    bool enter_block(std::uint64_t address, std::uint32_t size);
    // Its common case, inline: a flash block counted before, no stop due, the bound not
    // reached, not a branch to itself. Charged as enter_block charges it, and true; otherwise
    // false, and nothing done.
    bool enter_known_block(std::uint64_t address, std::uint32_t size) {
        if (address >= flash_end_ || stop_ != Stop::none || stop_requested_ || imprecise_waits_ ||
            interrupt_requested_) {
            return false;
        }
        const Block& block = flash_blocks_[address >> 1];
        if (block.size != size || block.spins || progress_.cycles >= progress_.until ||
            progress_.until - progress_.cycles <= block.count) {
            return false;
        }
        charge(address, size, block);
        return true;
    }
    // Gives back what was charged for the block being run from `address` on.
    void refund_rest_of_block(std::uint64_t address);
    std::uint64_t block_address() const { return block_address_; }
    std::uint32_t block_size() const { return block_size_; }
    std::uint32_t block_count() const { return block_count_; }
    // A peripheral access in the block being run (which one faulted is worked out from it).
    void count_access() { ++block_accesses_; }
    unsigned block_accesses() const { return block_accesses_; }
    // The instruction behind an access the bus sees at `address` (found as for a fault's PC),
    // and its own access, when that is a single load or store not aligned to its size: this
    // Unicorn splits such an access into aligned ones before the bus sees them.
    struct Unaligned {
        std::uint32_t pc;
        thumb::Access access;
    };
    std::optional<Unaligned> unaligned_access(std::uint32_t address, bool write) const;

    // ---- Stops -------------------------------------------------------------------------------

    Stop stop() const { return stop_; }
    void stop_now(Stop why);
    void request_stop() { stop_requested_ = true; }
    void interrupt() { interrupt_requested_ = true; }
    bool interrupt_requested() const { return interrupt_requested_; }
    // Ends the run on what the machine does not take (a model's refusal, what is not
    // modelled): one report, of the first thing that went wrong. The PC is `at` or that of the
    // instruction behind the access (`alias`: made through that bit-band alias). Once Unicorn
    // has stopped, the core's PC is the fault's, as a debugger reads it.
    void set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                   bool write, std::optional<std::uint32_t> at = std::nullopt,
                   std::optional<std::uint32_t> alias = std::nullopt);
    // A fault the core takes (chip/exception.h), an SVC or a BKPT: `at` is the return address
    // it stacks (the faulting instruction, or the next for an SVC). The core stops at that
    // instruction boundary and the machine takes the exception (take_pending) before it runs
    // on. The first of them wins, and a fault that ends the run wins over it.
    void set_core_fault(std::string what, std::uint32_t at, CoreFault exception,
                        std::optional<std::uint32_t> address = std::nullopt, unsigned size = 0,
                        bool write = false);
    const std::optional<Fault>& fault() const { return fault_; }
    // The exception the core stopped to take, handed over once.
    std::optional<Fault> take_pending();
    // The imprecise BusFault still waiting when the core stopped for another exception at the
    // instruction boundary `at`, handed over once: it comes first (see Exceptions::take).
    std::optional<Fault> take_imprecise(std::uint32_t at);
    bool exception_pending() const { return pending_.has_value(); }
    // The exception return the core stopped for: the EXC_RETURN value it branched to in
    // Handler mode (bit 0 its Thumb bit), handed over once.
    std::optional<std::uint32_t> take_exception_return() {
        return std::exchange(exception_return_, std::nullopt);
    }
    // The machine has taken the exception or the return: the run goes on from the PC.
    void go_on();
    // The core locks up for `f`, which happened at the priority of HardFault: the run ends
    // (Stop::lockup), and the PC reads 0xFFFFFFFE.
    void lock_up(Fault f);
    // A store to reserved memory (nothing there on the part) that went nowhere: on the part an
    // imprecise BusFault, taken once the translated block it is in has run (take_pending).
    bool imprecise_pending() const { return imprecise_.has_value(); }

    // ---- Exception entry and return, for chip/exceptions.* ------------------------------------

    // A register by Unicorn's id (UC_ARM_REG_...), written as the core's own state changes.
    void set_reg(int id, std::uint32_t value);
    // Whether the core runs in Handler mode (IPSR is not 0).
    bool handler_mode() const;
    // Unicorn caches what it translates code for (Thread or Handler mode, which stack): told
    // after the mode, the stack or the masks changed outside an instruction.
    void state_changed();

    // ---- Running -----------------------------------------------------------------------------

    void begin_run();
    // Runs the core from its PC until a hook stops it or Unicorn returns; Unicorn's error.
    // After a stop before a block, the PC is that block's.
    int emulate();
    bool stopped_before_block() const { return stopped_before_.has_value(); }
    // Names what Unicorn's return means, if no hook said why it stopped.
    void after_emulation(int err);
    void end_run();
    // Back to the reset vector, with no fault, no pending event and no stop.
    void reset();

private:
    // What is known of a translated block, eight bytes (a block is at most two target pages
    // long, so its size and count fit 16 bits).
    struct Block {
        std::uint16_t size = 0;
        std::uint16_t count = 0;
        bool spins = false;       // `b .`
        bool sends_event = false; // holds SEV
    };
    const Block& block_at(std::uint64_t address, std::uint32_t size);
    // Code run from RAM: the pages that hold it are watched for the image's stores, each
    // with the span of it that was learnt (watch_code, as a block is first counted). A store
    // into a span drops every RAM block (forget_ram_code).
    struct CodeSpan {
        std::uint32_t begin = 0, end = 0;
    };
    void watch_code(std::uint64_t address, std::uint32_t size);
    void store_into_code(std::uint64_t address, unsigned size);
    void forget_ram_code();
    struct CodeHooks;
    void charge(std::uint64_t address, std::uint32_t size, const Block& block) {
        const std::uint32_t count = block.count;
        const bool sends_event = block.sends_event;
        progress_.cycles += count;
        progress_.instructions += count;
        block_address_ = address;
        block_size_ = size;
        block_count_ = count;
        block_accesses_ = 0;
        event_register_ = event_register_ || sends_event;
    }
    void stop_before_block(std::uint64_t address, Stop why);
    // What the core checks just before an instruction runs and this Unicorn does not
    // (thumb::checked): an instruction the core lacks, an access that needs alignment, a
    // write that would set SP's bits 1:0. Each such instruction, found as its block is
    // counted, gets a code hook of its own; a block Unicorn translated before the machine
    // read it is translated again with the hooks, and run from its start.
    struct Retranslation {
        std::uint64_t begin, end;
        std::vector<std::uint32_t> checks;
    };
    void retranslate_with_checks(const Retranslation& r);
    void on_check(std::uint32_t at);
    void check_alignment(std::uint32_t at, std::span<const std::uint8_t> insn,
                         const thumb::Aligned& a);
    void check_sp_write(std::uint32_t at, std::span<const std::uint8_t> insn, thumb::SpWrite how);
    void raise(Fault f, bool find_pc);
    std::string encoding(std::uint32_t at) const; // "0xFB21 5302"
    std::string undefined_instruction(std::uint32_t at) const;
    void reset_registers();
    std::uint32_t fault_pc(std::uint32_t address, bool write) const;
    std::optional<std::uint32_t> instruction_behind(std::uint32_t address, bool write) const;
    bool sleep_instruction(std::uint32_t at);
    bool invalid_state(std::uint32_t at);
    bool resume_after_hint(std::uint32_t at);
    void take_sleep(std::uint32_t at, bool event);
    // What Unicorn cannot do itself: an access it has no memory for, an exception.
    struct Hooks;
    void add_fault_hooks();
    bool on_unmapped(int type, std::uint64_t address, int size);
    void store_to_reserved(std::uint32_t address, unsigned size);
    void unmap_scratch();
    void scratch_read(std::uint64_t offset, unsigned size);
    void undo_past_fault();
    void keep_state(std::span<const std::uint8_t> insn, std::uint32_t at);
    void check_instruction(std::uint32_t at, std::span<const std::uint8_t> insn);
    void bus_fault_read(std::uint32_t address, unsigned size);
    bool imprecise_due(std::uint64_t address) const;
    void imprecise_due_at(std::uint64_t address);
    void drop_imprecise();
    void on_interrupt(std::uint32_t number);

    struct Close {
        void operator()(uc_struct* uc) const;
    };
    std::unique_ptr<uc_struct, Close> uc_;
    const MachineOptions& options_;
    Progress& progress_;
    std::vector<std::uint8_t> flash_;
    std::uint64_t flash_end_;                   // flash_.size(), for the block hook
    mutable std::vector<std::uint8_t> scratch_; // RAM read for code()
    std::uint32_t initial_sp_ = 0;

    // Peripheral ranges as mapped, to map a page of one back.
    struct Range {
        std::uint32_t base, size;
        PeripheralRead read;
        PeripheralWrite write;
        void* user;
    };
    std::vector<Range> peripherals_;

    // The translated block being run, and what is known of every block seen.
    std::uint64_t block_address_ = 0;
    std::uint32_t block_size_ = 0;
    std::uint32_t block_count_ = 0;
    unsigned block_accesses_ = 0;     // peripheral accesses in it so far
    std::vector<Block> flash_blocks_; // by halfword index of the block's address
    std::unordered_map<std::uint64_t, Block> other_blocks_;
    bool event_register_ = false; // set by SEV, taken by WFE
    std::optional<std::uint32_t> resumed_after_hint_;
    std::unordered_set<std::uint32_t> checks_;   // instructions with a check before them
    std::optional<Retranslation> retranslation_; // due before the run goes on

    Stop stop_ = Stop::none;
    bool stop_requested_ = false;
    bool imprecise_waits_ = false; // imprecise_ holds a BusFault, for the block hook's check
    std::atomic<bool> interrupt_requested_{false};
    std::optional<Fault> fault_;
    std::optional<std::uint32_t> stopped_before_; // the block the block hook stopped before
    std::optional<Fault> pending_;                // the exception to take
    std::optional<std::uint32_t> exception_return_;
    // A store to reserved memory that went nowhere, its BusFault due when the core leaves the
    // translated block: past `block_end`, or back to at or before the store.
    struct Imprecise {
        Fault fault;
        std::uint32_t store;
        std::uint64_t block_end;
    };
    std::optional<Imprecise> imprecise_;
    // Pages of reserved memory mapped for the stores that went there, so that each such
    // instruction completes (its base written back, the rest of a PUSH stored); unmapped as
    // soon as Unicorn has stopped once its BusFault is due.
    std::vector<std::uint32_t> scratch_pages_;
    // The registers (r0 to r15), flags and the memory a store would change, as they were
    // before an instruction the check hook faulted (on_check).
    struct Undo {
        std::array<std::uint32_t, 16> registers;
        std::uint32_t xpsr;
        std::uint32_t memory_at;
        std::vector<std::uint8_t> memory;
    };
    std::optional<Undo> undo_;

    // Code run from RAM (after what the block hook reads, which it keeps together).
    std::unordered_map<std::uint32_t, CodeSpan> code_pages_; // by page address
    void (*code_written_)(void*) = nullptr;
    void* code_written_user_ = nullptr;
};

template <typename Call> auto Core::guarded(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        on_hook_error(e.what());
    } catch (...) {
        on_hook_error("unknown error");
    }
    return decltype(call())();
}

} // namespace halcyra::emu
