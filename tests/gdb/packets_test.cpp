// The server's answers to raw packets over a real socket, with the fake target behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client.h"
#include "gdb/protocol.h"
#include "gdb/session.h"
#include "output.h"
#include "scripted_link.h"

using namespace gdb_test;
using halcyra::gdb::frame;
using halcyra::gdb::to_hex;

namespace {

struct Exchange {
    std::string packet;
    std::string reply;
};

void expect_replies(Client& client, const std::vector<Exchange>& table) {
    for (const Exchange& e : table) {
        EXPECT_EQ(client.exchange(e.packet), e.reply) << "packet: " << e.packet;
    }
}

// The fake target's registers as 'g' shows them: r0 to r12 = 0x00000000, 0x11111111, ...,
// sp 0x10000400, lr 0xffffffff, pc 0x100, xpsr 0x01000000, msp 0x10000400, psp 0, primask 0,
// basepri 0xa0, faultmask 0, control 1.
const std::string all_registers = "00000000111111112222222233333333444444445555555566666666"
                                  "777777778888888899999999aaaaaaaabbbbbbbbcccccccc00040010"
                                  "ffffffff000100000000000100040010"
                                  "0000000000000000"
                                  "a00000000000000001000000";

} // namespace

TEST(GdbPackets, QueriesRegistersAndMemory) {
    Connected c;
    expect_replies(
        c.client,
        {
            {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386",
             "PacketSize=1000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+"},
            {"?", "T05thread:1;"}, // halted before the first instruction
            {"qAttached", "1"},
            {"qC", "QC1"},
            {"qfThreadInfo", "m1"},
            {"qsThreadInfo", "l"},
            {"Hg0", "OK"},
            {"Hc-1", "OK"},
            {"Hgp1.1", "OK"},
            {"Hg2", "E01"},
            {"T1", "OK"},
            {"T2", "E01"},
            {"vCont?", "vCont;c;C;s;S;t"},
            // registers
            {"g", all_registers},
            {"p0f", "00010000"},
            {"p10", "00000001"}, // xpsr
            {"p11", "00040010"}, // msp
            {"p13", "00000000"}, // primask
            {"p14", "a0000000"}, // basepri
            {"p15", "00000000"}, // faultmask
            {"p16", "01000000"}, // control, the last
            {"p17", "E01"},
            {"p", "E01"},
            {"pxyz", "E01"},
            {"P1=78563412", "OK"},
            {"p1", "78563412"},
            {"P10=00000000", "E04"}, // the target refuses to leave Thumb state
            {"p10", "00000001"},
            {"P1=1234", "E01"},
            {"P1=zzzzzzzz", "E01"},
            {"P16=00000000", "OK"},
            {"p16", "00000000"},
            {"P17=00000000", "E01"},
            {"P1", "E01"},
            {"G" + all_registers.substr(1), "E01"},
            // memory: flash 0 to 0x1fff (read-only), RAM 0x10000000 to 0x10001fff
            {"m0,8", "0004001001010000"},
            {"m1ffe,2", "feff"},
            {"m1fff,2", "E03"}, // runs off the end of flash
            {"m50000000,4", "E03"},
            {"mffffffff,2", "E03"}, // wraps past 2^32
            {"m0", "E01"},
            {"mzz,4", "E01"},
            {"m0,zz", "E01"},
            {"m,4", "E01"},
            {"m100000000,4", "E01"}, // beyond 32 bits
            {"M10000000,4:deadbeef", "OK"},
            {"m10000000,4", "deadbeef"},
            {"M10000000,4:dead", "E01"}, // fewer bytes than said
            {"M10000000,2:zzzz", "E01"},
            {"M10000000,4", "E01"},
            {"M0,4:00000000", "E03"}, // flash is not writable
            {"M10001ffe,4:00000000", "E03"},
            // binary writes: '}' escapes the next byte (XOR 0x20); a raw 0x03 is data here
            {"X10000008,0:", "OK"},
            {std::string("X10000008,4:a}]\x03") + "b", "OK"},
            {"m10000008,4", "617d0362"},
            {"X1000000c,1:}\x03", "OK"}, // '#'
            {"m1000000c,1", "23"},
            {"X10000010,1:}", "E01"},
            {"X10000010,2:a", "E01"},
            {"X0,1:a", "E03"},
        });
}

