// The Cortex-M3 core in Unicorn: set-up, the memories in Unicorn, the registers, and
// instructions counted per translated block. What stops the core is in core_faults.cpp.
#include "chip/core.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unicorn/unicorn.h>

#include "halcyra/text.h"

namespace halcyra::emu {

namespace {

// In the order of the debugger's register numbers.
constexpr std::array<int, Core::debug_register_count> debug_register_ids = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,      UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,        UC_ARM_REG_R6,      UC_ARM_REG_R7,
    UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,      UC_ARM_REG_PC,
    UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,       UC_ARM_REG_PSP,     UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

} // namespace

void Core::Close::operator()(uc_struct* uc) const {
    uc_close(uc);
}

Core::Core(std::vector<std::uint8_t> flash, Progress& progress, const MachineOptions& options)
    : options_(options), progress_(progress), flash_(std::move(flash)), flash_end_(flash_.size()),
      flash_blocks_(flash_.size() / 2) {
    // Thumb mode, the model set before anything builds the CPU: UC_MODE_MCLASS would build a
    // Cortex-M33 whatever model it is given (emu/README.md, "Unicorn 2.0.1 facts").
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    uc_.reset(uc);
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "CPU model");
    for (const Region& r : memory_map()) {
        if (r.memory == Memory::flash) {
            check(uc_mem_map_ptr(uc, r.base, r.size, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
                  "map flash");
        } else if (r.memory == Memory::ram) {
            // Unicorn's own memory (memory handed to it with map_ptr is no faster). The machine
            // reaches it with uc_mem_read and uc_mem_write.
            check(uc_mem_map(uc, r.base, r.size, UC_PROT_ALL), "map SRAM");
            fill_ram(r);
        }
    }
    add_fault_hooks();
    reset_registers();
}

Core::~Core() = default;

// ---- Hooks and mappings ---------------------------------------------------------------------

void Core::add_hook(int type, void* callback, void* user, std::uint64_t begin, std::uint64_t end) {
    uc_hook hook = 0;
    check(uc_hook_add(uc_.get(), &hook, type, callback, user, begin, end), "hook");
}

void Core::map_peripheral(std::uint32_t base, std::uint32_t size, PeripheralRead reads,
                          PeripheralWrite writes, void* user) {
    check(uc_mmio_map(uc_.get(), base, size, reads, user, writes, user), "map peripheral");
    peripherals_.push_back({base, size, reads, writes, user});
}

void Core::map_page_over(std::uint32_t base, std::uint32_t* page) {
    check(uc_mem_unmap(uc_.get(), base, page_size), "unmap counter page");
    check(uc_mem_map_ptr(uc_.get(), base, page_size, UC_PROT_READ, page), "map counter page");
}

void Core::restore_page(std::uint32_t base) {
    check(uc_mem_unmap(uc_.get(), base, page_size), "unmap counter page");
    for (const Range& p : peripherals_) {
        if (p.base == base) {
            check(uc_mmio_map(uc_.get(), base, page_size, p.read, p.user, p.write, p.user),
                  "map counter page");
        }
    }
}

void Core::on_hook_error(const char* what) {
    set_fault(std::string("emulator error: ") + what, std::nullopt, 0, false, pc());
}

// ---- Registers and memory -------------------------------------------------------------------

std::uint32_t Core::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_.get(), id, &value);
    return value;
}

std::uint32_t Core::pc() const {
    return reg(UC_ARM_REG_PC);
}

thumb::Registers Core::core_registers() const {
    std::array<int, 16> ids = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};
    thumb::Registers r{};
    std::array<void*, 16> values{};
    for (std::size_t i = 0; i < r.size(); ++i) {
        values[i] = &r[i];
    }
    // One call for the sixteen (the fast path reads them at every wait).
    uc_reg_read_batch(uc_.get(), ids.data(), values.data(), static_cast<int>(ids.size()));
    return r;
}

Core::DebugRegisters Core::debug_registers() const {
    DebugRegisters values{};
    for (std::size_t i = 0; i < debug_register_ids.size(); ++i) {
        values[i] = reg(debug_register_ids[i]);
    }
    return values;
}

void Core::set_reg(int id, std::uint32_t value) {
    check(uc_reg_write(uc_.get(), id, &value), "write a register");
}

bool Core::handler_mode() const {
    return (reg(UC_ARM_REG_XPSR) & 0x1FF) != 0;
}

