/*
 * Keeps the machine's state in two byte arrays, a register set and an ordered set of points, and
 * has resume() work on them in place of a processor. Ordinary memory access goes through at(),
 * while flash erasing and writing do their own range checks on the flash array. interrupt() and
 * wait_until_running() may be called from another thread while resume() blocks, and mutex_ guards
 * just the two flags they share with it. Registers, memory, points and script are used without the
 * lock.
 */
#include "fake_target.h"

#include <algorithm>
#include <cstring>

namespace gdb_test {

FakeTarget::FakeTarget() : flash_(region_size), ram_(region_size) {
    for (std::size_t i = 0; i < flash_.size(); ++i) {
        // Each byte is the low 8 bits of its offset, so offset 0x123 holds 0x23; the two vectors
        // then replace the first 8 bytes.
        flash_[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint32_t vectors[] = {0x10000400, 0x00000101}; // initial SP, reset vector
    std::memcpy(flash_.data(), vectors, sizeof vectors);
    for (std::size_t i = 0; i <= 12; ++i) {
        regs_[i] = 0x11111111u * static_cast<std::uint32_t>(i % 16);
    }
    regs_[static_cast<std::size_t>(Reg::sp)] = 0x10000400;
    regs_[static_cast<std::size_t>(Reg::lr)] = 0xFFFFFFFF;
    // The reset vector 0x101 with bit 0 cleared: that bit selects Thumb state and is not part of
    // the address.
    regs_[static_cast<std::size_t>(Reg::pc)] = 0x00000100;
    regs_[static_cast<std::size_t>(Reg::xpsr)] = 0x01000000;
    regs_[static_cast<std::size_t>(Reg::msp)] = 0x10000400;
    regs_[static_cast<std::size_t>(Reg::psp)] = 0;
    regs_[static_cast<std::size_t>(Reg::primask)] = 0;
    regs_[static_cast<std::size_t>(Reg::basepri)] = 0xA0;
    regs_[static_cast<std::size_t>(Reg::faultmask)] = 0;
    regs_[static_cast<std::size_t>(Reg::control)] = 1; // unprivileged, on the MSP
}

bool FakeTarget::write_register(Reg reg, std::uint32_t value) {
    if (reg == Reg::xpsr && (value & 0x01000000) == 0) {
        return false; // a Cortex-M core cannot leave Thumb state
    }
    regs_[static_cast<std::size_t>(reg)] = value;
    return true;
}

// Gives null unless the whole range lies in one region, so callers transfer everything or nothing.
// In RAM, 4 bytes at 0x10001FFC fit and 5 do not. The sum is made in 64 bits because 0xFFFFFFFF +
// 4 would wrap to 3 in 32 bits and pass as flash.
std::uint8_t* FakeTarget::at(std::uint32_t address, std::size_t size, bool write) {
    const auto inside = [&](std::uint32_t base) {
        return address >= base &&
               std::uint64_t{address} + size <= std::uint64_t{base} + region_size;
    };
    if (inside(ram_base)) {
        return ram_.data() + (address - ram_base);
    }
    if (!write && inside(flash_base)) {
        return flash_.data() + (address - flash_base);
    }
    return nullptr;
}

bool FakeTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
    const std::uint8_t* p = at(address, out.size(), false);
    if (p == nullptr) {
        return false;
    }
    std::copy_n(p, out.size(), out.begin());
    return true;
}

bool FakeTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::uint8_t* p = at(address, data.size(), true);
    if (p == nullptr) {
        return false;
    }
    std::copy(data.begin(), data.end(), p);
    return true;
}

std::vector<MemoryRegion> FakeTarget::memory_map() {
    if (!has_memory_map) {
        return {};
    }
    // Out of order: the session sorts them.
    return {{ram_base, region_size, MemoryRegion::Kind::ram, 0, true},
            {flash_base, region_size, MemoryRegion::Kind::flash, flash_block, true}};
}

FlashResult FakeTarget::erase_flash(std::uint32_t address, std::uint32_t length) {
    if (address < flash_base || std::uint64_t{address} + length > flash_base + region_size) {
        return FlashResult::not_flash;
    }
    // Tested after the range, so a misaligned address beyond the flash is not_flash, not refused.
    // Address 0x400 with length 0x800 passes and sets 0x400 to 0xBFF to 0xFF.
    if (address % flash_block != 0 || length % flash_block != 0 || length == 0) {
        return FlashResult::refused;
    }
    std::fill_n(flash_.begin() + (address - flash_base), length, 0xFF);
    return FlashResult::done;
}

FlashResult FakeTarget::write_flash(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (address < flash_base || std::uint64_t{address} + data.size() > flash_base + region_size) {
        return FlashResult::not_flash;
    }
    const auto at = flash_.begin() + (address - flash_base);
    // The whole range is checked before the copy, so a refused write changes nothing. The
    // constructor's pattern is not erased flash: a block needs erase_flash() first. Empty data
    // gives done.
    if (!std::all_of(at, at + static_cast<std::ptrdiff_t>(data.size()),
                     [](std::uint8_t b) { return b == 0xFF; })) {
        return FlashResult::refused;
    }
    std::copy(data.begin(), data.end(), at);
    return FlashResult::done;
}

unsigned FakeTarget::count(bool watch) const {
    return static_cast<unsigned>(std::count_if(points_.begin(), points_.end(), [&](const auto& p) {
        const Point kind = std::get<0>(p);
        // Relies on the order of Point's values: write_watch and those after it count as
        // watchpoints. Software breakpoints are in neither count, so they have no limit.
        return watch ? kind >= Point::write_watch : kind == Point::hardware;
    }));
}

PointResult FakeTarget::insert_point(Point kind, std::uint32_t address, std::uint32_t length) {
    if (unsupported.count(kind) != 0) {
        return PointResult::unsupported;
    }
    if (kind == Point::hardware && count(false) == hw_breakpoints) {
        return PointResult::refused;
    }
    if (kind >= Point::write_watch) {
        const bool size_ok = length == 1 || length == 2 || length == 4;
        // size_ok comes first, which keeps a length of 0 from reaching the modulo.
        if (!size_ok || address % length != 0 || count(true) == watchpoints) {
            return PointResult::refused;
        }
    }
    points_.emplace(kind, address, length);
    return PointResult::done;
}

PointResult FakeTarget::remove_point(Point kind, std::uint32_t address, std::uint32_t length) {
    if (unsupported.count(kind) != 0) {
        return PointResult::unsupported;
    }
    // The length is part of the key, so a point is removed only with the same length it was
    // inserted with.
    return points_.erase({kind, address, length}) == 1 ? PointResult::done : PointResult::refused;
}

bool FakeTarget::has_point(Point kind, std::uint32_t address) const {
    return std::any_of(points_.begin(), points_.end(), [&](const auto& p) {
        return std::get<0>(p) == kind && std::get<1>(p) == address;
    });
}

StopReply FakeTarget::resume(bool step) {
    ++resumes;
    std::uint32_t& pc = regs_[static_cast<std::size_t>(Reg::pc)];
    {
        const std::lock_guard lock(mutex_);
        // An interrupt that came before this call is used up here, ahead of the script and with
        // the PC unmoved. Otherwise it would be lost or end a later run.
        if (interrupt_) {
            interrupt_ = false;
            return StopReply{StopReply::Why::interrupted, 0, Signal::none, ""};
        }
    }
    if (!script.empty()) {
        StopReply stop = script.front();
        script.pop_front();
        return stop;
    }
    if (step) {
        pc += 2;
        return StopReply{StopReply::Why::step, 0, Signal::none, ""};
    }
    for (int i = 0; i < 1024; ++i) {
        // The PC moves before the checks, so continuing from a breakpoint does not stop on it
        // again. From 0x100, a breakpoint at 0x110 is hit on the eighth pass; with none, the loop
        // leaves the PC at 0x900.
        pc += 2;
        if (has_point(Point::software, pc)) {
            return StopReply{StopReply::Why::sw_breakpoint, 0, Signal::none, ""};
        }
        if (has_point(Point::hardware, pc)) {
            return StopReply{StopReply::Why::hw_breakpoint, 0, Signal::none, ""};
        }
    }
    for (const auto& [kind, address, length] : points_) {
        // Asking for write access makes at() give null for flash, so a watchpoint there never
        // fires. Just the byte at the watched address is incremented.
        std::uint8_t* p = at(address, length, true);
        if (kind == Point::write_watch && p != nullptr) {
            ++*p;
            return StopReply{StopReply::Why::watch_write, address, Signal::none, ""};
        }
    }
    std::unique_lock lock(mutex_);
    waiting_ = true;
    // Wakes wait_until_running(), which shares this condition variable with interrupt(). The wait
    // below releases the mutex, and its predicate also catches an interrupt set since the check at
    // the top.
    changed_.notify_all();
    changed_.wait(lock, [this] { return interrupt_; });
    interrupt_ = false;
    waiting_ = false;
    return StopReply{StopReply::Why::interrupted, 0, Signal::none, ""};
}

void FakeTarget::interrupt() {
    const std::lock_guard lock(mutex_);
    interrupt_ = true;
    changed_.notify_all();
}

bool FakeTarget::wait_until_running(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_; });
}

std::string FakeTarget::monitor(std::string_view command) {
    if (command == "help") {
        return "time pins reset fault help";
    }
    if (command.empty()) {
        return "";
    }
    if (command == "long") {
        return std::string(5000, 'x');
    }
    return "fake: " + std::string(command) + "\n";
}

} // namespace gdb_test
