// The machine as GDB's server sees it (front/debug_target): registers, memory by region,
// breakpoints and watchpoints where the core can have them, every stop in the protocol's
// terms, the end of a run, and the monitor commands. On the small test images, which stop
// where a test wants them to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>
#include <sstream>
#include <thread>

#include "chip/machine.h"
#include "front/debug_target.h"
#include "halcyra/text.h"
#include "halcyra/trace.h"
#include "observers/trace.h"
#include "output.h"
#include "run.h"
#include "support/support.h"

using namespace halcyra::emu;
using halcyra::text::hex;
namespace gdb = halcyra::gdb;
using emu_test::femtos;
using Why = gdb::StopReply::Why;

namespace {

constexpr std::uint32_t loop_load = 0xA0;       // wait.s: the poll loop's counter read
constexpr std::uint32_t timer3_tc = 0x40094008; // what it reads
constexpr std::uint32_t sram = 0x1000'0000, ahb_sram = 0x2007'C000;

MachineOptions debugging() {
    MachineOptions o;
    o.debug = true;
    return o;
}

struct Waits : Observer {
    std::vector<Wait> ended;
    void wait_end(const Wait& w) override { ended.push_back(w); }
};

// A test image on a machine under the target, with a bound of a second.
struct Debugged {
    explicit Debugged(const std::string& name, double bound_s = 1, bool allow_crp = false)
        : Debugged(emu_test::load_with_checksum(emu_test::image_path(name)), bound_s, allow_crp) {}
    Debugged(const Image& image, double bound_s, bool allow_crp)
        : machine(image, debugging()), target(machine, femtos(bound_s), log, nullptr, allow_crp) {
        machine.observe(&waits);
    }
    std::uint32_t pc() { return target.read_registers()[static_cast<std::size_t>(gdb::Reg::pc)]; }
    std::uint32_t word(std::uint32_t address) {
        std::uint8_t bytes[4] = {};
        EXPECT_TRUE(target.read_memory(address, bytes)) << hex(address);
        std::uint32_t w = 0;
        std::memcpy(&w, bytes, 4);
        return w;
    }

    Machine machine;
    std::ostringstream log;
    front::DebugTarget target;
    Waits waits;
};

} // namespace

