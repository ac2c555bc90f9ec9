// The program: bad input files, each with its own error and exit status, and the statuses of
// runs that end on a fault, a halt or their limit; --gdb's refusals; images that set code read
// protection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "front/exit.h"
#include "output.h"
#include "run.h"
#include "support/fixtures.h"
#include "support/support.h"

using halcyra::emu::Exit;
using namespace emu_test;

namespace {
int status(Exit e) {
    return static_cast<int>(e);
}

// A valid image of the wait test as a raw binary.
std::vector<std::uint8_t> wait_bin() {
    halcyra::emu::Image image = load_with_checksum(image_path("wait"));
    return image.flash;
}

// Bytes as Intel HEX, 16 to a data record.
std::string as_hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<std::uint8_t> data(
            from, from + std::min<std::ptrdiff_t>(16, bytes.end() - from));
        text += hex_record(0, static_cast<std::uint16_t>(at), data) + "\n";
    }
    return text + hex_record(1, 0, {}) + "\n";
}

// The udf image's report: what, where and the PC, then what the part would do next (its
// vector table has no HardFault handler).
// The UDF is taken (escalated to HardFault); vector 3 is 0, so the handler's first instruction
// faults at HardFault's priority: a lockup, reported once.
const std::string udf_report =
    "halcyra-emu: core locked up (its PC reads 0xFFFFFFFE from now on): a UsageFault "
    "(CFSR.INVSTATE) in the HardFault handler (entered for undefined instruction 0xDE00 at PC "
    "0x00000100), where no fault can be taken: the HardFault handler's vector (vector 3, "
    "0x00000000) without the Thumb bit (bit 0 clear) at PC 0x00000000\n";
} // namespace

TEST(Cli, BadImagesGetAClearErrorAndTheirOwnStatus) {
    const std::string dir = temp_dir();
    const std::vector<std::uint8_t> elf = read_file(image_path("wait"));
    ASSERT_GT(elf.size(), 200u);

    write_file(dir + "/empty.bin", {});
    write_file(dir + "/truncated.elf", std::vector<std::uint8_t>(elf.begin(), elf.begin() + 60));
    std::vector<std::uint8_t> no_segments(elf.begin(), elf.begin() + 52); // header only
    write_file(dir + "/header-only.elf", no_segments);
    std::vector<std::uint8_t> i386 = elf;
    i386[18] = 3; // e_machine EM_386
    i386[19] = 0;
    write_file(dir + "/i386.elf", i386);
    write_file(dir + "/big.bin", std::vector<std::uint8_t>(512 * 1024 + 4, 0));
    std::vector<std::uint8_t> bad = wait_bin();
    bad[28] ^= 1;
    write_file(dir + "/bad-checksum.bin", bad);
    write_file(dir + "/short.bin", std::vector<std::uint8_t>(16, 0));
    std::string hex = as_hex(wait_bin());
    char& sum = hex[hex.find('\n', hex.find('\n') + 1) - 1]; // line 2's checksum, last digit
    sum = sum == '0' ? '1' : '0';
    write_file(dir + "/bad-record.hex", to_bytes(hex));
    ElfFile sram;
    sram.segments.push_back({1, 0x200, 0x1000'0000, 0x1000'0000, 4, 4});
    write_file(dir + "/sram.elf", sram.bytes());
    ElfFile overlapping;
    overlapping.segments.push_back({1, 0x200, 0x20, 0x20, 64, 64});
    write_file(dir + "/overlapping.elf", overlapping.bytes());

    struct Case {
        std::string file;
        Exit status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {dir + "/missing.elf", Exit::missing, "cannot open"},
        {dir + "/empty.bin", Exit::empty, "empty file"},
        {dir + "/truncated.elf", Exit::truncated, "truncated"},
        {dir + "/header-only.elf", Exit::truncated, "truncated"},
        {PROGRAM_SELF, Exit::not_arm, "not a 32-bit little-endian ELF"}, // x86-64
        {dir + "/i386.elf", Exit::not_arm, "not ARM"},
        {dir + "/big.bin", Exit::oversized, "do not fit the 512 KiB flash"},
        {dir + "/short.bin", Exit::truncated, "less than the 8-word vector table"},
        {dir + "/bad-checksum.bin", Exit::bad_checksum, "ISP bootloader"},
        {dir + "/bad-record.hex", Exit::truncated, "bad-record.hex: line 2: checksum"},
        {dir + "/sram.elf", Exit::oversized, "at load address 0x10000000) is not in flash"},
        {dir + "/overlapping.elf", Exit::truncated, "overlaps segment 0"},
        {dir, Exit::missing, "is a folder, not an image file"},
    };
    for (const Case& k : cases) {
        const Result r = run_emu({"--quiet", k.file});
        EXPECT_EQ(r.status, status(k.status)) << k.file << ": " << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, k.text)) << k.file << ": " << r.err;
        EXPECT_EQ(r.out, "") << k.file;
    }
}

