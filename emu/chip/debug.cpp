// What a debugger needs of the machine: registers, memory seen without effects, breakpoints,
// watchpoints and single steps. The stops themselves come from the code hook (core.cpp),
// which runs before every instruction while a debugger is attached.
#include <unicorn/unicorn.h>

#include "chip/machine.h"
#include "chip/mapped.h"

namespace halcyra::emu {

namespace {

// In the order of the debugger's register numbers.
constexpr std::array<int, 20> register_ids = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
};

} // namespace

// Index n of the result is the debugger's register n, so values[15] holds the PC and values[16]
// xPSR.
std::array<std::uint32_t, 20> Machine::registers() const {
    std::array<std::uint32_t, 20> values{};
    for (std::size_t i = 0; i < register_ids.size(); ++i) {
        values[i] = reg(register_ids[i]);
    }
    return values;
}

bool Machine::set_register(unsigned n, std::uint32_t value) {
    // n is unsigned, so this one test keeps the table lookup in range: 19 (PRIMASK) passes, 20 is
    // refused.
    if (n >= register_ids.size()) {
        return false;
    }
    return uc_reg_write(uc_, register_ids[n], &value) == UC_ERR_OK;
}

// On false, `out` keeps the bytes read before the failing address; a length of 0 gives true and an
// empty `out`.
bool Machine::read_memory(std::uint32_t address, std::size_t length,
                          std::vector<std::uint8_t>& out) const {
    out.clear();
    // Counting in 64 bits lets a range reach the top of the address space: from 0xFFFFFFFF with
    // length 1 the end is 0x100000000, which 32 bits would wrap to 0. The region is looked up for
    // each byte, so a read may cross from one region into the next.
    for (std::uint64_t a = address; a < std::uint64_t{address} + length; ++a) {
        const Region* r = region_at(a);
        if (r == nullptr) {
            return false;
        }
        if (r->memory != Memory::peripheral) {
            out.push_back(code(static_cast<std::uint32_t>(a), 1)[0]);
            continue;
        }
        // A peripheral's word, read as a debugger reads it: without effect.
        const auto offset = static_cast<std::uint32_t>(a - r->base);
        try {
            // The model is asked for the aligned word and the byte is shifted out, lowest address
            // first: offset 6 peeks the word at 4 and shifts by 16.
            const std::uint32_t word = r->model(*chip_)->peek(offset & ~3u, cycles_);
            out.push_back(static_cast<std::uint8_t>(word >> (8 * (offset & 3))));
        } catch (const BusFault&) {
            return false;
        }
    }
    return true;
}

bool Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // The whole range is looked up before anything is changed, so a refused address leaves memory
    // as it was.
    const Region* r = region_at(address, bytes.size());
    if (r == nullptr || r->memory == Memory::peripheral) {
        return false;
    }
    if (r->memory == Memory::flash) {
        std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - r->base));
    } else if (uc_mem_write(uc_, address, bytes.data(), bytes.size()) != UC_ERR_OK) {
        return false;
    }
    // Code may have changed: translate it again, and count and prove its blocks again.
    uc_ctl_remove_cache(uc_, address, address + bytes.size());
    // All counted blocks go, not just those starting in the range, since a block that starts
    // earlier may run into it. The flash table keeps its size and has its entries blanked; the
    // other is emptied.
    if (r->memory == Memory::flash) {
        std::fill(flash_blocks_.begin(), flash_blocks_.end(), Block{});
    } else {
        other_blocks_.clear();
    }
    poll_verdicts_.clear();
    return true;
}

void Machine::add_breakpoint(std::uint32_t address) {
    // Bit 0 only marks Thumb state, so 0x1235 and 0x1234 name the same breakpoint; removal masks
    // it likewise.
    breakpoints_.insert(address & ~1u);
    // Four bytes cover the longest Thumb instruction.
    uc_ctl_remove_cache(uc_, address & ~1u, (address & ~1u) + 4);
    poll_verdicts_.clear();
}

void Machine::remove_breakpoint(std::uint32_t address) {
    breakpoints_.erase(address & ~1u);
    uc_ctl_remove_cache(uc_, address & ~1u, (address & ~1u) + 4);
}

bool Machine::add_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
    const Region* r = region_at(address, length == 0 ? 1 : length);
    if (!options_.debug || r == nullptr || r->memory != Memory::ram) {
        return false; // RAM only
    }
    watchpoints_.push_back({address, length == 0 ? 1 : length, kind});
    return true;
}

std::optional<Machine::WatchHit> Machine::watched(std::uint64_t address, unsigned size,
                                                  bool write) const {
    for (const Watchpoint& w : watchpoints_) {
        // An access watchpoint matches both directions; the others need theirs to agree: for a
        // read watchpoint and a read, false == false holds.
        const bool kind = w.kind == Watch::access || (w.kind == Watch::write) == write;
        // Two half-open ranges overlap when each starts before the other ends. A 4-byte access at
        // 0x10000000 hits a 1-byte watchpoint at 0x10000002, and the later start, 0x10000002, is
        // reported.
        if (kind && address < std::uint64_t{w.address} + w.length && w.address < address + size) {
            return WatchHit{static_cast<std::uint32_t>(std::max<std::uint64_t>(address, w.address)),
                            w.kind};
        }
    }
    return std::nullopt;
}

void Machine::remove_watchpoint(std::uint32_t address, std::uint32_t length, Watch kind) {
    // Length 0 becomes 1 here as it does when adding, or such a watchpoint would never match.
    // Duplicates all go at once.
    std::erase_if(watchpoints_, [&](const Watchpoint& w) {
        return w.address == address && w.length == (length == 0 ? 1 : length) && w.kind == kind;
    });
}

Stop Machine::step() {
    stepping_ = true;
    stepped_ = 0;
    fast_poll_off();
    // The bound already set is passed on, so a step does not move the end of the run. `stepping_`
    // is cleared afterwards, so that a later run is not taken for a step.
    const Stop result = run(until_fs_);
    stepping_ = false;
    return result;
}

} // namespace halcyra::emu