// This Unicorn keys what it translates on flags it caches (Handler mode among them) and
// works them out again only on some register writes: APSR's flags, written as they are, is
// one.
void Core::state_changed() {
    const std::uint32_t flags = reg(UC_ARM_REG_XPSR) & 0xF000'0000u;
    check(uc_reg_write(uc_.get(), UC_ARM_REG_APSR_NZCV, &flags), "update the core's mode");
}

bool Core::set_register(unsigned n, std::uint32_t value) {
    if (n >= debug_register_ids.size()) {
        return false;
    }
    const int id = debug_register_ids[n];
    if (id == UC_ARM_REG_SP || id == UC_ARM_REG_MSP || id == UC_ARM_REG_PSP) {
        value &= ~3u; // SP's bits 1:0 always read 0, and a write leaves them so
    }
    return uc_reg_write(uc_.get(), id, &value) == UC_ERR_OK;
}

std::span<const std::uint8_t> Core::code(std::uint32_t address, std::uint32_t size) const {
    const Region* r = region_at(address, size);
    if (r == nullptr || (r->memory != Memory::flash && r->memory != Memory::ram)) {
        return {};
    }
    if (r->memory == Memory::flash) {
        return {flash_.data() + (address - r->base), size};
    }
    scratch_.resize(size);
    if (uc_mem_read(uc_.get(), address, scratch_.data(), size) != UC_ERR_OK) {
        return {};
    }
    return scratch_;
}

std::uint16_t Core::halfword(std::uint32_t address) const {
    return thumb::halfword(code(address, 2), 0);
}

bool Core::write(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const Region* r = region_at(address, bytes.size());
    if (r == nullptr || (r->memory != Memory::flash && r->memory != Memory::ram)) {
        return false;
    }
    if (r->memory == Memory::flash) {
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - r->base));
    } else if (uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()) != UC_ERR_OK) {
        return false;
    }
    // Code may have changed: translate it again, and count its blocks again.
    retranslate(address, address + bytes.size());
    if (r->memory == Memory::flash) {
        std::fill(flash_blocks_.begin(), flash_blocks_.end(), Block{});
    } else {
        forget_ram_code();
    }
    return true;
}

void Core::store_ram(std::uint32_t address, std::uint32_t value, unsigned size) {
    store_into_code(address, size);
    std::array<std::uint8_t, 4> bytes{};
    for (unsigned i = 0; i < size && i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    check(uc_mem_write(uc_.get(), address, bytes.data(), size), "store to SRAM");
}

void Core::retranslate(std::uint64_t begin, std::uint64_t end) {
    uc_ctl_remove_cache(uc_.get(), begin, end);
}

// SRAM holds no defined value at power-up; the machine fills local SRAM with a known byte (see
// Machine::stack_depth) and the AHB banks with zeros.
void Core::fill_ram(const Region& r) {
    const std::vector<std::uint8_t> fill(r.size, r.name == "SRAM" ? sram_fill : 0);
    check(uc_mem_write(uc_.get(), r.base, fill.data(), fill.size()), "fill SRAM");
}

// ---- Blocks ---------------------------------------------------------------------------------

const Core::Block& Core::block_at(std::uint64_t address, std::uint32_t size) {
    const bool in_flash = address < flash_.size();
    Block* entry = in_flash ? &flash_blocks_[address >> 1] : &other_blocks_[address];
    if (entry->size != size) {
        if (size > 0xFFFF) {
            throw std::logic_error("a translated block of " + std::to_string(size) + " bytes");
        }
        if (!in_flash) {
            watch_code(address, size); // the image may write it: flash it cannot
        }
        const std::span<const std::uint8_t> c = code(static_cast<std::uint32_t>(address), size);
        entry->size = static_cast<std::uint16_t>(size);
        entry->count = static_cast<std::uint16_t>(thumb::count(c));
        entry->spins = thumb::branches_to_itself(c);
        entry->sends_event = thumb::sends_event(c);
        Retranslation r{address, address + size, {}};
        for (std::size_t at = 0; at + 1 < c.size();) {
            const auto insn = static_cast<std::uint32_t>(address + at);
            if (thumb::checked(c.subspan(at)) && !checks_.contains(insn)) {
                r.checks.push_back(insn);
            }
            at += thumb::wide(thumb::halfword(c, at)) ? 4 : 2;
        }
        if (!r.checks.empty()) {
            retranslation_ = std::move(r);
        }
    }
    return *entry;
}

// ---- Code in RAM ------------------------------------------------------------------------------

namespace {
// The widest single store: a word (LDRD's and STM's are stored a word at a time).
constexpr std::uint64_t max_store = 4;
} // namespace

// Unicorn and the block table learn code once. Each RAM page code is learnt from gets a write
// hook of its own, so that a store there drops what was learnt; other stores cost nothing.
struct Core::CodeHooks {
    static void store(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t,
                      void* user) {
        auto& core = *static_cast<Core*>(user);
        core.guarded([&] { core.store_into_code(address, static_cast<unsigned>(size)); });
    }
};

void Core::watch_code(std::uint64_t address, std::uint32_t size) {
    const std::uint64_t end = address + size;
    for (std::uint64_t page = address & ~std::uint64_t{page_size - 1}; page < end;
         page += page_size) {
        const auto [it, fresh] = code_pages_.try_emplace(static_cast<std::uint32_t>(page));
        if (fresh) {
            // From three bytes below the page: this Unicorn tells a hook of a store by the
            // address it starts at, and a word stored there reaches into the page.
            add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(CodeHooks::store), this,
                     page - (max_store - 1), page + page_size - 1);
        }
        CodeSpan& span = it->second;
        const auto begin = static_cast<std::uint32_t>(std::max(address, page));
        const auto last = static_cast<std::uint32_t>(std::min(end, page + page_size));
        if (span.begin == span.end) {
            span = {begin, last};
        } else {
            span = {std::min(span.begin, begin), std::max(span.end, last)};
        }
    }
}

