// Exceptions taken into the image's own handlers (images/exceptions.s, one case each): what
// each handler saw as it was entered (IPSR, EXC_RETURN, the stack, the fault status registers
// and the stacked frame), what the thread code saw again after a return, and how the run
// ended.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/machine.h"
#include "halcyra/text.h"
#include "support/support.h"

namespace {

using namespace halcyra::emu;
using halcyra::text::hex;

constexpr std::uint32_t record_at = 0x1000'4000, after_at = 0x1000'4100;
constexpr std::uint32_t marker = 0x600D'F00D;
constexpr std::uint32_t stack = 0x1000'8000;
// The thread code's registers as it faults: r0 to r3, r12, and the flags of cmp r0, r1 (N).
constexpr std::array<std::uint32_t, 5> thread_regs = {0x1111'1111, 0x2222'2222, 0x3333'3333,
                                                      0x4444'4444, 0x5555'5555};
constexpr std::uint32_t flags = 0x8000'0000, thumb = 1u << 24;

std::vector<std::uint32_t> words(const Machine& m, std::uint32_t at, unsigned n) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(m.read_memory(at, 4 * n, bytes));
    std::vector<std::uint32_t> out(n);
    for (unsigned i = 0; i < n && 4 * i + 3 < bytes.size(); ++i) {
        out[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                 std::uint32_t{bytes[4 * i + 3]} << 24;
    }
    return out;
}

struct Case {
    int n;
    const char* what;
    Stop stop;
    unsigned entries; // how many times a handler recorded
    // As the last handler to record saw it.
    unsigned ipsr = 0;
    std::uint32_t exc_return = 0;
    std::uint32_t cfsr = 0, hfsr = 0, bfar = 0, mmfar = 0, dfsr = 0;
    std::uint32_t frame = stack - 32; // where the frame lies (MSP or PSP)
    std::uint32_t return_address = 0x200;
    std::uint32_t xpsr = flags | thumb; // stacked
    bool returns = false;               // the thread code ran on after a return, and recorded
    std::uint32_t sp_after = stack;
    std::uint32_t cfsr_after = 0; // CFSR as the thread code read it after the return
    std::uint32_t apsr_after = flags;
};

constexpr std::uint32_t undefinstr = 1u << 16, invstate = 1u << 17, unaligned = 1u << 24;
constexpr std::uint32_t forced = 1u << 30, debugevt = 1u << 31;
constexpr std::uint32_t iaccviol = 1u << 0, ibuserr = 1u << 8, preciserr = 1u << 9,
                        impreciserr = 1u << 10, stkerr = 1u << 12, bfarvalid = 1u << 15;
constexpr std::uint32_t msp_thread = 0xFFFF'FFF9, psp_thread = 0xFFFF'FFFD, handler = 0xFFFF'FFF1;

// NE passes in `it ne` (firstcond 0001, one instruction: mask 1000), so the stacked xPSR keeps
// ITSTATE 0x18: IT[7:2] in bits 15:10.
constexpr std::uint32_t it_ne = 0x18 >> 2 << 10;

const Case cases[] = {
    {1, "UDF, UsageFault disabled: HardFault, FORCED", Stop::halted, 1, 3, msp_thread, undefinstr,
     forced, 0, 0, 0, stack - 32, 0x200, flags | thumb, true, stack, undefinstr},
    {2, "UDF, UsageFault enabled", Stop::halted, 1, 6, msp_thread, undefinstr, 0, 0, 0, 0,
     stack - 32, 0x200, flags | thumb, true, stack, undefinstr},
    {3, "a read of reserved memory: a precise BusFault, BFAR", Stop::halted, 1, 5, msp_thread,
     preciserr | bfarvalid, 0, 0x3000'0000, 0, 0, stack - 32, 0x204, flags | thumb, true, stack,
     preciserr | bfarvalid},
    // movs r6, #6 after the store clears N before the block ends
    {4, "a store to reserved memory: an imprecise BusFault after the store's block", Stop::halted,
     1, 5, msp_thread, impreciserr, 0, 0, 0, 0, stack - 32, 0x280, thumb, true, stack, impreciserr,
     0},
    {5, "SVC: SVCall, returning past it", Stop::halted, 1, 11, msp_thread, 0, 0, 0, 0, 0,
     stack - 32, 0x202, flags | thumb, true, stack, 0},
    {6, "SP 4 mod 8, STKALIGN set: the frame 8-aligned, xPSR bit 9", Stop::halted, 1, 3, msp_thread,
     undefinstr, forced, 0, 0, 0, stack - 4 - 36, 0x200, flags | thumb | 1u << 9, true, stack - 4,
     undefinstr},
    {7, "SP 4 mod 8, STKALIGN clear: no padding", Stop::halted, 1, 3, msp_thread, undefinstr,
     forced, 0, 0, 0, stack - 4 - 32, 0x200, flags | thumb, true, stack - 4, undefinstr},
    {8, "UDF on PSP: the frame on PSP", Stop::halted, 1, 3, psp_thread, undefinstr, forced, 0, 0, 0,
     0x1000'6000 - 32, 0x200, flags | thumb, true, 0x1000'6000, undefinstr},
    // the HardFault handler records last, entered from the UsageFault handler's UDF
    {9, "UDF in the UsageFault handler: HardFault nested in it", Stop::halted, 2, 3, handler,
     undefinstr, forced, 0, 0, 0, stack - 64, 0, 0, true, stack, undefinstr},
    {10, "UDF in the HardFault handler: lockup", Stop::lockup, 1, 3, msp_thread, undefinstr,
     forced},
    // the SP the handler was entered with: the frame went nowhere
    {11, "SP below SRAM, BusFault enabled: STKERR", Stop::halted, 1, 5, msp_thread,
     impreciserr | stkerr, 0, 0, 0, 0, 0x1000'0008 - 16 - 32},
    {12, "the same with BusFault disabled and a handler that pushes first: lockup", Stop::lockup,
     0},
    {13, "BKPT: HardFault, DEBUGEVT, DFSR.BKPT", Stop::halted, 1, 3, msp_thread, 0, debugevt, 0, 0,
     2, stack - 32, 0x200, flags | thumb, true, stack, 0},
    {14, "UDF with FAULTMASK set: lockup", Stop::lockup, 0},
    {15, "UDF with PRIMASK set, UsageFault enabled: escalated", Stop::halted, 1, 3, msp_thread,
     undefinstr, forced, 0, 0, 0, stack - 32, 0x200, flags | thumb, true, stack, undefinstr},
    {16, "a branch without the Thumb bit: INVSTATE, the stacked T bit clear", Stop::halted, 1, 3,
     msp_thread, invstate, forced, 0, 0, 0, stack - 32, 0x1000'1000, flags},
    {17, "an exception return with an undefined EXC_RETURN: not modelled", Stop::fault, 1, 11,
     msp_thread, 0, 0, 0, 0, 0, stack - 32, 0x202},
    {18, "a jump into peripheral space: MemManage, IACCVIOL", Stop::halted, 1, 4, msp_thread,
     iaccviol, 0, 0, 0, 0, stack - 32, 0x4000'0000, flags | thumb},
    {19, "a jump to reserved memory: BusFault IBUSERR, escalated", Stop::halted, 1, 3, msp_thread,
     ibuserr, forced, 0, 0, 0, stack - 32, 0x3000'0000, flags | thumb},
    {20, "an unaligned LDRD in an IT block: the stacked xPSR keeps the IT state", Stop::halted, 1,
     6, msp_thread, unaligned, 0, 0, 0, 0, stack - 32, 0x202, flags | thumb | it_ne},
    {21, "the handler clears CFSR, write-1-to-clear", Stop::halted, 1, 6, msp_thread, undefinstr, 0,
     0, 0, 0, stack - 32, 0x200, flags | thumb, true, stack, 0},
    // the UsageFault handler's first instruction, at 0x600: INVSTATE at its priority
    {22, "a handler's vector without the Thumb bit: INVSTATE there, escalated", Stop::halted, 1, 3,
     handler, undefinstr | invstate, forced, 0, 0, 0, stack - 64, 0x600, thumb & 0},
};

TEST(Exceptions, EachCaseIsTakenAsTheArchitectureSays) {
    for (const Case& k : cases) {
        SCOPED_TRACE("exception-" + std::to_string(k.n) + ": " + k.what);
        const emu_test::Outcome o = emu_test::run_image("exception-" + std::to_string(k.n), 0.01);
        ASSERT_EQ(o.stop, k.stop) << (o.fault ? o.fault->report() : "");
        Machine m(
            emu_test::load_with_checksum(emu_test::image_path("exception-" + std::to_string(k.n))));
        ASSERT_EQ(m.run(emu_test::femtos(0.01)), k.stop);
        const std::vector<std::uint32_t> r = words(m, record_at, 20);
        // SRAM holds 0xA5 in every byte at reset; each handler adds one.
        EXPECT_EQ(r[0] - 0xA5A5'A5A5u, k.entries) << "handlers that recorded";
        if (k.entries == 0) {
            continue;
        }
        EXPECT_EQ(r[1], k.ipsr) << "IPSR";
        EXPECT_EQ(hex(r[2]), hex(k.exc_return)) << "LR: EXC_RETURN";
        EXPECT_EQ(hex(r[5]), hex(k.cfsr)) << "CFSR";
        EXPECT_EQ(hex(r[6]), hex(k.hfsr)) << "HFSR";
        if ((k.cfsr & bfarvalid) != 0) {
            EXPECT_EQ(hex(r[7]), hex(k.bfar)) << "BFAR";
        }
        EXPECT_EQ(hex(r[9]), hex(k.dfsr)) << "DFSR";
        const bool below = k.frame < 0x1000'0000;
        if (below) {
            // The handler set SP back and recorded the SP it was entered with at +12.
            EXPECT_EQ(hex(r[3]), hex(k.frame)) << "the SP the handler was entered with";
            continue;
        }
        EXPECT_EQ(hex(r[11]), hex(k.frame)) << "the frame's address";
        if (k.exc_return != handler) {
            // The frame of the thread code: r0 to r3, r12, then the return address and xPSR.
            for (std::size_t i = 0; i < thread_regs.size(); ++i) {
                EXPECT_EQ(hex(r[12 + i]), hex(thread_regs[i])) << "stacked word " << i;
            }
            EXPECT_EQ(hex(r[18]), hex(k.return_address)) << "the stacked return address";
            EXPECT_EQ(hex(r[19]), hex(k.xpsr)) << "the stacked xPSR";
        } else if (k.return_address != 0) {
            EXPECT_EQ(hex(r[18]), hex(k.return_address)) << "the stacked return address";
        }
        if (!k.returns) {
            continue;
        }
        // Back in the thread code, every register as it was, SP past the frame.
        const std::vector<std::uint32_t> a = words(m, after_at, 11);
        EXPECT_EQ(hex(a[9]), hex(marker)) << "the thread code ran on";
        for (std::size_t i = 0; i < thread_regs.size(); ++i) {
            EXPECT_EQ(hex(a[i]), hex(thread_regs[i])) << "r" << i << " after the return";
        }
        EXPECT_EQ(hex(a[5] & 0xF800'0000), hex(k.apsr_after)) << "APSR after the return";
        EXPECT_EQ(hex(a[6]), hex(k.sp_after)) << "SP after the return";
        EXPECT_EQ(hex(a[10]), hex(k.cfsr_after)) << "CFSR after the return";
        if (k.exc_return == psp_thread) {
            EXPECT_EQ(a[8], 2u) << "CONTROL.SPSEL still set";
        }
    }
}

// The summary's events: each exception entered, with its handler and cause, and each return.
TEST(Exceptions, ObserversSeeEachEntryAndReturn) {
    struct Expect {
        int n;
        std::vector<unsigned> entered; // handler numbers, in order
        unsigned returns;
        const char* cause; // of the first entry
    };
    const Expect expects[] = {
        {1, {3}, 1, "a UsageFault (CFSR.UNDEFINSTR), escalated (HFSR.FORCED)"},
        {4, {5}, 1, "a BusFault (CFSR.IMPRECISERR)"},
        {5, {11}, 1, "an SVC (SVCall)"},
        {9, {6, 3}, 2, "a UsageFault (CFSR.UNDEFINSTR)"},
        {13, {3}, 1, "a BKPT (a debug event, HFSR.DEBUGEVT)"},
        {11, {5}, 0, "a BusFault (CFSR.IMPRECISERR)"},
        {22, {6, 3}, 0, "a UsageFault (CFSR.UNDEFINSTR)"},
    };
    for (const Expect& k : expects) {
        SCOPED_TRACE("exception-" + std::to_string(k.n));
        const emu_test::Outcome o = emu_test::run_image("exception-" + std::to_string(k.n), 0.01);
        std::vector<unsigned> entered;
        for (const ExceptionEntry& e : o.log.entries) {
            entered.push_back(e.number);
        }
        EXPECT_EQ(entered, k.entered);
        EXPECT_EQ(o.log.returns.size(), k.returns);
        ASSERT_FALSE(o.log.entries.empty());
        EXPECT_EQ(o.log.entries[0].cause, k.cause);
    }
    // The frame of case 11 went nowhere: all eight words, said in the entry.
    const emu_test::Outcome overflow = emu_test::run_image("exception-11", 0.01);
    ASSERT_EQ(overflow.log.entries.size(), 1u);
    EXPECT_EQ(overflow.log.entries[0].stacking_failed, 8u);
}

} // namespace