TEST(GdbPackets, WritingAllRegistersWritesOnlyThoseThatChange) {
    Connected c;
    std::string regs = c.client.exchange("g");
    ASSERT_EQ(regs, all_registers);
    regs.replace(13 * 8, 8, "f0030010"); // sp to 0x100003f0; msp still shows 0x10000400
    regs.replace(2 * 8, 8, "efbeadde");
    EXPECT_EQ(c.client.exchange("G" + regs), "OK");
    EXPECT_EQ(c.client.exchange("p2"), "efbeadde");
    EXPECT_EQ(c.client.exchange("pd"), "f0030010");
    regs.replace(16 * 8, 8, "00000000"); // xpsr without the Thumb bit: refused
    EXPECT_EQ(c.client.exchange("G" + regs), "E04");
    EXPECT_EQ(c.client.exchange("G" + regs.substr(0, 8) + "zz" + regs.substr(10)), "E01");
}

TEST(GdbPackets, BreakpointsWatchpointsAndResuming) {
    Connected c([](FakeTarget& t) { t.unsupported.insert(Point::read_watch); });
    expect_replies(c.client, {
                                 {"qSupported:swbreak+;hwbreak+", "PacketSize=1000;qXfer:features:"
                                                                  "read+;swbreak+;hwbreak+;"
                                                                  "QStartNoAckMode+"},
                                 {"Z0,100,2", "OK"},
                                 {"z0,100,2", "OK"},
                                 {"z0,100,2", "E04"}, // nothing there to remove
                                 {"Z1,200,2", "OK"},
                                 {"Z1,202,2", "OK"},
                                 {"Z1,204,2", "OK"},
                                 {"Z1,206,2", "OK"},
                                 {"Z1,208,2", "OK"},
                                 {"Z1,20a,4", "OK"},
                                 {"Z1,20c,2", "E04"}, // the seventh: no comparator left
                                 {"Z2,10000000,4", "OK"},
                                 {"Z2,10000001,4", "E04"}, // unaligned
                                 {"Z4,10000004,3", "E04"}, // no such length
                                 {"Z4,10000008,2", "OK"},
                                 {"Z3,1000000c,4", ""}, // this target has no read watchpoints
                                 {"z3,1000000c,4", ""},
                                 {"Z5,0,2", ""}, // no such kind
                                 {"Z0,zz,2", "E01"},
                                 {"Z0,100", "E01"},
                                 {"Z", "E01"},
                                 {"Z0,100,2;X1,0", "E01"},
                                 {"z2,10000000,4", "OK"},
                                 {"z4,10000008,2", "OK"},
                                 // pc 0x100: each instruction is 2 bytes
                                 {"s", "T05thread:1;"},
                                 {"p0f", "02010000"},
                                 {"vCont;s:1;c", "T05thread:1;"}, // the step applies to us
                                 {"Z0,110,2", "OK"},
                                 {"c", "T05thread:1;swbreak:;"},
                                 {"p0f", "10010000"},
                                 {"vCont;c", "T05thread:1;hwbreak:;"},
                                 {"p0f", "00020000"},
                                 {"C0b", "T05thread:1;hwbreak:;"}, // the signal is dropped
                                 {"p0f", "02020000"},
                                 {"s300", "T05thread:1;"}, // step from an address
                                 {"p0f", "02030000"},
                                 {"S05;400", "T05thread:1;"},
                                 {"p0f", "02040000"},
                                 {"vCont;S0b:p1.1", "T05thread:1;"},
                                 {"vCont;t", "T00thread:1;"},
                                 {"?", "T05thread:1;"},
                                 {"vCont;c:2", "E01"}, // no action for our thread
                                 {"vCont;x", "E01"},
                                 {"vCont;", "E01"},
                                 {"vCont;cc", "E01"},
                                 {"Szz", "E01"},
                                 {"czz", "E01"},
                             });
    EXPECT_EQ(c.target.resumes, 8);
}

