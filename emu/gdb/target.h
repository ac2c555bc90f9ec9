// What the GDB server needs of the machine it debugs: a Cortex-M3 core that can be read,
// written, stopped and resumed. The server speaks GDB's remote serial protocol in these terms
// and knows nothing else of the machine.
//
// Threading: every call but interrupt() comes from the thread that runs Server::serve(),
// one at a time. interrupt() comes from the server's reader thread while resume() runs on
// the serving thread (or from the serving thread just before it calls resume()).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halcyra::gdb {

// The registers in the order of the target description and of the 'g' packet; the value is
// the register's number in 'p' and 'P'.
enum class Reg : unsigned {
    r0,
    r1,
    r2,
    r3,
    r4,
    r5,
    r6,
    r7,
    r8,
    r9,
    r10,
    r11,
    r12,
    sp, // the stack pointer in use (MSP or PSP, by CONTROL.SPSEL)
    lr,
    pc,
    xpsr,
    msp,
    psp,
    primask,
    basepri,
    faultmask,
    control,
};
inline constexpr std::size_t reg_count = 23;
using Registers = std::array<std::uint32_t, reg_count>;

// Breakpoint and watchpoint kinds, in the order of the Z packet's type (Z0 to Z4).
enum class Point : unsigned { software, hardware, write_watch, read_watch, access_watch };

// A region of the target's memory map, as GDB's memory map (and LLDB's region queries) name
// them: RAM (what is not flash or ROM, peripheral registers too), read-only memory, or flash
// that is erased in blocks.
struct MemoryRegion {
    enum class Kind { ram, rom, flash };
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    Kind kind = Kind::ram;
    std::uint32_t block = 0; // flash: the erase block
    bool code = true;        // whether the core can run code from it
};

// What a flash operation came to.
enum class FlashResult {
    done,
    not_flash, // the range is not (all) flash
    refused,   // flash, but not this: not whole erase blocks, bytes not erased, ...
};

enum class PointResult {
    done,        // inserted or removed
    unsupported, // the target has no such kind at all (GDB then does without)
    refused,     // not this one: no comparator free, a bad length, nothing there to remove
};

// Signal numbers as GDB's remote protocol numbers them (GDB's own table, which matches
// Linux only for some of them).
enum class Signal : unsigned {
    none = 0,
    sigint = 2,
    sigill = 4,
    sigtrap = 5,
    sigabrt = 6,
    sigbus = 10,
    sigsegv = 11,
    sigstop = 17,
};

struct StopReply {
    enum class Why {
        step,          // a single step finished
        sw_breakpoint, // the PC reached a software breakpoint (Z0)
        hw_breakpoint, // the PC reached a hardware breakpoint (Z1)
        watch_write,   // a write watchpoint (Z2) fired; address is the data address
        watch_read,    // a read watchpoint (Z3) fired
        watch_access,  // an access watchpoint (Z4) fired
        interrupted,   // interrupt() was asked for
        fault,         // the emulator met something it cannot go on with; see signal, report
        halted,        // the core stopped for good (WFI with interrupts off, ...); see report
    };
    Why why = Why::step;
    std::uint32_t address = 0;       // watchpoints: the data address that was accessed
    Signal signal = Signal::sigsegv; // faults only: SIGSEGV for memory, SIGILL for UDF, ...
    std::string report;              // faults and halts: one line saying what and where
};

class Target {
public:
    virtual ~Target() = default;

    virtual Registers read_registers() = 0;
    // False when the register cannot take the value.
    virtual bool write_register(Reg reg, std::uint32_t value) = 0;

    // The whole range or nothing: false when any byte of it lies outside every region the
    // target can read (or write). address + size never passes 2^32.
    virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) = 0;

    // The memory map GDB reads (qXfer:memory-map:read; LLDB asks by address), flash with its
    // erase blocks, none overlapping. With one, GDB stays inside its regions, breaks in flash
    // with hardware breakpoints and programs it with the calls below; empty, none is asked.
    virtual std::vector<MemoryRegion> memory_map() { return {}; }
    // Erases [address, address + length), whole erase blocks of the map. Bytes erased read 0xFF.
    virtual FlashResult erase_flash(std::uint32_t /*address*/, std::uint32_t /*length*/) {
        return FlashResult::not_flash;
    }
    // Programs erased flash with `data`; the target may hold it until flash_done().
    virtual FlashResult write_flash(std::uint32_t /*address*/,
                                    std::span<const std::uint8_t> /*data*/) {
        return FlashResult::not_flash;
    }
    // The end of a programming sequence: everything written is in flash now.
    virtual bool flash_done() { return true; }

    // length: for breakpoints GDB's "kind" (2 for a 16-bit Thumb instruction, 3 for a 32-bit
    // Thumb-2 one), for watchpoints the number of bytes watched from address.
    virtual PointResult insert_point(Point kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual PointResult remove_point(Point kind, std::uint32_t address, std::uint32_t length) = 0;

    // Runs until a stop (step: one instruction) and says why it stopped. Must return
    // Why::interrupted at the first instruction boundary at which an interrupt() request is
    // pending, before the first instruction if one is pending on entry; the request is then
    // used up. A halted core returns Why::halted again at once.
    virtual StopReply resume(bool step) = 0;
    // Thread-safe, never blocks: asks a running resume() to stop. A request made while
    // nothing runs is kept for the next resume().
    virtual void interrupt() = 0;

    // GDB's "monitor COMMAND": the text to show (empty: nothing to say).
    virtual std::string monitor(std::string_view command) = 0;

    // The client asked to kill the program ('k'), or detached ('D') or went away: after
    // either the server calls nothing more. detach() should forget every breakpoint and
    // watchpoint.
    virtual void kill() = 0;
    virtual void detach() = 0;
};

} // namespace halcyra::gdb