// Called before the store is made: the code is translated and counted again when it next runs,
// by then from what the store wrote.
void Core::store_into_code(std::uint64_t address, unsigned size) {
    const std::uint64_t end = address + size;
    for (std::uint64_t page = address & ~std::uint64_t{page_size - 1}; page < end;
         page += page_size) {
        const auto it = code_pages_.find(static_cast<std::uint32_t>(page));
        if (it != code_pages_.end() && address < it->second.end && it->second.begin < end) {
            retranslate(address, end);
            forget_ram_code();
            if (code_written_ != nullptr) {
                code_written_(code_written_user_);
            }
            return;
        }
    }
}

// Every RAM block is counted again (a block may span the bytes written from anywhere before
// them); the pages stay watched, their spans learnt anew.
void Core::forget_ram_code() {
    other_blocks_.clear();
    for (auto& [page, span] : code_pages_) {
        span = {};
    }
}

// A stop inside a block gives back what did not run, so that counts and time stay exact. An IT
// block runs as one instruction, so the charge is worked out again at each instruction hooked.
void Core::refund_rest_of_block(std::uint64_t address) {
    if (block_size_ == 0 || address < block_address_ || address > block_address_ + block_size_) {
        return;
    }
    const auto ran = thumb::count(code(static_cast<std::uint32_t>(block_address_),
                                       static_cast<std::uint32_t>(address - block_address_)));
    progress_.cycles = progress_.cycles - block_count_ + ran;
    progress_.instructions = progress_.instructions - block_count_ + ran;
    block_count_ = ran;
}

bool Core::enter_block(std::uint64_t address, std::uint32_t size) {
    if (stop_ != Stop::none) {
        // A stop asked for in an IT block that ended the last block: that block ran to its
        // end, and this one does not run.
        refund_rest_of_block(block_address_ + block_size_);
        stop_before_block(address, stop_);
        return false;
    }
    if (stop_requested_ || interrupt_requested_) {
        stop_before_block(address, interrupt_requested_ ? Stop::interrupted : Stop::requested);
        return false;
    }
    if (imprecise_waits_ && imprecise_due(address)) {
        imprecise_due_at(address);
        return false;
    }
    const Block& block = block_at(address, size);
    if (retranslation_) {
        // Nothing of it runs now: it runs again, translated with the stop (see emulate).
        block_size_ = 0;
        stopped_before_ = static_cast<std::uint32_t>(address);
        uc_emu_stop(uc_.get());
        return false;
    }
    if (progress_.cycles >= progress_.until || progress_.until - progress_.cycles <= block.count) {
        // Its instructions would run into the bound: the run ends there, to the cycle.
        progress_.cycles = progress_.until;
        stop_before_block(address, Stop::bound);
        return false;
    }
    if (block.spins && imprecise_waits_) {
        // A store's BusFault is still due: the core takes it before it can spin for good
        // (a branch to itself inside the store's translated block, as in an IT block).
        imprecise_due_at(address);
        return false;
    }
    if (block.spins && !options_.debug) {
        set_fault("core spinning on a branch to itself (b .) with no interrupt able to fire: it "
                  "can never leave",
                  std::nullopt, 0, false, static_cast<std::uint32_t>(address));
        stop_ = Stop::halted;
        return false;
    }
    charge(address, size, block);
    return true;
}