TEST(GdbPackets, ThreadIdsAreHexNumbers) {
    // The one thread, 1, in any spelling the protocol allows (LLDB pads to four digits), -1
    // for all and 0 for any; with the multiprocess form, process 1 (or -1, 0) and its thread.
    // Each id in the three places a client names a thread: H, T and a vCont action.
    struct Case {
        const char* id;
        bool ours;
    };
    const Case cases[] = {
        {"1", true},          {"01", true},     {"0001", true},   {"00000000000000000001", true},
        {"-1", true},         {"0", true},      {"0000", true},   {"p1.1", true},
        {"p1.0001", true},    {"p01.-1", true}, {"p-1.-1", true}, {"p0.0", true},
        {"p1", true},         {"2", false},     {"0002", false},  {"10", false},
        {"100000001", false}, {"-2", false},    {"", false},      {"x", false},
        {"1.1", false},       {"p2.1", false},  {"p1.2", false},  {"p1.", false},
        {"p.1", false},       {"p", false},     {"-01", false},   {"100000000000000001", false},
    };
    Connected c;
    for (const Case& k : cases) {
        const std::string id = k.id;
        EXPECT_EQ(c.client.exchange("Hg" + id), k.ours ? "OK" : "E01") << id;
        EXPECT_EQ(c.client.exchange("Hc" + id), k.ours ? "OK" : "E01") << id;
        EXPECT_EQ(c.client.exchange("T" + id), k.ours ? "OK" : "E01") << id;
        // A step for our thread is carried out; an action for another is no action for us.
        EXPECT_EQ(c.client.exchange("vCont;s:" + id), k.ours ? "T05thread:1;" : "E01") << id;
    }
    // LLDB's step, and the step for our thread before a continue for the rest.
    EXPECT_EQ(c.client.exchange("vCont;s:0001;c"), "T05thread:1;");
    EXPECT_EQ(c.client.exchange("vCont;s:0002;s:0001"), "T05thread:1;");
}

TEST(GdbPackets, StopReasonsWithoutSwbreakFromTheClient) {
    // A client that does not announce swbreak+ gets plain SIGTRAP stops.
    Connected c;
    expect_replies(c.client, {
                                 {"Z0,104,2", "OK"},
                                 {"Z1,108,2", "OK"},
                                 {"c", "T05thread:1;"},
                                 {"c", "T05thread:1;"},
                             });
}

TEST(GdbPackets, WatchpointsFaultsAndHalts) {
    Connected c([](FakeTarget& t) {
        t.script = {
            {StopReply::Why::watch_read, 0x10000004, Signal::none, ""},
            {StopReply::Why::watch_access, 0x10000008, Signal::none, ""},
            {StopReply::Why::watch_write, 0x1000000c, Signal::none, ""},
            {StopReply::Why::fault, 0, Signal::sigill, "undefined instruction at 0x00000120"},
            {StopReply::Why::fault, 0x50000000, Signal::sigsegv, "read of unmapped 0x50000000"},
            {StopReply::Why::halted, 0, Signal::none, "core halted with interrupts off at 0x130"},
        };
    });
    Client& client = c.client;
    EXPECT_EQ(client.exchange("c"), "T05thread:1;rwatch:10000004;");
    EXPECT_EQ(client.exchange("c"), "T05thread:1;awatch:10000008;");
    EXPECT_EQ(client.exchange("vCont;c"), "T05thread:1;watch:1000000c;");
    // A fault's report comes as console output ('O'), then the stop with its signal.
    EXPECT_EQ(client.exchange("c"), "O" + to_hex("undefined instruction at 0x00000120\n"));
    EXPECT_EQ(client.read_packet(), "T04thread:1;");
    EXPECT_EQ(client.exchange("?"), "T04thread:1;");
    EXPECT_EQ(client.exchange("s"), "O" + to_hex("read of unmapped 0x50000000\n"));
    EXPECT_EQ(client.read_packet(), "T0bthread:1;");
    // The halt is a stop like any other: the session goes on, registers and memory stay
    // readable.
    EXPECT_EQ(client.exchange("c"), "O" + to_hex("core halted with interrupts off at 0x130\n"));
    EXPECT_EQ(client.read_packet(), "T11thread:1;");
    EXPECT_EQ(client.exchange("m0,4"), "00040010");
    EXPECT_EQ(client.exchange("D"), "OK");
    EXPECT_EQ(c.end(), SessionEnd::detached);
    EXPECT_EQ(c.server.last_report(), "core halted with interrupts off at 0x130");
}