TEST(DebugTarget, RegistersInTheServersOrderAndAPcKeptInThumbState) {
    Debugged d("wait");
    const gdb::Registers r = d.target.read_registers();
    EXPECT_EQ(r[static_cast<std::size_t>(gdb::Reg::sp)], 0x1000'8000u); // vector word 0
    EXPECT_EQ(r[static_cast<std::size_t>(gdb::Reg::msp)], 0x1000'8000u);
    EXPECT_EQ(r[static_cast<std::size_t>(gdb::Reg::lr)], 0xFFFF'FFFFu);
    EXPECT_EQ(r[static_cast<std::size_t>(gdb::Reg::xpsr)] & (1u << 24), 1u << 24) << "Thumb";
    const std::uint32_t reset = d.pc();
    ASSERT_TRUE(d.target.write_register(gdb::Reg::r7, 0x1234'5678));
    EXPECT_EQ(d.target.read_registers()[7], 0x1234'5678u);
    // SP, MSP and PSP keep bits 1:0 clear whatever is written, as on the part.
    for (const gdb::Reg sp : {gdb::Reg::sp, gdb::Reg::msp, gdb::Reg::psp}) {
        ASSERT_TRUE(d.target.write_register(sp, 0x1000'7FF3));
        EXPECT_EQ(d.target.read_registers()[static_cast<std::size_t>(sp)], 0x1000'7FF0u)
            << static_cast<unsigned>(sp);
    }
    ASSERT_TRUE(d.target.write_register(gdb::Reg::sp, 0x1000'8000));
    // GDB writes a PC without bit 0; the core goes on in Thumb state from there.
    ASSERT_TRUE(d.target.write_register(gdb::Reg::pc, reset));
    EXPECT_EQ(d.target.resume(true).why, Why::step);
    EXPECT_EQ(d.pc(), reset + 2);
    EXPECT_EQ(d.target.read_registers()[static_cast<std::size_t>(gdb::Reg::xpsr)] & (1u << 24),
              1u << 24);
}

TEST(DebugTarget, TheMasksAndControlAreTheCoresAndAResetClearsThem) {
    Debugged d("wait");
    const auto reg = [&](gdb::Reg r) {
        return d.target.read_registers()[static_cast<std::size_t>(r)];
    };
    for (const gdb::Reg r :
         {gdb::Reg::primask, gdb::Reg::basepri, gdb::Reg::faultmask, gdb::Reg::control}) {
        EXPECT_EQ(reg(r), 0u) << "at reset: " << static_cast<unsigned>(r);
    }
    struct Case {
        gdb::Reg reg;
        std::uint32_t written, read; // BASEPRI keeps its 8 bits, the masks and CONTROL bit 0..1
    };
    const Case cases[] = {
        {gdb::Reg::basepri, 0x1E0, 0xE0},
        {gdb::Reg::faultmask, 1, 1},
        {gdb::Reg::primask, 1, 1},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(d.target.write_register(k.reg, k.written));
        EXPECT_EQ(reg(k.reg), k.read) << static_cast<unsigned>(k.reg);
    }
    // CONTROL.SPSEL puts the thread on the PSP: sp is then the PSP.
    ASSERT_TRUE(d.target.write_register(gdb::Reg::psp, 0x1000'4000));
    ASSERT_TRUE(d.target.write_register(gdb::Reg::control, 2));
    EXPECT_EQ(reg(gdb::Reg::control), 2u);
    EXPECT_EQ(reg(gdb::Reg::sp), 0x1000'4000u);
    EXPECT_EQ(reg(gdb::Reg::msp), 0x1000'8000u);
    d.target.monitor("reset halt");
    for (const gdb::Reg r :
         {gdb::Reg::primask, gdb::Reg::basepri, gdb::Reg::faultmask, gdb::Reg::control}) {
        EXPECT_EQ(reg(r), 0u) << "after a reset: " << static_cast<unsigned>(r);
    }
    EXPECT_EQ(reg(gdb::Reg::sp), 0x1000'8000u) << "on the MSP again, from vector word 0";
}

TEST(DebugTarget, MemoryByRegion) {
    Debugged d("wait");
    const Image image = emu_test::load_with_checksum(emu_test::image_path("wait"));
    std::uint32_t first[2];
    std::memcpy(first, image.flash.data(), 8);
    EXPECT_EQ(d.word(0), first[0]);
    EXPECT_EQ(d.word(4), first[1]);
    // Flash, SRAM and the AHB SRAM banks take writes, and read them back.
    for (const std::uint32_t at : {0x400u, sram + 0x100, ahb_sram, ahb_sram + 0x7FFC}) {
        const std::uint8_t bytes[4] = {0xDE, 0xC0, 0xAD, 0x0B};
        EXPECT_TRUE(d.target.write_memory(at, bytes)) << hex(at);
        EXPECT_EQ(d.word(at), 0x0BAD'C0DEu) << hex(at);
    }
    // SRAM holds the reset fill; a peripheral register reads (SC's PCONP, its reset value).
    EXPECT_EQ(d.word(sram), 0xA5A5'A5A5u);
    EXPECT_EQ(d.word(0x400F'C0C4), SysCtl::pconp_reset);
    std::uint8_t byte[1];
    std::uint8_t across[8];
    EXPECT_FALSE(d.target.read_memory(0x3000'0000, byte)) << "unmapped";
    EXPECT_FALSE(d.target.read_memory(ahb_sram + 0x7FFC, across)) << "past the end of the banks";
    // A modelled block reads anywhere in its window, registers or not: the NVIC, which is not
    // modelled, in the system control space's, reads 0.
    EXPECT_TRUE(d.target.read_memory(0xE000'E100, byte));
    EXPECT_EQ(d.word(0xE000'E100), 0u);
    const std::uint8_t one[1] = {1};
    EXPECT_FALSE(d.target.write_memory(timer3_tc, one)) << "peripherals are read only";
    EXPECT_FALSE(d.target.write_memory(0x3000'0000, one));
}

TEST(DebugTarget, TheMemoryMapIsTheMachinesWithTheFlashInItsSectors) {
    Debugged d("wait");
    using Kind = gdb::MemoryRegion::Kind;
    const std::vector<gdb::MemoryRegion> map = d.target.memory_map();
    // The flash in the LPC1768's sectors: sixteen of 4 KiB, then fourteen of 32 KiB.
    std::vector<gdb::MemoryRegion> flash;
    std::copy_if(map.begin(), map.end(), std::back_inserter(flash),
                 [](const gdb::MemoryRegion& r) { return r.kind == Kind::flash; });
    ASSERT_EQ(flash.size(), 2u);
    EXPECT_EQ(flash[0].start, 0u);
    EXPECT_EQ(flash[0].length, 0x1'0000u);
    EXPECT_EQ(flash[0].block, 0x1000u);
    EXPECT_EQ(flash[1].start, 0x1'0000u);
    EXPECT_EQ(flash[1].length, 0x7'0000u);
    EXPECT_EQ(flash[1].block, 0x8000u);
    EXPECT_EQ(flash[1].start + flash[1].length, region("flash").size);
    // Every other region of the machine as RAM: code can run from the SRAMs only.
    for (const Region& r : memory_map()) {
        if (r.memory == Memory::flash) {
            continue;
        }
        const auto m = std::find_if(map.begin(), map.end(),
                                    [&](const gdb::MemoryRegion& x) { return x.start == r.base; });
        ASSERT_NE(m, map.end()) << r.name;
        EXPECT_EQ(m->length, r.size) << r.name;
        EXPECT_EQ(m->kind, Kind::ram) << r.name;
        EXPECT_EQ(m->code, r.memory == Memory::ram) << r.name;
    }
    EXPECT_EQ(map.size(), memory_map().size() + 1);
}

TEST(DebugTarget, FlashIsErasedInWholeSectorsAndWrittenWhereErased) {
    Debugged d("wait");
    using gdb::FlashResult;
    struct Erase {
        std::uint32_t address, length;
        FlashResult result;
    };
    const Erase erases[] = {
        {0x1000, 0x3000, FlashResult::done},     // sectors 1 to 3
        {0xF000, 0x9000, FlashResult::done},     // the last 4 KiB one and the first of 32 KiB
        {0x78000, 0x8000, FlashResult::done},    // the last
        {0x800, 0x1000, FlashResult::refused},   // half-way into sector 0
        {0x1000, 0x800, FlashResult::refused},   // to half-way through sector 1
        {0xF000, 0x2000, FlashResult::refused},  // a 4 KiB sector and 4 KiB of a 32 KiB one
        {0x10000, 0x1000, FlashResult::refused}, // 4 KiB of a 32 KiB sector
        {0x2000, 0, FlashResult::refused},
        {0x78000, 0x10000, FlashResult::not_flash}, // past its end
        {sram, 0x1000, FlashResult::not_flash},
    };
    for (const Erase& k : erases) {
        EXPECT_EQ(d.target.erase_flash(k.address, k.length), k.result) << hex(k.address);
        if (k.result == FlashResult::done) {
            EXPECT_EQ(d.word(k.address), 0xFFFF'FFFFu);
            EXPECT_EQ(d.word(k.address + k.length - 4), 0xFFFF'FFFFu);
        }
    }
    EXPECT_TRUE(halcyra::test::begins(d.target.monitor("why"),
                                      "flash erase of 0x00002000 to 0x00002000: not whole "
                                      "sectors"))
        << d.target.monitor("why");
    EXPECT_TRUE(halcyra::test::says(
        d.log.str(), "halcyra-emu: flash erase of 0x00000800 to 0x00001800: not whole "
                     "sectors"))
        << d.log.str();
    // Sector 0 erased and written again as it was: the image runs as before, and a second
    // write is refused, the bytes being programmed.
    std::vector<std::uint8_t> sector(0x1000);
    ASSERT_TRUE(d.target.read_memory(0, sector));
    ASSERT_EQ(d.target.erase_flash(0, 0x1000), FlashResult::done);
    EXPECT_EQ(d.word(0), 0xFFFF'FFFFu);
    EXPECT_EQ(d.target.write_flash(0, std::span(sector).first(0x800)), FlashResult::done);
    EXPECT_EQ(d.target.write_flash(0x800, std::span(sector).subspan(0x800)), FlashResult::done);
    // Over the initial SP (0x10008000: its low byte is 0x00), one byte on from it.
    EXPECT_EQ(d.target.write_flash(0, std::span(sector).first(4)), FlashResult::refused);
    EXPECT_EQ(d.target.monitor("why"),
              "flash write at 0x00000000: the byte at 0x00000000 is not erased\n");
    // Two bytes where the first is erased (reads 0xFF) and the second is not: refused whole.
    std::size_t at = 0;
    while (at + 1 < sector.size() && !(sector[at] == 0xFF && sector[at + 1] != 0xFF)) {
        ++at;
    }
    ASSERT_LT(at + 1, sector.size());
    const std::uint8_t two[2] = {0x12, 0x34};
    EXPECT_EQ(d.target.write_flash(static_cast<std::uint32_t>(at), two), FlashResult::refused);
    char why[96];
    std::snprintf(why, sizeof why, "flash write at 0x%08zX: the byte at 0x%08zX is not erased\n",
                  at, at + 1);
    EXPECT_EQ(d.target.monitor("why"), why);
    EXPECT_EQ(d.target.write_flash(sram, std::span(sector).first(4)), FlashResult::not_flash);
    EXPECT_TRUE(d.target.flash_done());
    std::vector<std::uint8_t> now(0x1000);
    ASSERT_TRUE(d.target.read_memory(0, now));
    EXPECT_EQ(now, sector);
    Debugged plain("wait");
    ASSERT_EQ(plain.target.resume(false).why, Why::halted);
    EXPECT_EQ(d.target.resume(false).why, Why::halted);
    EXPECT_EQ(d.machine.instructions(), plain.machine.instructions());
}

// Code read protection wherever flash is written under a debugger, as for an image given with
// --gdb: the word at 0x2FC as a write through the flash packets (vFlashWrite) or a memory write
// (M, X) would leave it. CRP1 to CRP3 are refused, --allow-crp or not; NO_ISP only without it.
TEST(DebugTarget, FlashWritesThatWouldSetCodeReadProtectionAreRefused) {
    const auto bytes = [](std::uint32_t word) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    };
    const std::string swd = ", which disables the part's SWD port: no debugger could attach to "
                            "it, --allow-crp or not";
    for (const bool allow : {false, true}) {
        for (const CrpLevel& level : crp_levels) {
            for (const bool packets : {true, false}) {
                SCOPED_TRACE(std::string(level.name) + (allow ? ", allowed" : "") +
                             (packets ? ", vFlashWrite" : ", M"));
                Debugged d("wait", 1, allow);
                ASSERT_EQ(d.target.erase_flash(0, 0x1000), gdb::FlashResult::done);
                const bool refused = level.closes_swd || !allow;
                const std::vector<std::uint8_t> word = bytes(level.word);
                if (packets) {
                    EXPECT_EQ(d.target.write_flash(crp_address, word),
                              refused ? gdb::FlashResult::refused : gdb::FlashResult::done);
                } else {
                    EXPECT_EQ(d.target.write_memory(crp_address, word), !refused);
                }
                EXPECT_EQ(d.word(crp_address), refused ? 0xFFFF'FFFFu : level.word);
                if (refused) {
                    const std::string why = "flash write at 0x000002FC: " +
                                            crp_refusal_with_debugger(level.word, allow) + "\n";
                    EXPECT_EQ(d.target.monitor("why"), why);
                    EXPECT_NE(why.find(level.closes_swd ? swd : "give --allow-crp"),
                              std::string::npos);
                    EXPECT_EQ(d.log.str(), "halcyra-emu: " + why);
                }
            }
        }
    }
    // The word as the writes leave it, not each write alone: CRP1's low half, then its high.
    Debugged d("wait");
    ASSERT_EQ(d.target.erase_flash(0, 0x1000), gdb::FlashResult::done);
    const std::vector<std::uint8_t> crp1 = bytes(0x1234'5678);
    EXPECT_EQ(d.target.write_flash(crp_address, std::span(crp1).first(2)), gdb::FlashResult::done);
    EXPECT_EQ(d.target.write_flash(crp_address + 2, std::span(crp1).subspan(2)),
              gdb::FlashResult::refused);
    EXPECT_EQ(d.word(crp_address), 0xFFFF'5678u);
    // Another word there is ordinary flash.
    EXPECT_TRUE(d.target.write_memory(crp_address, bytes(0x1234'5679)));
}

// A reset into flash that sets a level the debugger may not be served with is refused the same
// way, and leaves the core where it was.
TEST(DebugTarget, AResetIntoCodeReadProtectedFlashIsRefused) {
    Image image = emu_test::load_with_checksum(emu_test::image_path("wait"));
    const std::uint32_t crp1 = crp_levels[0].word;
    image.flash.resize(std::max<std::size_t>(image.flash.size(), crp_address + 4), 0xFF);
    std::memcpy(image.flash.data() + crp_address, &crp1, 4);
    Debugged d(image, 1, true);
    ASSERT_EQ(d.target.resume(true).why, Why::step);
    const std::uint32_t pc = d.pc();
    const std::string why = crp_refusal_with_debugger(crp1, true);
    for (const char* command : {"reset", "reset halt", "reset run"}) {
        EXPECT_EQ(d.target.monitor(command), std::string(command) + " refused: " + why + "\n");
        EXPECT_EQ(d.pc(), pc) << command;
    }
    EXPECT_NE(d.log.str().find("halcyra-emu: reset halt refused: word 0x000002FC is 0x12345678, "
                               "code read protection CRP1, which disables the part's SWD port"),
              std::string::npos)
        << d.log.str();
}

TEST(DebugTarget, ReadingTheTimersCounterDoesNotMoveTime) {
    // Stopped in the poll loop, the counter is read as often as a debugger likes: neither
    // time nor the wait's reads move, and the run goes on exactly as it would have.
    Debugged plain("wait");
    ASSERT_EQ(plain.target.resume(false).why, Why::halted);
    Debugged d("wait");
    ASSERT_EQ(d.target.insert_point(gdb::Point::software, loop_load, 2), gdb::PointResult::done);
    for (int pass = 0; pass < 100; ++pass) {
        ASSERT_EQ(d.target.resume(false).why, Why::sw_breakpoint);
    }
    const Cycles at = d.machine.cycles();
    const std::uint32_t tc = d.word(timer3_tc);
    for (int read = 0; read < 1000; ++read) {
        ASSERT_EQ(d.word(timer3_tc), tc);
    }
    EXPECT_EQ(d.machine.cycles(), at);
    EXPECT_EQ(d.target.remove_point(gdb::Point::software, loop_load, 2), gdb::PointResult::done);
    ASSERT_EQ(d.target.resume(false).why, Why::halted);
    EXPECT_EQ(d.machine.instructions(), plain.machine.instructions());
    ASSERT_EQ(d.waits.ended.size(), plain.waits.ended.size());
    for (std::size_t i = 0; i < d.waits.ended.size(); ++i) {
        EXPECT_EQ(d.waits.ended[i].start, plain.waits.ended[i].start);
        EXPECT_EQ(d.waits.ended[i].ticks, plain.waits.ended[i].ticks);
    }
}

TEST(DebugTarget, BreakpointsAndWatchpointsWhereTheCoreCanHaveThem) {
    Debugged d("wait");
    using gdb::Point;
    using gdb::PointResult;
    struct Case {
        Point kind;
        std::uint32_t address, length;
        PointResult insert;
    };
    const Case cases[] = {
        {Point::software, loop_load, 2, PointResult::done},
        {Point::hardware, 0x9E, 2, PointResult::done},
        {Point::software, ahb_sram, 2, PointResult::done},     // code may run from RAM
        {Point::software, timer3_tc, 2, PointResult::refused}, // but not from peripherals
        {Point::write_watch, sram + 0x10, 4, PointResult::done},
        {Point::read_watch, ahb_sram + 4, 1, PointResult::done},
        {Point::access_watch, sram + 0x7FFC, 4, PointResult::done},
        {Point::read_watch, 0x200, 4, PointResult::done},             // flash: constants
        {Point::access_watch, timer3_tc, 4, PointResult::done},       // a peripheral register
        {Point::write_watch, 0x400F'C0C4, 4, PointResult::done},      // SC's PCONP
        {Point::write_watch, sram + 0x7FFC, 8, PointResult::refused}, // past the end of SRAM
        {Point::read_watch, 0x7FFFC, 8, PointResult::refused},        // past the end of flash
        {Point::write_watch, 0x3000'0000, 4, PointResult::refused},   // nothing there
        {Point::write_watch, sram, 0, PointResult::refused},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(d.target.insert_point(k.kind, k.address, k.length), k.insert) << hex(k.address);
    }
    for (const Case& k : cases) {
        if (k.insert == PointResult::done) {
            EXPECT_EQ(d.target.remove_point(k.kind, k.address, k.length), PointResult::done);
        }
        EXPECT_EQ(d.target.remove_point(k.kind, k.address, k.length), PointResult::refused)
            << "removed twice, or never there: " << hex(k.address);
    }
    // Inside an IT block (it.s: 0x106 to 0x10A), the core stops after the block, at no
    // breakpoint: a plain stop, so that GDB shows it rather than go on.
    Debugged it("it");
    ASSERT_EQ(it.target.insert_point(Point::software, 0x108, 2), PointResult::done);
    EXPECT_EQ(it.target.resume(false).why, Why::step);
    EXPECT_EQ(it.pc(), 0x10Cu);
    // A software and a hardware breakpoint on one instruction: each removal takes its own.
    ASSERT_EQ(d.target.insert_point(Point::software, loop_load, 2), PointResult::done);
    ASSERT_EQ(d.target.insert_point(Point::hardware, loop_load, 2), PointResult::done);
    ASSERT_EQ(d.target.remove_point(Point::software, loop_load, 2), PointResult::done);
    EXPECT_EQ(d.target.resume(false).why, Why::hw_breakpoint);
    EXPECT_EQ(d.pc(), loop_load);
    ASSERT_EQ(d.target.remove_point(Point::hardware, loop_load, 2), PointResult::done);
    EXPECT_EQ(d.target.resume(false).why, Why::halted);
}

TEST(DebugTarget, ARefusalSaysWhyOnStandardErrorAndToMonitorWhy) {
    using gdb::Point;
    struct Case {
        Point kind;
        std::uint32_t address, length;
        const char* why;
    };
    const Case cases[] = {
        {Point::software, timer3_tc, 2,
         "breakpoint at 0x40094008 refused: no code can run there (a peripheral's registers)"},
        {Point::hardware, 0x3000'0000, 2,
         "breakpoint at 0x30000000 refused: no code can run there (nothing is mapped)"},
        {Point::write_watch, sram + 0x7FFC, 8,
         "watchpoint on 0x10007FFC (8 bytes) refused: it runs past the end of SRAM into unmapped "
         "memory: one watchpoint watches one region"},
        {Point::read_watch, ahb_sram - 4, 8,
         "watchpoint on 0x2007BFFC (8 bytes) refused: it begins where nothing is mapped and runs "
         "into AHB SRAM: one watchpoint watches one region"},
        {Point::access_watch, 0x3000'0000, 4,
         "watchpoint on 0x30000000 (4 bytes) refused: nothing is mapped there: no access could "
         "ever reach it"},
        {Point::write_watch, sram, 0,
         "watchpoint on 0x10000000 (0 bytes) refused: it watches no byte"},
    };
    Debugged d("wait");
    EXPECT_EQ(d.target.monitor("why"), "nothing was refused\n");
    for (const Case& k : cases) {
        EXPECT_EQ(d.target.insert_point(k.kind, k.address, k.length), gdb::PointResult::refused);
        EXPECT_EQ(d.target.monitor("why"), std::string(k.why) + "\n");
        EXPECT_TRUE(halcyra::test::says(d.log.str(), std::string("halcyra-emu: ") + k.why + "\n"))
            << d.log.str();
    }
    // What is set changes nothing of it.
    ASSERT_EQ(d.target.insert_point(Point::write_watch, sram, 4), gdb::PointResult::done);
    EXPECT_EQ(d.target.monitor("why"), std::string(cases[5].why) + "\n");
}

TEST(DebugTarget, EachStopInTheProtocolsTerms) {
    {
        SCOPED_TRACE("breakpoint, step, watchpoint");
        Debugged d("wait");
        ASSERT_EQ(d.target.insert_point(gdb::Point::software, loop_load, 2),
                  gdb::PointResult::done);
        const gdb::StopReply hit = d.target.resume(false);
        EXPECT_EQ(hit.why, Why::sw_breakpoint);
        EXPECT_EQ(d.pc(), loop_load);
        const gdb::StopReply step = d.target.resume(true);
        EXPECT_EQ(step.why, Why::step);
        EXPECT_EQ(d.pc(), loop_load + 2);
        EXPECT_TRUE(step.report.empty());
        // wait-store.s stores each value it reads at [sp], right after the load.
        Debugged w("wait-store");
        ASSERT_EQ(w.target.insert_point(gdb::Point::software, loop_load, 2),
                  gdb::PointResult::done);
        ASSERT_EQ(w.target.resume(false).why, Why::sw_breakpoint);
        w.target.detach();
        const std::uint32_t sp = w.target.read_registers()[13];
        ASSERT_EQ(w.target.insert_point(gdb::Point::write_watch, sp, 4), gdb::PointResult::done);
        const std::uint32_t before = w.word(sp);
        const gdb::StopReply watch = w.target.resume(false);
        EXPECT_EQ(watch.why, Why::watch_write);
        EXPECT_EQ(watch.address, sp);
        // As GDB has it on ARM: stopped before the store, which the next step makes (GDB
        // takes the watchpoint out for that step, then compares the values).
        EXPECT_EQ(w.pc(), loop_load + 2) << "at the store";
        EXPECT_EQ(w.word(sp), before);
        ASSERT_EQ(w.target.remove_point(gdb::Point::write_watch, sp, 4), gdb::PointResult::done);
        EXPECT_EQ(w.target.resume(true).why, Why::step);
        EXPECT_EQ(w.word(sp), w.target.read_registers()[6]) << "r6, as it was stored";
        // With the watchpoint left in: the access is made, and the next one stops again.
        ASSERT_EQ(w.target.insert_point(gdb::Point::write_watch, sp, 4), gdb::PointResult::done);
        EXPECT_EQ(w.target.resume(false).why, Why::watch_write);
        EXPECT_EQ(w.pc(), loop_load + 2);
        const std::uint32_t tc = w.target.read_registers()[6];
        EXPECT_EQ(w.target.resume(false).why, Why::watch_write);
        EXPECT_EQ(w.word(sp), tc) << "the store made once, on the way";
        EXPECT_EQ(w.pc(), loop_load + 2) << "one pass on";
    }
    {
        SCOPED_TRACE("Ctrl-C, asked for before the run and while it runs");
        Debugged d("wait", 1e6);
        d.target.interrupt();
        const std::uint32_t at = d.pc();
        EXPECT_EQ(d.target.resume(false).why, Why::interrupted);
        EXPECT_EQ(d.pc(), at) << "nothing ran";
        // wait.s halts after its three waits: make it loop for ever instead.
        const std::uint8_t loop_for_ever[2] = {0xFE, 0xE7}; // b .
        ASSERT_TRUE(d.target.write_memory(0xAE, loop_for_ever));
        std::thread ctrl_c([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            d.target.interrupt();
        });
        EXPECT_EQ(d.target.resume(false).why, Why::interrupted);
        ctrl_c.join();
    }
    // A fault the core takes is entered (at vector 3, or 11 for the SVC, both 0 in these
    // images), where the handler's first instruction locks the core up: a stop, reported once
    // without "fault: ", as the emulator reports a lockup.
    struct Fault {
        const char* image;
        Why why;
        gdb::Signal signal;
        const char* report;
        bool lockup = false;
    };
    const std::string locked = "core locked up (its PC reads 0xFFFFFFFE from now on): a "
                               "UsageFault (CFSR.INVSTATE) in the HardFault handler (entered for ";
    const std::string udf = locked + "undefined instruction 0xDE00 at PC 0x00000100)";
    const std::string svc = locked + "the SVCall handler's vector (vector 11, 0x00000000)";
    const Fault faults[] = {
        {"udf", Why::fault, gdb::Signal::sigill, udf.c_str(), true},
        {"unmapped-read", Why::fault, gdb::Signal::sigsegv,
         "read of AHB peripherals (Ethernet, GPDMA, USB), which is not modelled (address "
         "0x50000000, 4-byte read) at PC 0x00000100"},
        {"svc", Why::fault, gdb::Signal::sigill, svc.c_str(), true},
        {"wait", Why::halted, gdb::Signal::sigsegv, "core halted with interrupts off"},
    };
    for (const Fault& k : faults) {
        SCOPED_TRACE(k.image);
        Debugged d(k.image);
        const gdb::StopReply s = d.target.resume(false);
        EXPECT_EQ(s.why, k.why);
        if (k.why == Why::fault) {
            EXPECT_EQ(s.signal, k.signal);
        }
        EXPECT_TRUE(halcyra::test::begins(s.report, k.report)) << s.report;
        EXPECT_EQ(s.report.find('\n'), std::string::npos) << "one line";
        // Once on the emulator's standard error, and from monitor fault.
        const std::string logged =
            "halcyra-emu: " + std::string(k.why == Why::fault && !k.lockup ? "fault: " : "") +
            s.report + "\n";
        EXPECT_EQ(d.target.monitor("fault"), s.report + "\n");
        // The core goes no further: the same stop again, with registers still there.
        const gdb::StopReply again = d.target.resume(true);
        EXPECT_EQ(again.why, k.why);
        EXPECT_EQ(again.report, s.report);
        EXPECT_EQ(d.log.str(), logged);
        EXPECT_NE(d.target.read_registers()[13], 0u);
    }
}

TEST(DebugTarget, AWatchpointOnAPeripheralRegisterStopsAtItsAccess) {
    // Code put into SRAM and run from there, writing PWM1's MR0 and MR1: a store the machine
    // works out beforehand (the stop comes before it, as GDB expects), and one in an IT block,
    // which it does not (conditional; the bus sees the access, and the stop comes after it).
    constexpr std::uint32_t code = sram + 0x1000, mr0 = 0x4001'8018, mr1 = 0x4001'801C;
    const std::uint8_t program[] = {
        0x01, 0x60, // str r1, [r0]
        0x80, 0x42, // cmp r0, r0
        0x08, 0xBF, // it eq
        0x41, 0x60, // streq r1, [r0, #4]
        0xFE, 0xE7, // b .
    };
    using gdb::Point;
    struct Case {
        Point kind;
        std::uint32_t watched;
        Why why;
        std::uint32_t stop_pc;  // where the core stands at the stop
        std::uint32_t mr0, mr1; // what the registers hold then
    };
    const Case cases[] = {
        {Point::write_watch, mr0, Why::watch_write, code, 0, 0}, // before the STR
        {Point::access_watch, mr0, Why::watch_access, code, 0, 0},
        {Point::write_watch, mr1, Why::watch_write, code + 8, 100, 100}, // after the IT block
        {Point::read_watch, mr1, Why::halted, 0, 100, 100},              // never read
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(hex(k.watched));
        Debugged d("wait", 0.001);
        ASSERT_TRUE(d.target.write_memory(code, program));
        ASSERT_TRUE(d.target.write_register(gdb::Reg::r0, mr0));
        ASSERT_TRUE(d.target.write_register(gdb::Reg::r1, 100));
        ASSERT_TRUE(d.target.write_register(gdb::Reg::pc, code));
        ASSERT_EQ(d.target.insert_point(k.kind, k.watched, 4), gdb::PointResult::done);
        const gdb::StopReply stop = d.target.resume(false);
        EXPECT_EQ(stop.why, k.why);
        if (k.why != Why::halted) {
            EXPECT_EQ(stop.address, k.watched);
            EXPECT_EQ(d.pc(), k.stop_pc);
        }
        EXPECT_EQ(d.word(mr0), k.mr0);
        EXPECT_EQ(d.word(mr1), k.mr1);
    }
}

TEST(DebugTarget, TheEndOfTheRunIsAStopThatRunsNothingMore) {
    Debugged d("wait", 0.0015); // in the middle of the first wait
    const gdb::StopReply end = d.target.resume(false);
    EXPECT_EQ(end.why, Why::halted);
    EXPECT_TRUE(halcyra::test::says(end.report, "virtual-time bound is reached at 0.001500000 s"))
        << end.report;
    EXPECT_TRUE(d.target.ended());
    const std::uint64_t instructions = d.machine.instructions();
    for (const bool step : {true, false}) {
        const gdb::StopReply again = d.target.resume(step);
        EXPECT_EQ(again.why, Why::halted);
        EXPECT_EQ(again.report, end.report);
    }
    EXPECT_EQ(d.machine.instructions(), instructions);
    EXPECT_TRUE(d.log.str().empty()) << "not a fault: " << d.log.str();
}

TEST(DebugTarget, DetachForgetsEveryBreakpointAndWatchpoint) {
    Debugged d("wait");
    ASSERT_EQ(d.target.insert_point(gdb::Point::software, loop_load, 2), gdb::PointResult::done);
    ASSERT_EQ(d.target.insert_point(gdb::Point::hardware, 0xA8, 2), gdb::PointResult::done);
    ASSERT_EQ(d.target.insert_point(gdb::Point::access_watch, 0x1000'7FF8, 8),
              gdb::PointResult::done);
    ASSERT_EQ(d.target.resume(false).why, Why::sw_breakpoint);
    d.target.detach();
    EXPECT_EQ(d.target.resume(false).why, Why::halted) << "stopped at a forgotten point";
    EXPECT_EQ(d.waits.ended.size(), 3u);
}

TEST(DebugTarget, MonitorCommands) {
    Debugged d("wait");
    EXPECT_EQ(d.target.monitor("time"),
              "virtual time 0.000000000 s, 0 core cycles (core clock 4 MHz), 0 instructions\n");
    EXPECT_EQ(d.target.monitor("fault"), "no fault\n");
    EXPECT_EQ(d.target.monitor("pins"), "no pin is routed to PWM1\n");
    const std::string help = d.target.monitor("help");
    for (const char* command :
         {"time", "pins", "reset", "reset halt", "reset run", "halt", "fault", "help"}) {
        EXPECT_TRUE(halcyra::test::says(help, std::string("monitor ") + command + " ")) << command;
    }
    EXPECT_EQ(d.target.monitor(" help\n"), help);
    // An unknown command gets one line, not the list.
    EXPECT_EQ(d.target.monitor("frobnicate"),
              "unknown monitor command 'frobnicate' (monitor help lists them)\n");

    ASSERT_EQ(d.target.resume(false).why, Why::halted);
    const std::string time = d.target.monitor("time");
    EXPECT_TRUE(halcyra::test::says(time, "(core clock 96 MHz)")) << time;
    // The counts grouped as in the summary.
    EXPECT_TRUE(halcyra::test::says(time, ", " + halcyra::text::grouped(d.machine.instructions()) +
                                              " instructions"))
        << time;
    EXPECT_TRUE(halcyra::test::says(time, " " + halcyra::text::grouped(d.machine.cycles()) +
                                              " core cycles"))
        << time;
    EXPECT_GT(d.machine.cycles(), 1'000u) << "a count that has its thousands grouped";
    // Reset: the reset vector, SRAM filled again, the clock back to the internal RC, the
    // fault gone, and time on from where it was.
    const double before = d.machine.seconds();
    const std::uint8_t zero[4] = {};
    ASSERT_TRUE(d.target.write_memory(sram, zero));
    const std::string reset = d.target.monitor("reset");
    EXPECT_TRUE(halcyra::test::begins(reset, "reset: at the reset vector 0x")) << reset;
    EXPECT_EQ(d.pc(), d.word(4) & ~1u);
    EXPECT_EQ(d.word(sram), 0xA5A5'A5A5u);
    EXPECT_EQ(d.target.monitor("fault"), "no fault\n");
    EXPECT_DOUBLE_EQ(d.machine.seconds(), before);
    EXPECT_TRUE(halcyra::test::says(d.target.monitor("time"), "(core clock 4 MHz)"));
    // And the image runs again from the start: three more waits, and the halt.
    EXPECT_EQ(d.target.resume(false).why, Why::halted);
    EXPECT_EQ(d.waits.ended.size(), 6u);
}

// quirk-1 latches MR0 = 0 in PWM mode at its first period boundary (about 1 ms), and touches
// no peripheral until a counter read at 2.5 ms. Stopped between the two, a reset meets the
// fault as PWM1 catches up to it: said in the reply, and the reset made all the same.
TEST(DebugTarget, MonitorResetSaysWhatPwm1MetBeforeIt) {
    Debugged d("quirk-1", 0.0015);
    ASSERT_EQ(d.target.resume(false).why, Why::halted); // the bound
    const std::string reset = d.target.monitor("reset");
    EXPECT_TRUE(halcyra::test::begins(
        reset, "before the reset: PWM1: PWM1 MR0 = 0 latched at a period boundary in "
               "PWM mode: PWM mode counts from 1"))
        << reset;
    EXPECT_TRUE(halcyra::test::says(reset, "\nreset: at the reset vector 0x")) << reset;
    EXPECT_EQ(d.target.monitor("fault"), "no fault\n");
    EXPECT_EQ(d.pc(), d.word(4) & ~1u);
}

TEST(DebugTarget, MonitorResetAndHaltAsAProbesServerHasThem) {
    // cortex-debug and OpenOCD users' words: each reset goes back to the reset vector and
    // runs from there at the next continue; halt changes nothing, the core being stopped.
    struct Case {
        const char* command;
        const char* says; // the reply's start
        bool resets;
    };
    const Case cases[] = {
        {"reset", "reset: at the reset vector 0x", true},
        {"reset halt", "reset: stopped at the reset vector 0x", true},
        {"reset run", "reset: to run at the next continue from the reset vector 0x", true},
        {"  reset \t halt\n", "reset: stopped at the reset vector 0x", true},
        {"halt", "halt: the core is stopped already, at PC 0x", false},
        {"reset now", "unknown monitor command 'reset now' (monitor help lists them)\n", false},
        {"halt reset", "unknown monitor command 'halt reset' (monitor help lists them)\n", false},
    };
    Debugged plain("wait");
    ASSERT_EQ(plain.target.resume(false).why, Why::halted);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        Debugged d("wait");
        ASSERT_EQ(d.target.insert_point(gdb::Point::software, loop_load, 2),
                  gdb::PointResult::done);
        ASSERT_EQ(d.target.resume(false).why, Why::sw_breakpoint);
        const Cycles at = d.machine.cycles();
        const std::uint64_t before = d.machine.instructions();
        const std::string reply = d.target.monitor(k.command);
        EXPECT_TRUE(halcyra::test::begins(reply, k.says)) << reply;
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << "one line: " << reply;
        EXPECT_EQ(d.machine.cycles(), at) << "time neither runs nor goes back";
        EXPECT_EQ(d.pc(), k.resets ? d.word(4) & ~1u : loop_load);
        // Going on: after a reset the whole image runs again, on top of what ran before it;
        // else the run goes on from the loop as if it had never stopped.
        ASSERT_EQ(d.target.remove_point(gdb::Point::software, loop_load, 2),
                  gdb::PointResult::done);
        EXPECT_EQ(d.target.resume(false).why, Why::halted);
        EXPECT_EQ(d.machine.instructions(), plain.machine.instructions() + (k.resets ? before : 0));
        EXPECT_EQ(d.waits.ended.size(), 3u);
    }
}

TEST(DebugTarget, MonitorResetIsMarkedInTheTrace) {
    const std::string path = emu_test::temp_dir() + "/reset.trace";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    {
        Debugged d("wait");
        TraceObserver trace(f, d.machine.clock(), PinNames{});
        d.machine.observe(&trace);
        ASSERT_EQ(d.target.resume(false).why, Why::halted);
        const double at = d.machine.seconds();
        d.target.monitor("reset");
        ASSERT_EQ(d.target.resume(false).why, Why::halted);
        d.machine.finish();
        std::fclose(f);
        const halcyra::trace::ParseResult parsed = halcyra::trace::parse_file(path);
        ASSERT_EQ(parsed.error, "");
        std::vector<halcyra::trace::Kind> kinds;
        for (const halcyra::trace::Event& e : parsed.events) {
            kinds.push_back(e.kind);
            if (e.kind == halcyra::trace::Kind::reset) {
                EXPECT_NEAR(e.time_us, at * 1e6, 0.001);
            }
        }
        using K = halcyra::trace::Kind;
        EXPECT_EQ(kinds,
                  (std::vector<K>{K::wait, K::wait, K::wait, K::reset, K::wait, K::wait, K::wait}));
    }
}

TEST(DebugTarget, MonitorPinsShowsTheLedAsItIsAtThatMoment) {
    // The image's first step: red 1 (steady high, above MR0), green and blue 0.25, written by
    // 0.66 ms and taken over at the first period boundary, 480,001 ticks (20 ms and one tick)
    // after PWM1 started. At 50 ms, 9.4 ms into a 20 ms period, red is high and the others
    // (high for their first 5 ms) low, though the model has not caught up with the boundaries
    // since (nothing in the wait touches PWM1).
    const std::string elf = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
    if (!std::filesystem::exists(elf)) {
        FAIL() << elf << " not built: make firmware first";
    }
    const Image image = load_image(elf);
    struct Case {
        double at;
        std::string pins;
    };
    const Case cases[] = {
        {0.00066,
         "p22 (P2.4, red): PWM1.5, low, duty 0.00000 (MR5 0 of 480000 ticks), 1.00000 from the "
         "next period boundary\n"
         "p23 (P2.3, blue): PWM1.4, low, duty 0.00000 (MR4 0 of 480000 ticks), 0.25000 from the "
         "next period boundary\n"
         "p24 (P2.2, green): PWM1.3, low, duty 0.00000 (MR3 0 of 480000 ticks), 0.25000 from "
         "the next period boundary\n"},
        {0.05, "p22 (P2.4, red): PWM1.5, high, duty 1.00000 (MR5 480001 of 480000 ticks)\n"
               "p23 (P2.3, blue): PWM1.4, low, duty 0.25000 (MR4 120000 of 480000 ticks)\n"
               "p24 (P2.2, green): PWM1.3, low, duty 0.25000 (MR3 120000 of 480000 ticks)\n"},
    };
    for (const Case& k : cases) {
        Machine m(image, debugging());
        std::ostringstream log;
        front::DebugTarget target(m, femtos(k.at), log);
        ASSERT_EQ(target.resume(false).why, Why::halted); // the bound
        EXPECT_EQ(target.monitor("pins"), k.pins) << k.at;
    }
}