// Nothing of the block runs or is charged. Unicorn's PC may still be the branch chained into
// it, so the run sets the PC once Unicorn has stopped (a hook's write would restart it there).
void Core::stop_before_block(std::uint64_t address, Stop why) {
    block_size_ = 0;
    stopped_before_ = static_cast<std::uint32_t>(address);
    stop_ = Stop::none;
    stop_now(why);
}

// ---- Running --------------------------------------------------------------------------------

void Core::stop_now(Stop why) {
    if (stop_ == Stop::none) {
        stop_ = why;
        uc_emu_stop(uc_.get());
    }
}

void Core::begin_run() {
    stop_ = Stop::none;
    stop_requested_ = false;
}

int Core::emulate() {
    for (;;) {
        stopped_before_.reset();
        // From the PC in the state EPSR.T says: a handler entered from a vector without the
        // Thumb bit, or a return to a frame whose xPSR has it clear, takes its INVSTATE fault
        // at the first instruction, as on the part.
        const std::uint32_t thumb = (reg(UC_ARM_REG_XPSR) >> 24) & 1;
        const uc_err err = uc_emu_start(uc_.get(), (pc() & ~1u) | thumb, 0xFFFF'FFFF, 0, 0);
        if (!imprecise_waits_) {
            unmap_scratch();
        }
        undo_past_fault();
        if (stopped_before_) {
            const std::uint32_t at = *stopped_before_ | 1;
            uc_reg_write(uc_.get(), UC_ARM_REG_PC, &at);
        }
        if (stop_ == Stop::fault && fault_ && (pc() & ~1u) != fault_->pc) {
            // The instruction that faulted, not where Unicorn's PC was left (the start of its
            // block, or past an IT block), as a debugger reads it at the stop.
            const std::uint32_t at = fault_->pc | 1;
            uc_reg_write(uc_.get(), UC_ARM_REG_PC, &at);
        }
        if (!retranslation_) {
            return err;
        }
        // A block stopped before it ran, to be translated again (outside Unicorn's run).
        retranslate_with_checks(*retranslation_);
        retranslation_.reset();
        if (stop_ != Stop::none) {
            return err;
        }
    }
}

void Core::end_run() {
    if (stop_ == Stop::interrupted) {
        interrupt_requested_ = false; // used up; one that came with another stop waits
    }
}

void Core::reset() {
    retranslate(0, 0xFFFF'FFFFull);
    forget_ram_code(); // RAM is filled anew
    event_register_ = false;
    resumed_after_hint_.reset();
    fault_.reset();
    pending_.reset();
    exception_return_.reset();
    drop_imprecise();
    stop_ = Stop::none;
    reset_registers();
}

void Core::reset_registers() {
    // SP from word 0 (its bits 1:0 are ignored: SP is always word aligned), PC from word 1.
    std::uint32_t reset_vector = 0;
    std::memcpy(&initial_sp_, flash_.data(), 4);
    std::memcpy(&reset_vector, flash_.data() + 4, 4);
    initial_sp_ &= ~3u;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        const std::uint32_t zero = 0;
        uc_reg_write(uc_.get(), r, &zero);
    }
    const std::uint32_t zero = 0, lr = 0xFFFF'FFFF;
    uc_reg_write(uc_.get(), UC_ARM_REG_LR, &lr);
    // Thread mode (IPSR 0) with the flags clear, the masks clear and CONTROL 0 (privileged, on
    // the MSP, so the SP below is the MSP), as at reset, to which a debugger's reset returns
    // too, from a handler as from anywhere.
    const std::uint32_t xpsr = (reset_vector & 1) << 24;
    uc_reg_write(uc_.get(), UC_ARM_REG_XPSR, &xpsr);
    for (const int r :
         {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL}) {
        uc_reg_write(uc_.get(), r, &zero);
    }
    uc_reg_write(uc_.get(), UC_ARM_REG_SP, &initial_sp_);
    const std::uint32_t psp = 0;
    uc_reg_write(uc_.get(), UC_ARM_REG_PSP, &psp);
    uc_reg_write(uc_.get(), UC_ARM_REG_PC, &reset_vector);
    state_changed();
    if ((reset_vector & 1) == 0) {
        // EPSR.T is loaded from bit 0: the first instruction takes an INVSTATE UsageFault.
        set_core_fault("reset vector " + text::hex(reset_vector) +
                           " without the Thumb bit (bit 0 clear)",
                       reset_vector, core_fault(FaultException::usage, cfsr::invstate));
    }
}

} // namespace halcyra::emu