TEST(GdbPackets, MonitorCommandsAndUnknownPackets) {
    Connected c;
    // A monitor command's text comes as console output ('O'), a line at the end, in packets
    // no longer than the client takes; then OK.
    struct Monitor {
        std::string command;
        std::vector<std::string> output;
    };
    const std::string long_text = std::string(5000, 'x') + "\n";
    const Monitor monitors[] = {
        {"help", {"time pins reset fault help\n"}},
        {"pins", {"fake: pins\n"}},
        {"", {}}, // nothing to say
        {"long", {long_text.substr(0, 2047), long_text.substr(2047, 2047), long_text.substr(4094)}},
    };
    for (const Monitor& m : monitors) {
        c.client.send_raw(frame("qRcmd," + to_hex(m.command)));
        EXPECT_EQ(c.client.read_byte(), '+');
        for (const std::string& part : m.output) {
            const std::string packet = c.client.read_packet();
            EXPECT_LE(packet.size(), halcyra::gdb::max_packet) << m.command;
            EXPECT_EQ(packet, "O" + to_hex(part)) << m.command;
            c.client.send_raw("+");
        }
        EXPECT_EQ(c.client.read_packet(), "OK") << m.command;
        c.client.send_raw("+");
    }
    expect_replies(c.client, {
                                 {"qRcmd,zz", "E01"},
                                 {"qRcmd,706", "E01"},
                                 {"vMustReplyEmpty", ""},
                                 {"qTStatus", ""},
                                 {"QNonStop:1", ""},
                                 {"!", ""},
                                 {"", ""},
                                 {"vRun;", ""},
                                 {"j", ""},
                                 {"qXfer:features:read:other.xml:0,10", "E00"},
                                 {"qXfer:features:read:target.xml:zz,10", "E00"},
                                 {"qXfer:features:read:target.xml", "E00"},
                                 {"qXfer:features:read:target.xml:100000,10", "l"},
                             });
}

TEST(GdbPackets, WithoutAMemoryMapThereIsNoneToReadAndNoFlashToProgram) {
    Connected c;
    expect_replies(c.client, {
                                 {"qSupported:swbreak+", "PacketSize=1000;qXfer:features:read+;"
                                                         "swbreak+;hwbreak+;QStartNoAckMode+"},
                                 {"qXfer:memory-map:read::0,fff", ""},
                                 {"qMemoryRegionInfo:0", ""},
                                 {"vFlashErase:0,400", ""},
                                 {"vFlashWrite:0:ab", ""},
                                 {"vFlashDone", ""},
                             });
}

TEST(GdbPackets, TheMemoryMapAndFlashProgramming) {
    Connected c([](FakeTarget& t) { t.has_memory_map = true; });
    EXPECT_EQ(c.client.exchange("qSupported:multiprocess+;swbreak+;hwbreak+"),
              "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;"
              "QStartNoAckMode+");
    // The map in pieces, regions in order of address whatever the target's order.
    std::string xml;
    for (;;) {
        char request[64];
        std::snprintf(request, sizeof request, "qXfer:memory-map:read::%zx,80", xml.size());
        const std::string reply = c.client.exchange(request);
        ASSERT_FALSE(reply.empty());
        ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
        xml += reply.substr(1);
        if (reply[0] == 'l') {
            break;
        }
    }
    EXPECT_TRUE(halcyra::test::says(xml, "<!DOCTYPE memory-map ")) << xml;
    EXPECT_TRUE(
        halcyra::test::says(xml, "<memory-map>\n"
                                 "  <memory type=\"flash\" start=\"0x0\" length=\"0x2000\">\n"
                                 "    <property name=\"blocksize\">0x400</property>\n"
                                 "  </memory>\n"
                                 "  <memory type=\"ram\" start=\"0x10000000\" length=\"0x2000\"/>\n"
                                 "</memory-map>\n"))
        << xml;
    expect_replies(
        c.client,
        {
            {"qXfer:memory-map:read:x:0,10", "E00"}, // the map has no annex
            // LLDB's questions by address: the region, or the gap around it, up to 2^32.
            {"qMemoryRegionInfo:0", "start:0;size:2000;permissions:rx;"},
            {"qMemoryRegionInfo:1fff", "start:0;size:2000;permissions:rx;"},
            {"qMemoryRegionInfo:2000", "start:2000;size:fffe000;"},
            {"qMemoryRegionInfo:10000000", "start:10000000;size:2000;permissions:rwx;"},
            {"qMemoryRegionInfo:10002000", "start:10002000;size:efffe000;"},
            {"qMemoryRegionInfo:ffffffff", "start:10002000;size:efffe000;"},
            {"qMemoryRegionInfo:zz", "E01"},
            // Erase whole blocks of flash: bytes read 0xFF after, the next block untouched.
            {"vFlashErase:0,800", "OK"},
            {"m7fe,4", "ffff0001"},
            {"vFlashErase:200,400", "E04"}, // not where a block begins
            {"vFlashErase:400,200", "E04"}, // not to where one ends
            {"vFlashErase:0,0", "E04"},
            {"vFlashErase:1c00,800", "E03"}, // past the flash's end
            {"vFlashErase:10000000,400", "E03"},
            {"vFlashErase:ffffff00,400", "E03"}, // past 2^32
            {"vFlashErase:zz,400", "E01"},
            {"vFlashErase:0", "E01"},
            // Write erased bytes, binary and escaped as X's data; a raw 0x03 is data here.
            {std::string("vFlashWrite:0:a}]\x03") + "b", "OK"},
            {"m0,6", "617d0362ffff"},
            {"vFlashWrite:4:}\x03", "OK"}, // '#'
            {"m4,1", "23"},
            {"vFlashWrite:2:x", "E04"},    // not erased
            {"vFlashWrite:7ff:xy", "E04"}, // the second byte is not
            {"vFlashWrite:10000000:ab", "E.memtype"},
            {"vFlashWrite:1fff:ab", "E.memtype"}, // runs out of the flash
            {"vFlashWrite:zz:ab", "E01"},
            {"vFlashWrite:100", "E01"},
            {"vFlashWrite:100:}", "E01"},
            {"vFlashDone", "OK"},
            {"m0,4", "617d0362"},
        });
    EXPECT_EQ(c.client.exchange("D"), "OK");
    EXPECT_EQ(c.end(), SessionEnd::detached);
    EXPECT_EQ(c.target.flash_done_calls, 1);
    EXPECT_EQ(c.target.flash()[0x800], 0x00) << "not erased";
}