TEST(Cli, RunOutcomes) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    {
        // the image halts after its waits: a halt is reported and is not a clean end
        const Result r = run_emu({dir + "/wait.bin"});
        EXPECT_EQ(r.status, status(Exit::halted)) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, "core halted with interrupts off")) << r.err;
        EXPECT_TRUE(halcyra::test::says(r.out, "waits: 3")) << r.out;
        EXPECT_TRUE(halcyra::test::says(r.out, "core clock: 96 MHz")) << r.out;
    }
    {
        // the same image as Intel HEX, under a name that does not say so
        write_file(dir + "/wait.img", to_bytes(as_hex(wait_bin())));
        const Result hex = run_emu({dir + "/wait.img"});
        const Result bin = run_emu({dir + "/wait.bin"});
        EXPECT_EQ(hex.status, status(Exit::halted)) << hex.err;
        EXPECT_EQ(hex.out, bin.out);
    }
    {
        const Result r = run_emu({"--quiet", "--duration", "0.001", dir + "/wait.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    {
        halcyra::emu::Image udf = load_with_checksum(image_path("udf"));
        write_file(dir + "/udf.bin", udf.flash);
        const Result r = run_emu({"--quiet", dir + "/udf.bin"});
        EXPECT_EQ(r.status, status(Exit::lockup));
        // one report: the lockup, what the handler was entered for, and where
        EXPECT_EQ(r.err, udf_report);
    }
    {
        const Result r = run_emu({"--cycles", "x", dir + "/wait.bin"});
        EXPECT_EQ(r.status, status(Exit::usage));
        EXPECT_EQ(run_emu({}).status, status(Exit::usage));
        EXPECT_EQ(run_emu({"--help"}).status, 0);
        const Result v = run_emu({"--version"});
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(halcyra::test::says(v.out, "halcyra-emu"));
    }
}

// A picture of a run that ended on a fault or the halt before a whole cycle: the run's own
// report and status, once, as without --svg; that there is no cycle to draw follows from it.
TEST(Cli, APictureOfARunThatStopsShortGivesItsReportAndStatus) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    write_file(dir + "/udf.bin", load_with_checksum(image_path("udf")).flash);
    struct Case {
        std::string image;
        Exit status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {dir + "/udf.bin", Exit::lockup, udf_report},
        {dir + "/wait.bin", Exit::halted,
         "halcyra-emu: core halted with interrupts off (WFI with PRIMASK set) at PC "
         "0x000000B0\n"},
    };
    for (const Case& k : cases) {
        const std::string svg = dir + "/stopped.svg";
        const Result drawn = run_emu({"--quiet", "--svg", svg, k.image});
        const Result plain = run_emu({"--quiet", k.image});
        EXPECT_EQ(drawn.status, status(k.status)) << k.image << ": " << drawn.err;
        EXPECT_EQ(drawn.err, k.err);
        EXPECT_EQ(drawn.err, plain.err) << "as without --svg";
        EXPECT_NE(access(svg.c_str(), F_OK), 0) << "no picture of no cycle";
    }
}

// The bench's runs must end: a speed run of no cycles would not.
TEST(Cli, TheBenchRefusesRunsThatWouldNotEnd) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--speed-cycles", "0"},
         "halcyra-emu-bench: --speed-cycles must be a whole number of 1 or more, not 0\n"},
        {{"--speed-cycles", "-5"},
         "halcyra-emu-bench: --speed-cycles must be a whole number of 1 or more, not -5\n"},
        {{"--soak-cycles", "-1"},
         "halcyra-emu-bench: --soak-cycles must be a whole number of 0 (none) or more, not -1\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> argv = {HALCYRA_EMU_BENCH};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        const halcyra::test::Run r = halcyra::test::run(argv);
        EXPECT_EQ(r.exit_code, status(Exit::usage)) << k.args[1];
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "") << "refused before anything runs";
    }
}

