// The bus beyond the models' own rules: the bit-band aliases (images/bitband.s), which it
// makes into accesses of the bits they stand for, through the models as the image's own
// accesses are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/machine.h"
#include "halcyra/text.h"
#include "observers/trace.h"
#include "observers/vcd.h"
#include "support/support.h"

using namespace halcyra::emu;
using emu_test::image_path;
using emu_test::load_with_checksum;
using halcyra::text::hex;

namespace {

std::uint32_t word(const Machine& m, std::uint32_t address) {
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(m.read_memory(address, 4, b));
    return b.size() == 4 ? b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24 : 0;
}

// The trace and the VCD of p22 (P2.4, PWM1.5) of a run of the image.
struct Outputs {
    std::string trace, vcd;
};
Outputs outputs_of(const std::string& name, double seconds) {
    const std::string trace = emu_test::temp_dir() + "/" + name + ".trace";
    const std::string vcd = emu_test::temp_dir() + "/" + name + ".vcd";
    std::FILE* t = std::fopen(trace.c_str(), "w");
    std::FILE* v = std::fopen(vcd.c_str(), "w");
    {
        Machine m(load_with_checksum(image_path(name)));
        PinNames names;
        names.board_name = [](ChipPin p) { return p == ChipPin{2, 4} ? "p22" : ""; };
        names.rank = [](ChipPin p) { return static_cast<int>(p.port * 32 + p.pin); };
        TraceObserver traced(t, m.clock(), names);
        VcdObserver waved(v, m.clock(), {{{2, 4}, "p22"}});
        m.observe(&traced);
        m.observe(&waved);
        m.run(emu_test::femtos(seconds));
        m.finish();
    }
    std::fclose(t);
    std::fclose(v);
    const auto text = [](const std::string& path) {
        const std::vector<std::uint8_t> bytes = emu_test::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    };
    return {text(trace), text(vcd)};
}

} // namespace

// A word write to a bit's alias sets or clears that bit alone, a read gives it as 0 or 1: PWM1
// PCR's ENA5 and a bit of AHB SRAM. The write to PCR is the write it stands for: PWM1.5 drives
// p22 from it to the clear, and the trace and the VCD are those of plain read-modify-writes of
// PCR at the same moments.
TEST(Bus, BitBandAliasesSetClearAndReadBackSingleBits) {
    Machine m(load_with_checksum(image_path("bitband-1-alias1")));
    ASSERT_EQ(m.run(emu_test::femtos(1)), Stop::halted) << m.fault()->report();
    const auto r = m.registers();
    EXPECT_EQ(r[4], 1u) << "ENA5 read back through its alias";
    EXPECT_EQ(hex(r[5]), hex(0x3800)) << "PCR with ENA5 set, the other bits as they were";
    EXPECT_EQ(r[6], 0u) << "ENA5 read back cleared";
    EXPECT_EQ(hex(word(m, 0x4001'804C)), hex(0x1800));
    EXPECT_EQ(hex(r[7]), hex(0x20)) << "AHB SRAM: bit 5 of its first byte";
    EXPECT_EQ(r[8], 1u);
    EXPECT_EQ(r[9], 0u);
    // A debugger reads an alias as the bit too, in its lowest byte.
    EXPECT_EQ(word(m, 0x4230'09B4), 0u);
    EXPECT_EQ(word(m, 0x4230'09B0), 1u) << "ENA4, still set";

    const Outputs alias = outputs_of("bitband-1-alias1", 0.02);
    const Outputs plain = outputs_of("bitband-1-alias0", 0.02);
    EXPECT_NE(alias.trace.find("p22"), std::string::npos) << alias.trace;
    EXPECT_GT(std::count(alias.vcd.begin(), alias.vcd.end(), '\n'), 100) << "10 ms of edges";
    EXPECT_EQ(alias.trace, plain.trace);
    EXPECT_EQ(alias.vcd, plain.vcd);
}

// Both halves of an alias write go through the bus: each is an access that breaks a PLL0 feed
// (and ends a busy-wait); a watchpoint on the register sees the write, before the store.
TEST(Bus, BothHalvesOfAnAliasWriteAreAccessesOfTheBus) {
    {
        Machine m(load_with_checksum(image_path("bitband-2-alias1")));
        ASSERT_EQ(m.run(emu_test::femtos(1)), Stop::halted) << m.fault()->report();
        EXPECT_EQ(m.registers()[4] & SysCtl::pll0stat_enabled, 0u) << "the feed was broken";
        EXPECT_NE(m.registers()[5] & SysCtl::pll0stat_enabled, 0u) << "the feed after it took";
    }
    for (const bool alias : {true, false}) {
        SCOPED_TRACE(alias);
        const emu_test::Outcome r =
            emu_test::run_image(alias ? "bitband-5-alias1" : "bitband-5-alias0");
        EXPECT_EQ(r.stop, Stop::halted);
        EXPECT_EQ(r.log.waits.size(), alias ? 2u : 1u) << "an alias read ends the wait";
    }
    MachineOptions debugged;
    debugged.debug = true;
    Machine m(load_with_checksum(image_path("bitband-1-alias1")), debugged);
    ASSERT_EQ(m.add_watchpoint(0x4001'804C, 4, Watch::write), "");
    for (const char* write : {"0x3800, as PWM1 is set up", "0x1800", "through the alias"}) {
        EXPECT_EQ(m.run(emu_test::femtos(1)), Stop::watchpoint) << write;
    }
    ASSERT_TRUE(m.watch_hit());
    EXPECT_EQ(hex(m.watch_hit()->address), hex(0x4001'804C));
    EXPECT_EQ(m.registers()[1], 1u) << "stopped before the alias store of 1";
    EXPECT_EQ(hex(word(m, 0x4001'804C)), hex(0x1800)) << "not made yet";
}

// What the part would not take, through an alias as without one: a halfword write to a
// word-wide register (refused before its read), and a bit where nothing is mapped, each report
// naming both addresses.
TEST(Bus, AnAliasFaultsAsTheAddressItStandsForWouldNamingBoth) {
    struct Case {
        const char* image;
        const char* report;
    };
    const Case cases[] = {
        {"bitband-3-alias1",
         "PWM1: 2-byte write to a word-wide register: not modelled (address 0x4001804C through "
         "its bit-band alias 0x423009B4, 2-byte write) at PC 0x00000024"},
        {"bitband-4-alias1",
         "read of GPIO, which is not modelled (address 0x2009C000 through its bit-band alias "
         "0x23380000, 4-byte read) at PC 0x00000022"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        Machine m(load_with_checksum(image_path(k.image)));
        ASSERT_EQ(m.run(emu_test::femtos(1)), Stop::fault);
        EXPECT_EQ(m.fault()->report(), k.report);
        EXPECT_EQ(m.fault()->pc, m.registers()[15]);
    }
    Machine m(load_with_checksum(image_path("bitband-3-alias1")));
    m.run(emu_test::femtos(1));
    EXPECT_EQ(hex(word(m, 0x4001'804C)), hex(0)) << "PCR as it was";
    EXPECT_FALSE(m.accessed(region("PWM1"))) << "not even its read made";
}