// How packets are framed and acknowledged, case by case, the same whatever carries them: on
// the server over a real socket (link, framing and commands together), and on the session
// alone over a scripted link (its bytes exactly, with no socket's timing).
TEST(GdbPackets, FramingAndAcknowledgementOverTheSocketAndOverALink) {
    const std::string longest = "m" + std::string(halcyra::gdb::max_packet - 3, '0') + ",4";
    ASSERT_EQ(longest.size(), halcyra::gdb::max_packet);
    const FakeTarget fake;
    const std::vector<std::uint8_t> first_part(fake.flash().begin(),
                                               fake.flash().begin() + halcyra::gdb::max_packet / 2);
    struct Case {
        const char* what;
        std::string in, out; // what the client sends, and what comes back
    };
    const Case cases[] = {
        {"a bad checksum, or none, is refused and the packet sent again answered",
         "$qC#00$qC#zz" + frame("qC") + "+", "--+" + frame("QC1")},
        {"a reply the client refuses is sent again", frame("qfThreadInfo") + "-+",
         "+" + frame("m1") + frame("m1")},
        {"noise between packets, and a packet begun again at '$'",
         std::string("xyz\x03+$qfThr") + frame("qC") + "+", "+" + frame("QC1")},
        {"a packet of PacketSize bytes, a read spelt with leading zeros", frame(longest) + "+",
         "+" + frame("00040010")},
        {"a byte beyond PacketSize, and the next packet answered",
         frame("m0" + longest.substr(1)) + "+" + frame("qC") + "+",
         "+" + frame("E02") + "+" + frame("QC1")},
        {"far beyond it, and the next packet answered",
         frame(std::string(100000, 'q')) + "+" + frame("qC") + "+",
         "+" + frame("E02") + "+" + frame("QC1")},
        {"a read larger than a packet, answered in part", frame("m0,1000") + "+",
         "+" + frame(to_hex(first_part))},
        {"after QStartNoAckMode neither side acknowledges, and a '-' is noise",
         frame("QStartNoAckMode") + "+" + frame("qC") + "-" + frame("qfThreadInfo"),
         "+" + frame("OK") + frame("QC1") + frame("m1")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            Connected c;
            c.client.send_raw(k.in);
            EXPECT_EQ(c.client.read_raw(k.out.size()), k.out) << "over the socket";
        }
        FakeTarget target;
        ScriptedLink link(k.in, target);
        halcyra::gdb::Session session(link, target);
        EXPECT_EQ(session.run(), SessionEnd::disconnected);
        EXPECT_EQ(link.out, k.out) << "over a scripted link";
    }
}