// A trace or VCD the disk did not take in full fails the run, named, with its own status.
TEST(Cli, OutputsTheDiskDidNotTakeFailTheRun) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    for (const char* option : {"--trace", "--vcd"}) {
        const Result r = run_emu({option, "/dev/full", "--duration", "0.001", dir + "/wait.bin"});
        EXPECT_EQ(r.status, status(Exit::io)) << option;
        EXPECT_TRUE(halcyra::test::says(r.err, "halcyra-emu: cannot write /dev/full: "))
            << option << ": " << r.err;
        EXPECT_TRUE(halcyra::test::says(r.out, "halcyra-emu summary")) << "the run reports";
    }
}

// The summary names what the part would not be relied on to do, and --check fails on it; the
// options that bound a run refuse what is no bound.
TEST(Cli, SummaryAndCheckOnWhatThePartMayNotDo) {
    const std::string dir = temp_dir();
    const auto bin = [&](const std::string& name) {
        const std::string path = dir + "/" + name + ".bin";
        write_file(path, load_with_checksum(image_path(name)).flash);
        return path;
    };
    struct Case {
        std::string image;
        std::vector<std::string> options;
        int status;
        const char* text; // in the summary or the errors
    };
    const std::vector<Case> cases = {
        {bin("quirk-11"),
         {"--duration", "0.01"},
         0,
         "warning: core clock 120 MHz, above the 100 MHz"},
        {bin("quirk-11"), {"--duration", "0.01", "--check"}, 1, "above the 100 MHz"},
        {bin("quirk-12"),
         {"--duration", "0.01", "--check"},
         1,
         "PCLKSEL1 changed from 0x00000000 to 0x00004000 while PLL0 is connected"},
        {bin("quirk-10"),
         {},
         status(Exit::halted),
         "UART0: no valid baud rate (divisor 1, fractional divider 0x01)"},
        {bin("quirk-9"), {}, status(Exit::fault), "PLL0 not connected"},
        // the last cycle of the 32.768 kHz clock at or before the bound
        {bin("quirk-2"), {"--duration", "1", "--vcd", dir + "/jump.vcd"}, 0, "run: 0.999976732 s"},
        // the period as PWM1 counts it: MR0 ticks in PWM mode, one for MR0 = 1
        {bin("quirk-2-one-tick"),
         {"--duration", "0.001"},
         0,
         "  PWM1: a period of 0.122 ms (1 count of 8.192 kHz), running in PWM mode\n"},
        {bin("quirk-2"),
         {"--duration", "0.001"},
         0,
         "  PWM1: a period of 12.085 ms (99 counts of 8.192 kHz), running in PWM mode\n"},
        // MR0 = 0 latched in PWM mode, found at the counter read that begins a wait
        {bin("quirk-1"),
         {"--duration", "1", "--trace", dir + "/latch.trace", "--vcd", dir + "/latch.vcd"},
         status(Exit::fault),
         "fault: TIMER0: PWM1 MR0 = 0 latched at a period boundary in PWM mode: PWM mode counts "
         "from 1"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.options;
        args.push_back(k.image);
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, k.status) << k.image << ": " << r.err;
        EXPECT_TRUE(halcyra::test::says((r.out + r.err), k.text)) << r.out << r.err;
        EXPECT_FALSE(halcyra::test::says((r.out + r.err), "nan")) << r.out;
    }
    // The fault leaves the trace and the waveform complete up to it: the outputs opened with
    // their period of 999 ticks of 1 MHz and their duties, p22 high for the first 250 ticks,
    // nothing set at the boundary that latched MR0 = 0, and the VCD running on to the read.
    const std::vector<std::uint8_t> trace = read_file(dir + "/latch.trace");
    const std::vector<std::uint8_t> vcd = read_file(dir + "/latch.vcd");
    const std::string trace_text(trace.begin(), trace.end()), vcd_text(vcd.begin(), vcd.end());
    EXPECT_TRUE(halcyra::test::says(trace_text, " open p22 999 0\n")) << trace_text;
    EXPECT_TRUE(halcyra::test::says(trace_text, " duty p22 250 0.25025025\n")) << trace_text;
    const std::string tail = "#6250000\n1!\n0\"\n0#\n#256000000\n0!\n#2507000000\n";
    EXPECT_EQ(vcd_text.substr(vcd_text.size() - std::min(vcd_text.size(), tail.size())), tail);
}

