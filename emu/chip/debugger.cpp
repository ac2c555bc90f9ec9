// Breakpoints, watchpoints and single steps. The stops come from the code hook, which runs
// before every instruction while a debugger is attached; a stop inside a translated block has
// the core give back what it charged for the rest of the block.
#include "chip/debugger.h"

#include <algorithm>
#include <bit>
#include <string>
#include <unicorn/unicorn.h>

#include "chip/layer.h"

namespace halcyra::emu {

struct Debugger::Hooks {
    static void code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
        const layer::Scope in(layer::hooks);
        auto& d = *static_cast<Debugger*>(user);
        d.core_.guarded([&] { d.on_code(address); });
    }
    static void memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                       void* user) {
        auto& d = *static_cast<Debugger*>(user);
        d.core_.guarded(
            [&] { d.on_memory(type == UC_MEM_WRITE, address, static_cast<unsigned>(size)); });
    }
};

Debugger::Debugger(Core& core, const MachineOptions& options) : core_(core), options_(options) {
    if (options_.debug) {
        // Every instruction, so that a stop can come at any of them.
        core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::code), this);
        // RAM accesses, and reads of flash (constants), for the watchpoints the code hook
        // cannot foresee; peripheral accesses come from the bus.
        core_.add_hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::memory),
                       this, region("SRAM").base,
                       region("AHB SRAM").base + region("AHB SRAM").size - 1);
        core_.add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(Hooks::memory), this,
                       region("flash").base, region("flash").base + region("flash").size - 1);
    }
}

void Debugger::add_breakpoint(std::uint32_t address) {
    breakpoints_.insert(address & ~1u);
    core_.retranslate(address & ~1u, (address & ~1u) + 4);
}

void Debugger::remove_breakpoint(std::uint32_t address) {
    breakpoints_.erase(address & ~1u);
    core_.retranslate(address & ~1u, (address & ~1u) + 4);
}

std::string Debugger::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
    if (!options_.debug) {
        return "no debugger is attached";
    }
    const std::uint32_t bytes = length == 0 ? 1 : length;
    if (region_at(address, bytes) == nullptr) {
        const Region* first = region_at(address);
        const Region* last = region_at(std::uint64_t{address} + bytes - 1);
        if (first == nullptr && last == nullptr) {
            return "nothing is mapped there: no access could ever reach it";
        }
        if (first == nullptr) {
            return "it begins where nothing is mapped and runs into " + std::string(last->name) +
                   ": one watchpoint watches one region";
        }
        return "it runs past the end of " + std::string(first->name) + " into " +
               std::string(last != nullptr ? last->name : "unmapped memory") +
               ": one watchpoint watches one region";
    }
    watchpoints_.push_back({address, bytes, kind});
    return {};
}

bool Debugger::watches(std::uint32_t address, unsigned size) const {
    return std::any_of(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return address < std::uint64_t{w.address} + w.length &&
               w.address < std::uint64_t{address} + size;
    });
}

void Debugger::remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
    std::erase_if(watchpoints_, [&](const Watchpoint& w) {
        return w.address == address && w.length == (length == 0 ? 1 : length) && w.kind == kind;
    });
}

std::optional<WatchHit> Debugger::watched(std::uint64_t address, unsigned size, bool write) const {
    for (const Watchpoint& w : watchpoints_) {
        const bool kind = w.kind == Watch::access || (w.kind == Watch::write) == write;
        if (kind && address < std::uint64_t{w.address} + w.length && w.address < address + size) {
            return WatchHit{static_cast<std::uint32_t>(std::max<std::uint64_t>(address, w.address)),
                            w.kind};
        }
    }
    return std::nullopt;
}

void Debugger::begin_run(std::uint32_t pc) {
    watch_hit_.reset();
    resume_pc_ = pc;
    it_left_ = 0; // a stop never comes inside an IT block
}

void Debugger::begin_step() {
    stepping_ = true;
    stepped_ = 0;
}

bool Debugger::stops_in(std::uint64_t address, std::uint32_t size) const {
    if (!options_.debug) {
        return false;
    }
    const auto bp = breakpoints_.lower_bound(static_cast<std::uint32_t>(address));
    return stepping_ || (bp != breakpoints_.end() && *bp < address + size);
}

void Debugger::on_code(std::uint64_t address) {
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
    if (const std::uint16_t hw = core_.halfword(at); (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
        it_left_ = 4 - static_cast<unsigned>(std::countr_zero(hw & 0xFu));
    }
    if (core_.stop() != Stop::none) {
        // A stop asked for inside an IT block: the instructions hooked before this one ran.
        core_.refund_rest_of_block(address);
        stopped_at_ = at;
        return;
    }
    Stop why = Stop::none;
    if (watch_pending_) {
        watch_hit_ = watch_pending_;
        watch_pending_.reset();
        why = Stop::watchpoint;
    } else if (core_.interrupt_requested()) {
        why = Stop::interrupted;
    } else if (stepping_ && stepped_++ > 0) {
        why = Stop::step;
    } else if (!first && breakpoints_.count(at) != 0) {
        why = Stop::breakpoint;
    } else if (!watchpoints_.empty() && !in_it && !past_watch) {
        // Before the access, as GDB expects of an ARM core (it steps over it, then compares);
        // one not worked out from the registers is caught as made, and stops after it.
        const thumb::Registers regs = core_.core_registers();
        if (auto access = thumb::access_of(core_.code(at, 4), at, regs)) {
            watch_hit_ = watched(access->address, access->bytes, access->write);
            const Region* alias = region_at(access->address);
            if (!watch_hit_ && alias != nullptr && alias->memory == Memory::bitband &&
                access->bytes <= 4) {
                // The byte, halfword or word that holds the alias's bit, as the bus makes it.
                const AliasedBit b = aliased_bit(*alias, access->address);
                watch_hit_ = watched(b.byte & ~(access->bytes - 1), access->bytes, access->write);
            }
            if (watch_hit_) {
                watched_at_ = at;
                why = Stop::watchpoint;
            }
        }
    }
    if (why != Stop::none) {
        core_.refund_rest_of_block(address);
        stopped_at_ = at;
        core_.stop_now(why);
    }
}

void Debugger::on_memory(bool write, std::uint64_t address, unsigned size) {
    if (!watch_skip_) {
        if (const auto hit = watched(address, size, write)) {
            watch_pending_ = hit;
        }
    }
}

} // namespace halcyra::emu
