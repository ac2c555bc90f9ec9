// A stand-in for the machine behind the GDB server: a Cortex-M3 with 8 KiB of read-only
// "flash" at 0 and 8 KiB of RAM at 0x10000000, whose program moves the PC on by one Thumb
// instruction (2 bytes) at a time and does nothing else.
//
// With `has_memory_map` set, it gives a memory map (the flash in erase blocks of 1 KiB, the RAM)
// and takes flash programming: erasing whole blocks, writing erased bytes, counted in
// `flash_done_calls`.
//
// resume(): a stop queued in `script` first; a step moves the PC by 2; a continue runs on to
// the first breakpoint within 1024 instructions, or else to a write watchpoint (which then
// "writes" its word, adding 1), or else until interrupt().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "gdb/target.h"

namespace gdb_test {

using namespace halcyra::gdb;

class FakeTarget : public Target {
public:
    static constexpr std::uint32_t flash_base = 0;
    static constexpr std::uint32_t ram_base = 0x10000000;
    static constexpr std::uint32_t region_size = 8192;
    static constexpr unsigned hw_breakpoints = 6; // the FPB's code comparators
    static constexpr unsigned watchpoints = 4;    // the DWT's comparators
    static constexpr std::uint32_t flash_block = 1024;

    FakeTarget();

    Registers read_registers() override { return regs_; }
    bool write_register(Reg reg, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override;
    PointResult insert_point(Point kind, std::uint32_t address, std::uint32_t length) override;
    PointResult remove_point(Point kind, std::uint32_t address, std::uint32_t length) override;
    std::vector<MemoryRegion> memory_map() override;
    FlashResult erase_flash(std::uint32_t address, std::uint32_t length) override;
    FlashResult write_flash(std::uint32_t address, std::span<const std::uint8_t> data) override;
    bool flash_done() override {
        ++flash_done_calls;
        return true;
    }
    StopReply resume(bool step) override;
    void interrupt() override;
    std::string monitor(std::string_view command) override;
    void kill() override { killed = true; }
    void detach() override {
        detached = true;
        points_.clear();
    }

    // Set up before serve() starts.
    std::deque<StopReply> script;
    std::set<Point> unsupported;
    bool has_memory_map = false;

    // Waits until a continue is under way, waiting for interrupt().
    bool wait_until_running(std::chrono::milliseconds limit);

    // Read after serve() has returned.
    std::atomic<bool> killed{false};
    std::atomic<bool> detached{false};
    std::atomic<int> resumes{0};
    int flash_done_calls = 0;
    // The flash's bytes as they are now.
    const std::vector<std::uint8_t>& flash() const { return flash_; }

private:
    std::uint8_t* at(std::uint32_t address, std::size_t size, bool write);
    bool has_point(Point kind, std::uint32_t address) const;
    unsigned count(bool watch) const;

    Registers regs_{};
    std::vector<std::uint8_t> flash_, ram_;
    std::set<std::tuple<Point, std::uint32_t, std::uint32_t>> points_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool interrupt_ = false;
    bool waiting_ = false;
};

} // namespace gdb_test