TEST(Cli, BoundsThatDoNotBoundAreUsageErrors) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    const std::string image = dir + "/wait.bin";
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{"--duration", "nan"}, "--duration must be more than 0 and at most 315360000 s"},
        {{"--duration", "inf"}, "--duration must be"},
        {{"--duration", "1e30"}, "--duration must be"},
        {{"--duration", "0"}, "--duration must be"},
        {{"--duration", "-1"}, "--duration must be"},
        {{"--duration", "1e7", "--vcd", dir + "/x.vcd"},
         "the longest a VCD's 1 ps stamps can hold"},
        {{"--max-duration", "nan"}, "--max-duration must be"},
        {{"--cycles", "0"}, "--cycles must be a whole number of 1 or more"},
        {{"--max-steps", "-3"}, "--max-steps must be a whole number of 1 or more"},
        {{"--speed", "nan"}, "--speed must be 0 (unpaced) or a finite factor"},
        {{"--speed", "1e-12"}, "--speed must be 0 (unpaced) or a finite factor from 0.001"},
        {{"--duration", "1e-16"}, "--duration 1e-16: more digits than femtoseconds hold"},
        {{"--duration", "0x1p-3"}, "--duration takes decimal seconds"},
        // two bounds, of which only one could end the run
        {{"--duration", "10", "--cycles", "1"},
         "--duration and --cycles each bound the run: give one of them"},
        {{"--cycles", "2", "--duration", "1"}, "--duration and --cycles each bound the run"},
        {{"--duration", "1", "--max-steps", "5"}, "--duration and --max-steps each bound the run"},
        {{"--forever", "--duration", "1"}, "--duration and --forever each bound the run"},
        // --max-duration bounds only a run of cycles or steps
        {{"--duration", "1", "--max-duration", "10"},
         "--duration and --max-duration each bound the run: give one of them"},
        {{"--max-duration", "10", "--forever"},
         "--forever and --max-duration each bound the run: give one of them"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(image);
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, status(Exit::usage))
            << k.args[0] << " " << k.args.back() << ": " << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, k.text)) << r.err;
    }
    // A run bounded to the microsecond ends there, whatever a read does to time.
    const Result r = run_emu({"--duration", "0.000123", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(halcyra::test::says(r.out, "run: 0.000123000 s of virtual time")) << r.out;
}

TEST(Cli, GdbServerOptions) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    struct Case {
        std::vector<std::string> args;
        Exit status;
        std::string text;
    };
    // A port some other program listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t size = sizeof at;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size);
    const std::string port = std::to_string(ntohs(at.sin_port));
    const Case cases[] = {
        {{"--gdb", "nonsense"}, Exit::usage, "--gdb takes [HOST:]PORT"},
        {{"--gdb", "65536"}, Exit::usage, "--gdb takes [HOST:]PORT"},
        {{"--gdb", port}, Exit::io, "halcyra-emu: 127.0.0.1:" + port + ": cannot listen: "},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(dir + "/wait.bin");
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, status(k.status)) << k.args[1] << ": " << r.err;
        EXPECT_TRUE(halcyra::test::says(r.err, k.text)) << k.args[1] << ": " << r.err;
    }
    ::close(taken);
}

