// The Cortex-M3 core in Unicorn: set-up, the memory map, the hooks, and instructions counted
// per translated block.
#include <bit>
#include <cstring>
#include <unicorn/unicorn.h>

#include "chip/layer.h"
#include "chip/machine.h"
#include "chip/mapped.h"

namespace halcyra::emu {

namespace {

constexpr std::uint32_t page_size = 0x400; // this Unicorn's ARM target page

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

// ---- Unicorn's callbacks: each hands over to the machine, and lets nothing escape ---------

// An exception must not unwind through Unicorn's C frames: whatever a hook throws ends the
// run with the usual single report.
template <typename Call> auto guarded(Machine& m, Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        m.on_hook_error(e.what());
    } catch (...) {
        m.on_hook_error("unknown error");
    }
    return decltype(call())();
}

void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    const layer::Scope in(layer::hooks);
    auto& m = *static_cast<Machine*>(user);
    guarded(m, [&] { m.on_block(address, size); });
}

void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    const layer::Scope in(layer::hooks);
    auto& m = *static_cast<Machine*>(user);
    guarded(m, [&] { m.on_code(address); });
}

std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    const layer::Scope in(layer::hooks);
    auto* mapped = static_cast<Machine::Mapped*>(user);
    return guarded(*mapped->machine, [&] {
        return mapped->machine->on_read(*mapped, mapped->offset + offset, size);
    });
}

void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    const layer::Scope in(layer::hooks);
    auto* mapped = static_cast<Machine::Mapped*>(user);
    guarded(*mapped->machine,
            [&] { mapped->machine->on_write(*mapped, mapped->offset + offset, size, value); });
}

bool unmapped_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                   void* user) {
    auto& m = *static_cast<Machine*>(user);
    guarded(m, [&] { m.on_unmapped(static_cast<int>(type), address, size); });
    return false;
}

void memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                 void* user) {
    auto& m = *static_cast<Machine*>(user);
    guarded(m, [&] { m.on_memory(static_cast<int>(type), address, size); });
}

void interrupt_hook(uc_engine*, std::uint32_t number, void* user) {
    auto& m = *static_cast<Machine*>(user);
    guarded(m, [&] { m.on_interrupt(number); });
}

} // namespace

void Machine::on_hook_error(const char* what) {
    set_fault(std::string("emulator error: ") + what, std::nullopt, 0, false, pc());
}

void Machine::open_core() {
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "CPU model");
}

void Machine::map_memory() {
    for (const Region& r : memory_map()) {
        switch (r.memory) {
        case Memory::flash:
            check(uc_mem_map_ptr(uc_, r.base, r.size, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
                  "map flash");
            break;
        case Memory::ram:
            // Unicorn's own memory: this Unicorn stores to memory it was handed (map_ptr) at
            // twice the cost. The machine reaches it with uc_mem_read and uc_mem_write.
            check(uc_mem_map(uc_, r.base, r.size, UC_PROT_ALL), "map SRAM");
            fill_ram(r);
            break;
        case Memory::peripheral: {
            // A timer's first page apart, so that it can be swapped for a RAM page (fast polls).
            const bool timer = r.timer.has_value();
            const std::vector<std::uint32_t> starts =
                timer ? std::vector<std::uint32_t>{0, page_size} : std::vector<std::uint32_t>{0};
            for (std::size_t i = 0; i < starts.size(); ++i) {
                const std::uint32_t end = i + 1 < starts.size() ? starts[i + 1] : r.size;
                auto m = std::make_unique<Mapped>();
                m->machine = this;
                m->region = &r;
                m->index = static_cast<unsigned>(&r - memory_map().data());
                m->model = r.model(*chip_);
                m->timer = timer ? static_cast<int>(*r.timer) : -1;
                m->offset = starts[i];
                check(uc_mmio_map(uc_, r.base + starts[i], end - starts[i], mmio_read, m.get(),
                                  mmio_write, m.get()),
                      "map peripheral");
                mapped_.push_back(std::move(m));
            }
            break;
        }
        }
    }
}

void Machine::add_hooks() {
    uc_hook hook = 0;
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                      reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
          "memory hook");
    check(
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
        "interrupt hook");
    if (options_.debug) {
        // Every instruction, so that a stop can come at any of them.
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, 1, 0),
              "code hook");
        // RAM accesses, seen only while a watchpoint is set (the hook's range is RAM).
        check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void*>(memory_hook), this, region("SRAM").base,
                          region("AHB SRAM").base + region("AHB SRAM").size - 1),
              "watch hook");
    }
}