// An image whose word at 0x2FC sets the boot ROM's code read protection is refused as it is
// loaded: one line naming the address, the word and the level, a status of its own, nothing
// run. --allow-crp runs it as any other image, the summary naming the level. Under --gdb a
// level that closes the part's SWD port is refused even so, since no debugger could attach
// to the part; NO_ISP leaves SWD open and is served.
TEST(Cli, CodeReadProtectionIsRefusedUnlessMeant) {
    const std::string dir = temp_dir();
    const auto with_word = [&](std::uint32_t word) {
        std::vector<std::uint8_t> bytes = wait_bin();
        bytes.resize(std::max<std::size_t>(bytes.size(), 0x300), 0xFF);
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[0x2FC + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/crp-%08X.bin", word);
        write_file(dir + name, bytes);
        return dir + name;
    };
    // The same image with the word open: what an allowed run must look like.
    const Result open = run_emu({with_word(0xFFFF'FFFF)});
    ASSERT_EQ(open.status, status(Exit::halted)) << open.err;

    struct Case {
        std::uint32_t word;
        const char* level;
        bool closes_swd;
    };
    const Case cases[] = {
        {0x1234'5678, "CRP1", true},
        {0x8765'4321, "CRP2", true},
        {0x4321'8765, "CRP3", true},
        {0x4E69'7370, "NO_ISP", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        const std::string image = with_word(k.word);
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", k.word);
        const std::string names =
            std::string("word 0x000002FC is ") + word + ", code read protection " + k.level;

        const Result refused = run_emu({image});
        EXPECT_EQ(refused.status, 16) << refused.err; // Exit::locked, as emu/README.md has it
        EXPECT_TRUE(halcyra::test::begins(refused.err, "halcyra-emu: " + image + ": " + names +
                                                           ": the boot ROM would lock the part"))
            << refused.err;
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << "one line: " << refused.err;
        EXPECT_TRUE(halcyra::test::says(refused.err, "--allow-crp")) << refused.err;
        EXPECT_EQ(refused.out, "");

        // Allowed, the run is the open image's, with one line more in the summary.
        const Result allowed = run_emu({"--allow-crp", image});
        EXPECT_EQ(allowed.status, open.status) << allowed.err;
        EXPECT_EQ(allowed.err, open.err);
        const std::string line =
            std::string("  code read protection: ") + k.level + " (" + word + " at 0x2FC): ";
        const std::size_t at = allowed.out.find(line);
        ASSERT_NE(at, std::string::npos) << allowed.out;
        std::string rest = allowed.out;
        rest.erase(at, rest.find('\n', at) + 1 - at);
        EXPECT_EQ(rest, open.out);

        // A debugger, with --allow-crp or without.
        for (const bool allow : {false, true}) {
            std::vector<std::string> args = {"--gdb", "0", image};
            if (allow) {
                args.insert(args.begin(), "--allow-crp");
            }
            if (!k.closes_swd && allow) {
                halcyra::test::Child served(
                    {HALCYRA_EMU_PROGRAM, "--allow-crp", "--gdb", "0", image});
                const std::string out =
                    served.wait_for_output("GDB server on", std::chrono::seconds(10));
                EXPECT_TRUE(halcyra::test::says(out, "halcyra-emu: GDB server on 127.0.0.1:"))
                    << out << served.err();
                continue; // the child is ended as it goes
            }
            const Result r = run_emu(args);
            if (k.closes_swd) {
                EXPECT_EQ(r.status, status(Exit::usage)) << allow << ": " << r.err;
                EXPECT_EQ(r.err, "halcyra-emu: --gdb: " + names +
                                     ", which disables the part's SWD port: no debugger could "
                                     "attach to it, --allow-crp or not\n");
            } else {
                EXPECT_EQ(r.status, 16) << r.err;
            }
            EXPECT_FALSE(halcyra::test::says(r.out, "GDB server")) << r.out;
        }
    }
}

// A run's memory does not grow with its length: the program keeps what its outputs need (the
// first cycle's steps for the picture, counts and extremes for the summary, the clock's last
// changes), not every step and every clock change. Each image runs for two lengths, the
// second ten times the first; keeping every step grew by about 8 MB a virtual second on the
// short steps, keeping every clock change by about 400 MB on the clock changes.
TEST(Cli, PeakMemoryDoesNotGrowWithTheRunsLength) {
    struct Case {
        const char* image;
        const char* short_s;
        const char* long_s;
    };
    const Case cases[] = {{"short-steps", "1", "10"}, {"clock-changes", "0.1", "1"}};
    const std::string dir = temp_dir();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const std::string path = dir + "/" + k.image + ".bin";
        write_file(path, load_with_checksum(image_path(k.image)).flash);
        const Peak shorter = run_emu_peak({"--quiet", "--duration", k.short_s, path});
        const Peak longer = run_emu_peak({"--quiet", "--duration", k.long_s, path});
        ASSERT_EQ(shorter.status, 0);
        ASSERT_EQ(longer.status, 0);
        EXPECT_GT(shorter.mb, 1.0) << "the peak is measured";
        EXPECT_LT(longer.mb - shorter.mb, 4.0) << k.short_s << " s: " << shorter.mb << " MB, "
                                               << k.long_s << " s: " << longer.mb << " MB";
    }
}