void Machine::map_counter_page(int timer, bool ram) {
    const Region& r = timer_region(static_cast<unsigned>(timer));
    check(uc_mem_unmap(uc_, r.base, page_size), "unmap counter page");
    if (ram) {
        fast_page_.assign(page_size / 4, 0);
        check(uc_mem_map_ptr(uc_, r.base, page_size, UC_PROT_READ, fast_page_.data()),
              "map counter page");
        return;
    }
    for (auto& m : mapped_) {
        if (m->region == &r && m->offset == 0) {
            check(uc_mmio_map(uc_, r.base, page_size, mmio_read, m.get(), mmio_write, m.get()),
                  "map counter page");
        }
    }
}

// ---- Blocks -------------------------------------------------------------------------------

const Machine::Block& Machine::block_at(std::uint64_t address, std::uint32_t size) {
    Block* entry = address < flash_.size() ? &flash_blocks_[address >> 1] : &other_blocks_[address];
    if (entry->size != size) {
        const std::span<const std::uint8_t> c = code(static_cast<std::uint32_t>(address), size);
        entry->size = size;
        entry->count = thumb::count(c);
        entry->spins = thumb::branches_to_itself(c);
        entry->sends_event = thumb::sends_event(c);
    }
    return *entry;
}

// One core cycle per instruction, charged as a block is entered; a stop inside the block gives
// back what did not run, so that counts and time stay exact when the run goes on from there.
// Unicorn runs an IT block as one instruction: a stop asked for inside one comes only after
// its last instruction, and each instruction hooked until then runs, so the charge is worked
// out again at each (it may grow back after a first refund), and at the end of the block for
// an IT block that ends it.
void Machine::refund_rest_of_block(std::uint64_t address) {
    if (block_size_ == 0 || address < block_address_ || address > block_address_ + block_size_) {
        return;
    }
    const auto ran = thumb::count(code(static_cast<std::uint32_t>(block_address_),
                                       static_cast<std::uint32_t>(address - block_address_)));
    cycles_ = cycles_ - block_count_ + ran;
    instructions_ = instructions_ - block_count_ + ran;
    block_count_ = ran;
}

void Machine::on_block(std::uint64_t address, std::uint32_t size) {
    if (stop_ != Stop::none) {
        // A stop asked for in an IT block that ended the last block: that block ran to its
        // end, and this one does not run.
        refund_rest_of_block(block_address_ + block_size_);
        stop_before_block(address, stop_);
        return;
    }
    if (stop_requested_ || interrupt_requested_) {
        stop_before_block(address, interrupt_requested_ ? Stop::interrupted : Stop::requested);
        return;
    }
    const Block& block = block_at(address, size);
    if (cycles_ >= until_ || until_ - cycles_ <= block.count) {
        // Its instructions would run into the bound: the run ends there, to the cycle.
        cycles_ = until_;
        stop_before_block(address, Stop::bound);
        return;
    }
    if (block.spins && !options_.debug) {
        set_fault("core spinning on a branch to itself (b .) with no interrupt able to fire: it "
                  "can never leave",
                  std::nullopt, 0, false, static_cast<std::uint32_t>(address));
        stop_ = Stop::halted;
        return;
    }
    cycles_ += block.count;
    instructions_ += block.count;
    block_address_ = address;
    block_size_ = size;
    block_count_ = block.count;
    block_accesses_ = 0;
    event_register_ = event_register_ || block.sends_event;
    if (fast_ != Fast::off) [[unlikely]] {
        fast_poll_block(address, size);
    }
}

// Nothing of the block runs and nothing of it is charged. As a block is entered Unicorn's PC
// may still be that of the last instruction before it (a branch chained straight into this
// block): the run sets it to the block once Unicorn has stopped (a write from a hook would
// restart the emulation there).
void Machine::stop_before_block(std::uint64_t address, Stop why) {
    block_size_ = 0;
    stopped_before_ = static_cast<std::uint32_t>(address);
    stop_ = Stop::none;
    stop_now(why);
}

void Machine::on_code(std::uint64_t address) {
    const auto at = static_cast<std::uint32_t>(address);
    const bool first = resume_pc_ && *resume_pc_ == at;
    resume_pc_.reset();
    // Going on from a watchpoint's stop before this instruction: it makes its access now.
    const bool past_watch = first && watched_at_ == at;
    watched_at_.reset();
    watch_skip_ = past_watch;
    // Whether this instruction is one an IT instruction makes conditional.
    const bool in_it = it_left_ > 0;
    it_left_ -= in_it ? 1 : 0;
    if (const std::uint16_t hw = halfword(at); (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
        it_left_ = 4 - static_cast<unsigned>(std::countr_zero(hw & 0xFu));
    }
    if (stop_ != Stop::none) {
        // A stop asked for inside an IT block: the instructions hooked before this one ran.
        refund_rest_of_block(address);
        stopped_at_ = at;
        return;
    }
    Stop why = Stop::none;
    if (watch_pending_) {
        watch_hit_ = watch_pending_;
        watch_pending_.reset();
        why = Stop::watchpoint;
    } else if (interrupt_requested_) {
        why = Stop::interrupted;
    } else if (stepping_ && stepped_++ > 0) {
        why = Stop::step;
    } else if (!first && breakpoints_.count(at) != 0) {
        why = Stop::breakpoint;
    } else if (!watchpoints_.empty() && !in_it && !past_watch) {
        // A watchpoint stops before the instruction that would make the access, as GDB
        // expects of an ARM core: it steps over the instruction itself, then compares. The
        // access is worked out from the registers; one that cannot be (or is conditional,
        // in an IT block) is caught as it is made, and stops after the instruction.
        const thumb::Registers regs = core_registers();
        if (const auto access = thumb::access_of(code(at, 4), at, regs)) {
            if ((watch_hit_ = watched(access->address, access->bytes, access->write))) {
                watched_at_ = at;
                why = Stop::watchpoint;
            }
        }
    }
    if (why != Stop::none) {
        refund_rest_of_block(address);
        stopped_at_ = at;
        stop_now(why);
    }
}

void Machine::on_memory(int type, std::uint64_t address, int size) {
    if (!watch_skip_) {
        if (const auto hit = watched(address, static_cast<unsigned>(size), type == UC_MEM_WRITE)) {
            watch_pending_ = hit;
        }
    }
}

std::uint32_t Machine::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

std::uint32_t Machine::pc() const {
    return reg(UC_ARM_REG_PC);
}

thumb::Registers Machine::core_registers() const {
    thumb::Registers r{};
    for (int i = 0; i <= 12; ++i) {
        r[static_cast<std::size_t>(i)] = reg(UC_ARM_REG_R0 + i);
    }
    r[13] = reg(UC_ARM_REG_SP);
    r[14] = reg(UC_ARM_REG_LR);
    r[15] = reg(UC_ARM_REG_PC);
    return r;
}

// SRAM holds no defined value at power-up; the machine fills local SRAM with a known byte (see
// stack_depth) and the AHB banks with zeros.
void Machine::fill_ram(const Region& r) {
    const std::vector<std::uint8_t> fill(r.size, r.name == "SRAM" ? sram_fill : 0);
    check(uc_mem_write(uc_, r.base, fill.data(), fill.size()), "fill SRAM");
}

// Memory as the core sees it (flash and RAM, not peripherals), or an empty span.
std::span<const std::uint8_t> Machine::code(std::uint32_t address, std::uint32_t size) const {
    const Region* r = region_at(address, size);
    if (r == nullptr || r->memory == Memory::peripheral) {
        return {};
    }
    if (r->memory == Memory::flash) {
        return {flash_.data() + (address - r->base), size};
    }
    scratch_.resize(size);
    if (uc_mem_read(uc_, address, scratch_.data(), size) != UC_ERR_OK) {
        return {};
    }
    return scratch_;
}

std::uint16_t Machine::halfword(std::uint32_t address) const {
    std::uint16_t hw = 0;
    const std::span<const std::uint8_t> c = code(address, 2);
    if (c.size() == 2) {
        std::memcpy(&hw, c.data(), 2);
    }
    return hw;
}

} // namespace halcyra::emu
