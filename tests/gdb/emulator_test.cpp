// gdb-multiarch against halcyra-emu --gdb on the real image (build/firmware/halcyra.elf), as a
// user drives it: where it stops, what it reads, steps, breakpoints in the busy-wait,
// watchpoints on a static from the reset vector, Ctrl-C, faults and the halt; and a session
// that leaves the run's outputs exactly as they are without a debugger.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gelf.h>
#include <libelf.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "emulator.h"
#include "front/exit.h"
#include "output.h"
#include "run.h"

namespace {

using namespace gdb_test;

using halcyra::test::read_file;
using halcyra::test::temp_path;

const std::string firmware_dir = HALCYRA_FIRMWARE_DIR;
const std::string elf = firmware_dir + "/halcyra.elf";

struct Session {
    halcyra::test::Run gdb, emu;
};

// halcyra-emu IMAGE --gdb 0 OPTIONS, and gdb-multiarch in batch mode on `symbols` (the ELF
// of the image) with these commands after connecting (with `target`: remote, or
// extended-remote as cortex-debug connects). `meanwhile`, if given, runs while gdb does, with
// its process id and the file its standard output goes to.
Session debug(const std::string& image, const std::vector<std::string>& options,
              const std::vector<std::string>& commands,
              const std::function<void(halcyra::test::Child&)>& meanwhile = {},
              const std::string& symbols = elf, const std::string& target = "remote") {
    Session s;
    std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM, image, "--gdb", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    halcyra::test::Child emu(argv);
    const std::string port = wait_for_port(emu);
    if (port.empty()) {
        return s;
    }
    std::vector<std::string> gdb_argv = {GDB_MULTIARCH, "-batch",
                                         "-nx",         symbols,
                                         "-ex",         "set remotetimeout 5",
                                         "-ex",         "target " + target + " 127.0.0.1:" + port};
    for (const std::string& c : commands) {
        gdb_argv.push_back("-ex");
        gdb_argv.push_back(c);
    }
    halcyra::test::Child gdb(gdb_argv);
    if (meanwhile && gdb.started()) {
        meanwhile(gdb);
    }
    s.gdb.exit_code = gdb.wait(std::chrono::seconds(60));
    s.gdb.out = gdb.out();
    s.gdb.err = gdb.err();
    // The client gone, the emulator ends with its summary.
    s.emu.exit_code = emu.wait(std::chrono::seconds(10));
    s.emu.out = emu.out();
    s.emu.err = emu.err();
    return s;
}

// Where each watchpoint stop is: the function named on the line after "New value = ...".
std::vector<std::string> watch_stops(const std::string& text) {
    std::vector<std::string> found;
    const char* name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_:";
    for (std::size_t at = text.find("New value = "); at != std::string::npos;
         at = text.find("New value = ", at + 1)) {
        std::size_t from = text.find('\n', at);
        if (from == std::string::npos) {
            break;
        }
        ++from;
        if (text.compare(from, 2, "0x") == 0) { // "0x... in f (" where the PC is mid-line
            const std::size_t in = text.find(" in ", from);
            from = in == std::string::npos ? from : in + 4;
        }
        const std::size_t stop = text.find_first_not_of(name, from);
        if (stop != std::string::npos && text.compare(stop, 2, " (") == 0) {
            found.push_back(text.substr(from, stop - from));
        }
    }
    return found;
}

#define REQUIRE_TOOLS()                                                                            \
    ASSERT_EQ(::access(GDB_MULTIARCH, X_OK), 0)                                                    \
        << GDB_MULTIARCH << " not found: tools/deps/install.sh installs it";                       \
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " not built: make firmware first"

} // namespace

TEST(GdbOnTheImage, StartsAtTheResetVectorReadsTheImageBreaksAtMainAndSteps) {
    REQUIRE_TOOLS();
    const std::string bin = read_file(firmware_dir + "/halcyra.bin");
    ASSERT_GE(bin.size(), 8u);
    std::uint32_t words[2];
    std::memcpy(words, bin.data(), 8);
    const std::uint32_t main_at = symbol(elf, "main");
    ASSERT_NE(main_at, 0u);
    const Session s = debug(elf, {},
                            {"print/x $pc", "x/2xw 0", "break *main", "continue", "print/x $pc",
                             "stepi", "print/x $pc"});
    const std::string& out = s.gdb.out;
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    // Halted at the reset vector, before the first instruction: Reset_Handler.
    ASSERT_EQ(words[1] & ~1u, symbol(elf, "Reset_Handler"));
    EXPECT_TRUE(halcyra::test::says(out, "Reset_Handler () at ")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "$1 = " + hex(words[1] & ~1u) + "\n")) << out;
    char x[64];
    std::snprintf(x, sizeof x, "0x0 <vector_table>:\t0x%08x\t0x%08x\n", words[0], words[1]);
    EXPECT_TRUE(halcyra::test::says(out, x)) << out;
    EXPECT_TRUE(halcyra::test::says(out, "Breakpoint 1, main () at ")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "$2 = " + hex(main_at) + "\n")) << out;
    // stepi: on by main's first instruction, 16 or 32 bits.
    std::uint16_t first = 0;
    std::memcpy(&first, bin.data() + main_at, 2);
    const std::uint32_t length = (first >> 11) >= 0x1D ? 4 : 2;
    EXPECT_TRUE(halcyra::test::says(out, "$3 = " + hex(main_at + length) + "\n")) << out;
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
    EXPECT_TRUE(halcyra::test::says(s.emu.out, "halcyra-emu summary")) << s.emu.out;
}

TEST(GdbOnTheImage, ABreakpointInWaitIsHitOncePerStepWithFastForwardOn) {
    REQUIRE_TOOLS();
    std::vector<std::string> commands = {"break wait"};
    for (int hit = 0; hit < 4; ++hit) {
        commands.insert(commands.end(), {"continue", "monitor time"});
    }
    commands.push_back("info breakpoints");
    const Session s = debug(elf, {}, commands);
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_EQ(count(s.gdb.out, "Breakpoint 1, wait (seconds=0.100000001)"), 4u) << s.gdb.out;
    EXPECT_TRUE(halcyra::test::says(s.gdb.out, "breakpoint already hit 4 times")) << s.gdb.out;
    // Monitor output goes to gdb's standard error in batch mode.
    const std::vector<double> t = virtual_times(s.gdb.err);
    ASSERT_EQ(t.size(), 4u) << s.gdb.err;
    const double start_up = t[0];
    EXPECT_GT(start_up, 0.0005);
    EXPECT_LT(start_up, 0.001) << "the clock set-up and the constructors";
    for (std::size_t k = 1; k < t.size(); ++k) {
        // A step: its wait of 0.1 s and the step's own work (some 4,400 instructions).
        EXPECT_GE(t[k] - t[k - 1], 0.1) << k;
        EXPECT_LT(t[k] - t[k - 1], 0.1 + 100e-6) << k;
    }
    // Three steps on: 0.3 s plus the start-up (and the three steps' own work).
    EXPECT_NEAR(t[3], 0.3 + start_up, 300e-6);
    // The waits were skipped through, not polled pass by pass: 100,000 passes each.
    EXPECT_GT(skipped_polls(s.emu.out), 3 * 99'000u) << s.emu.out;
}

TEST(GdbOnTheImage, AWatchOnAStaticStopsAtEachInstructionThatWritesIt) {
    REQUIRE_TOOLS();
    // From the reset vector: red (a PwmOut in .bss) is written by the run-time start-up's
    // zero fill, a word at a time, then by its constructor (pin_, then channel_).
    const Session s = debug(elf, {},
                            {"watch red", "continue", "continue", "continue", "continue",
                             "print red.pin_", "print/x $pc"});
    const std::string& out = s.gdb.out;
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(out, "Hardware watchpoint 1: red\n")) << out;
    const std::vector<std::string> where = watch_stops(out);
    EXPECT_EQ(where, (std::vector<std::string>{"halcyra_runtime_start", "halcyra_runtime_start",
                                               "mbed::PwmOut::PwmOut", "mbed::PwmOut::PwmOut"}))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "this=this@entry=" + hex(symbol(elf, "red")) + " <red>"))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "$1 = P2_4\n")) << out;
    // The last stop is right after the store to channel_, still in the constructor.
    const std::vector<std::string> pcs = all_after(out, "$2 = ", "0123456789abcdefx");
    ASSERT_EQ(pcs.size(), 1u) << out;
    const std::uint32_t pc = static_cast<std::uint32_t>(std::stoul(pcs[0], nullptr, 16));
    const std::uint32_t ctor = symbol(elf, "_ZN4mbed6PwmOutC2E7PinNamePKc");
    const std::uint32_t next = symbol(elf, "_ZN4mbed6PwmOutD2Ev"); // the destructor follows
    ASSERT_NE(ctor, 0u);
    EXPECT_GT(pc, ctor);
    EXPECT_LT(pc, next);
}

// GDB's kill ends the session as a detach does, without an error on either side, and the
// emulator with its summary.
TEST(GdbOnTheImage, KillEndsTheSessionCleanly) {
    const Session s = debug(elf, {}, {"break main", "continue", "kill"});
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.out << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.gdb.out, "[Inferior 1 (Remote target) killed]")) << s.gdb.out;
    for (const char* complaint : {"Remote connection closed", "Remote communication error",
                                  "failed", "Ignoring packet error"}) {
        EXPECT_FALSE(halcyra::test::says(s.gdb.err, complaint)) << s.gdb.err;
    }
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
    EXPECT_TRUE(halcyra::test::says(s.emu.out, "halcyra-emu summary")) << s.emu.out;
    EXPECT_EQ(s.emu.err, "") << "the emulator saw no error";
}

TEST(GdbOnTheImage, CtrlCInterruptsAContinue) {
    REQUIRE_TOOLS();
    // No bound under a debugger: the continue runs until gdb is interrupted, as by Ctrl-C at
    // its terminal: once it has connected, and again until the stop shows.
    const auto ctrl_c = [](halcyra::test::Child& gdb) {
        const auto shows = [&](const char* text) {
            return gdb.out().find(text) != std::string::npos;
        };
        for (int i = 0; i < 100 && !shows("Reset_Handler () at "); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int i = 0; i < 20 && !shows("Program received signal SIGINT"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gdb.signal(SIGINT);
        }
    };
    const Session s = debug(elf, {"--quiet"}, {"continue", "monitor time"}, ctrl_c);
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.out << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.gdb.out, "Program received signal SIGINT, Interrupt."))
        << s.gdb.out << s.gdb.err;
    const std::vector<double> t = virtual_times(s.gdb.err);
    ASSERT_EQ(t.size(), 1u) << s.gdb.err;
    EXPECT_GT(t[0], 0.2) << "the image ran, far faster than the wall clock";
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
}

// The wall time from the moment `gdb`'s output (standard output, then error) shows `first`
// (its `nth` time) to the moment it shows `then` after it; negative when either does not come
// within 30 s.
double seconds_between(halcyra::test::Child& gdb, const std::string& first, std::size_t nth,
                       const std::string& then) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto all = [&] { return gdb.out() + gdb.err(); };
    std::size_t at = std::string::npos;
    while (true) {
        const std::string text = all();
        at = std::string::npos;
        for (std::size_t seen = 0; seen < nth; ++seen) {
            at = text.find(first, at == std::string::npos ? 0 : at + 1);
            if (at == std::string::npos) {
                break;
            }
        }
        if (at != std::string::npos) {
            break;
        }
        if (Clock::now() - start > std::chrono::seconds(30)) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto from = Clock::now();
    const std::size_t out_size = gdb.out().size();
    // `then` after `first`: in standard output past it, or anywhere in standard error.
    const auto shown = [&] {
        const std::string out = gdb.out();
        return (at < out_size && out.find(then, at) != std::string::npos) ||
               gdb.err().find(then) != std::string::npos;
    };
    while (!shown()) {
        if (Clock::now() - from > std::chrono::seconds(30)) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Under a debugger the image runs at --speed, as make run does: a continue to a bound takes
// the bound's virtual time in wall time, the time stopped at a breakpoint is not made up
// afterwards, monitor speed changes the pace, 0 runs as fast as it goes, and an interrupt ends
// a slowly paced wait at once.
TEST(GdbOnTheImage, AContinueRunsAtSpeedAndTheTimeStoppedIsNotMadeUp) {
    REQUIRE_TOOLS();
    const std::string bound = "virtual-time bound is reached";
    const std::string connected = "Reset_Handler () at ";
    double took = 0;
    // Stopped for a second at the third wait (0.2 s), then on to 1.2 s: a second more, 2 s in
    // all, where a pace that made the stop up would run the rest at once, 1.2 s in all.
    Session s =
        debug(elf, {"--duration", "1.2", "--speed", "1"},
              {"break wait", "ignore 1 2", "continue", "shell sleep 1", "delete", "continue",
               "monitor time"},
              [&](halcyra::test::Child& gdb) { took = seconds_between(gdb, connected, 1, bound); });
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.out << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.gdb.out, "Breakpoint 1, wait (")) << s.gdb.out;
    EXPECT_GE(took, 1.8) << "the second continue made up the second it was stopped";
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(halcyra::test::says(s.gdb.err, "virtual time 1.200000000 s")) << s.gdb.err;
    // monitor speed 4: 2 s of virtual time in half a second.
    s = debug(elf, {"--duration", "2", "--speed", "1"}, {"monitor speed 4", "continue"},
              [&](halcyra::test::Child& gdb) { took = seconds_between(gdb, connected, 1, bound); });
    EXPECT_TRUE(halcyra::test::says(s.gdb.err, "speed: 4 times real time")) << s.gdb.err;
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 1.6) << "not at 4 times real time";
    // Unpaced: 2 s of virtual time in next to no wall time.
    s = debug(elf, {"--duration", "2", "--speed", "0"}, {"continue"},
              [&](halcyra::test::Child& gdb) { took = seconds_between(gdb, connected, 1, bound); });
    EXPECT_GE(took, 0.0);
    EXPECT_LT(took, 1.0);
    // At a thousandth of real time a step's wait lasts minutes: Ctrl-C stops it at once.
    s = debug(
        elf, {"--speed", "0.001"}, {"continue", "monitor time"}, [&](halcyra::test::Child& gdb) {
            for (int i = 0; i < 2000 && gdb.out().find(connected) == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Past the first step's start (0.65 s of wall time at this pace), into the wait
            // for its end, due 100 s later.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const auto sent = std::chrono::steady_clock::now();
            gdb.signal(SIGINT);
            while (gdb.out().find("Program received signal SIGINT") == std::string::npos &&
                   std::chrono::steady_clock::now() - sent < std::chrono::seconds(30)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        });
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.out << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.gdb.out, "Program received signal SIGINT")) << s.gdb.out;
    EXPECT_LT(took, 2.0) << "the interrupt waited for the paced step";
}

// The summary's virtual time is the debugger's: a run bounded inside its first instruction's
// block has core cycles and no instruction in both.
TEST(GdbOnTheImage, TheSummaryAndMonitorTimeAgree) {
    REQUIRE_TOOLS();
    const Session s = debug(elf, {"--duration", "5e-7"}, {"continue", "monitor time"});
    const std::vector<std::string> times = all_after(s.gdb.err, "virtual time ", "0123456789.");
    ASSERT_EQ(times.size(), 1u) << s.gdb.err;
    EXPECT_EQ(times[0], "0.000000500") << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.gdb.err, " 2 core cycles (core clock 4 MHz), 0 instructions"))
        << s.gdb.err;
    EXPECT_TRUE(halcyra::test::says(s.emu.out,
                                    "  run: " + times[0] + " s of virtual time, 0 instructions, "))
        << s.emu.out;
}

TEST(GdbOnTheImage, FaultsAndTheHaltAreStopsThatCanBeInspected) {
    REQUIRE_TOOLS();
    // Test images with their boot checksum, as raw binaries; GDB has the ELF's symbols.
    const auto with_checksum = [](const std::string& name) {
        halcyra::emu::Image image =
            halcyra::emu::load_image(std::string(HALCYRA_EMU_IMAGES) + "/" + name + ".elf");
        std::uint32_t sum = 0;
        for (int w = 0; w < 7; ++w) {
            std::uint32_t word;
            std::memcpy(&word, image.flash.data() + 4 * w, 4);
            sum += word;
        }
        sum = 0u - sum;
        std::memcpy(image.flash.data() + 28, &sum, 4);
        const std::string path = temp_path(name + ".bin");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(image.flash.data(), 1, image.flash.size(), f);
        std::fclose(f);
        return path;
    };
    struct Case {
        const char* image;
        const char* gdb_says;
        const char* fault; // "fault: " on the emulator's standard error, or ""
        const char* report;
        const char* next; // a second line, or "" (none has one now)
        halcyra::emu::Exit status;
    };
    const Case cases[] = {
        // taken into HardFault, whose vector (0) has no Thumb bit: a lockup
        {"udf", "Program received signal SIGILL, Illegal instruction.", "",
         "core locked up (its PC reads 0xFFFFFFFE from now on): a UsageFault (CFSR.INVSTATE) in "
         "the HardFault handler (entered for undefined instruction 0xDE00 at PC 0x00000100), "
         "where no fault can be taken: the HardFault handler's vector (vector 3, 0x00000000) "
         "without the Thumb bit (bit 0 clear) at PC 0x00000000",
         "", halcyra::emu::Exit::lockup},
        {"unmapped-read", "Program received signal SIGSEGV, Segmentation fault.", "fault: ",
         "read of AHB peripherals (Ethernet, GPDMA, USB), which is not modelled (address "
         "0x50000000, 4-byte read) at PC 0x00000100",
         "", halcyra::emu::Exit::fault},
        {"wait", "Program received signal SIGSTOP, Stopped (signal).", "",
         "core halted with interrupts off (WFI with PRIMASK set) at PC 0x000000B0", "",
         halcyra::emu::Exit::halted},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const std::string image = with_checksum(k.image);
        const Session s = debug(
            image, {}, {"continue", "print/x $pc", "monitor fault", "continue", "print/x $pc"}, {},
            std::string(HALCYRA_EMU_IMAGES) + "/" + k.image + ".elf");
        ::unlink(image.c_str());
        EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
        EXPECT_EQ(count(s.gdb.out, k.gdb_says), 2u) << s.gdb.out;
        EXPECT_FALSE(halcyra::test::says(s.gdb.out, "exited")) << s.gdb.out;
        // On gdb's console: with each stop, and from monitor fault.
        EXPECT_EQ(count(s.gdb.err, std::string(k.report) + "\n"), 3u) << s.gdb.err;
        if (*k.next != '\0') {
            EXPECT_EQ(count(s.gdb.err, std::string(k.report) + "\n" + k.next + "\n"), 3u)
                << s.gdb.err;
        }
        std::vector<std::string> pcs = all_after(s.gdb.out, "$1 = ", "0123456789abcdefx");
        for (const std::string& pc : all_after(s.gdb.out, "$2 = ", "0123456789abcdefx")) {
            pcs.push_back(pc);
        }
        ASSERT_EQ(pcs.size(), 2u) << s.gdb.out;
        EXPECT_EQ(pcs[0], pcs[1]) << "the core goes no further";
        // Once on the emulator's standard error, a line each, which ends with the fault's
        // status.
        EXPECT_EQ(s.emu.err, "halcyra-emu: " + std::string(k.fault) + k.report + "\n" +
                                 (*k.next != '\0' ? "halcyra-emu: " + std::string(k.next) + "\n"
                                                  : std::string()));
        EXPECT_EQ(s.emu.exit_code, static_cast<int>(k.status));
    }
}

// A reset vector without the Thumb bit (zeroed with a raw memory write: the memory map marks
// flash as flash, which GDB itself writes only through load): at the next run the core takes
// the INVSTATE fault at the vector's address, escalated to HardFault, into the image's own
// handler, which reports on UART0 and halts; GDB sees that halt as any. After the run's bound
// nothing runs, the fault included: the core stays at the vector.
TEST(GdbOnTheImage, AFaultingResetRunsTheImagesHandlerUnlessTheRunHasEnded) {
    REQUIRE_TOOLS();
    const std::string halt = "core halted with interrupts off (WFI with PRIMASK set)";
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        bool taken;
    };
    const Case cases[] = {
        {"a reset during the run, then continue",
         {"break main", "continue", "maint packet M4,4:00000000", "monitor reset", "continue",
          "detach"},
         true},
        {"a reset after the bound, then continue",
         {"continue", "maint packet M4,4:00000000", "monitor reset", "continue", "detach"},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Session s = debug(elf, {"--duration", "0.5", "--quiet"}, k.commands);
        EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
        // The handler's report: HardFault, escalated (HFSR.FORCED), the PC the vector's.
        const std::string report = "unhandled exception: HardFault at pc 0x00000000";
        EXPECT_EQ(count(s.emu.err, report), k.taken ? 1u : 0u) << s.emu.err;
        EXPECT_EQ(count(s.emu.err, "CFSR 0x00020000, HFSR 0x40000000"), k.taken ? 1u : 0u)
            << s.emu.err;
        EXPECT_EQ(count(s.gdb.err, halt), k.taken ? 1u : 0u) << s.gdb.err;
        EXPECT_EQ(s.emu.exit_code,
                  static_cast<int>(k.taken ? halcyra::emu::Exit::halted : halcyra::emu::Exit::ok))
            << s.emu.err;
        if (!k.taken) {
            EXPECT_TRUE(halcyra::test::says(
                s.gdb.err, "the run's virtual-time bound is reached at 0.500000000 s"))
                << s.gdb.err;
        }
    }
}

// A debugger breaks in the image's own fault handler as anywhere else: the UDF of the
// fault-undefined fixture is taken as a UsageFault (SystemInit enabled it), and the breakpoint
// on Default_Handler stops there with IPSR 6 and EXC_RETURN in LR; the handler then reports
// and halts.
TEST(GdbOnTheImage, ABreakpointInTheFaultHandlerStopsThere) {
    REQUIRE_TOOLS();
    const std::string fixture = firmware_dir + "/fixtures/fault-undefined.elf";
    const Session s = debug(fixture, {"--quiet"},
                            {"break Default_Handler", "continue", "print/x $lr",
                             "print/x $xpsr & 0x1ff", "continue", "detach"},
                            {}, fixture);
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_NE(s.gdb.out.find("Breakpoint 1, "), std::string::npos) << s.gdb.out;
    EXPECT_NE(s.gdb.out.find("Default_Handler ()"), std::string::npos) << s.gdb.out;
    EXPECT_NE(s.gdb.out.find("$1 = 0xfffffff9\n"), std::string::npos) << s.gdb.out;
    EXPECT_NE(s.gdb.out.find("$2 = 0x6\n"), std::string::npos) << s.gdb.out;
    EXPECT_NE(s.emu.err.find("unhandled exception: UsageFault at pc 0x"), std::string::npos)
        << s.emu.err;
    EXPECT_NE(s.gdb.err.find("core halted with interrupts off"), std::string::npos) << s.gdb.err;
}

// Ctrl-C or SIGTERM to the emulator itself (not through gdb) ends the session, whatever it is
// doing, as the end of any run: gdb sees the connection close, and the emulator writes its
// files whole and its summary and exits with the signal's status.
TEST(GdbOnTheImage, ASignalToTheEmulatorEndsTheSessionAsAnyRun) {
    REQUIRE_TOOLS();
    struct Case {
        const char* name;
        std::vector<std::string> commands; // none: no client ever connects
        int signal, status;
    };
    const Case cases[] = {
        {"waiting for a client", {}, SIGTERM, 143},
        {"stopped at the reset vector", {"shell sleep 20"}, SIGINT, 130},
        {"running a continue", {"continue"}, SIGTERM, 143},
        {"running a continue, Ctrl-C", {"continue"}, SIGINT, 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string trace = temp_path("signalled.trace"), vcd = temp_path("signalled.vcd");
        halcyra::test::Child emu(
            {HALCYRA_EMU_PROGRAM, elf, "--gdb", "0", "--trace", trace, "--vcd", vcd});
        std::string port;
        for (int i = 0; i < 1000 && (port = port_line(emu.out())).empty() && emu.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(port.empty()) << emu.out() << emu.err();
        std::optional<halcyra::test::Child> gdb;
        if (!k.commands.empty()) {
            std::vector<std::string> argv = {
                GDB_MULTIARCH, "-batch", "-nx", elf, "-ex", "target remote 127.0.0.1:" + port};
            for (const std::string& c : k.commands) {
                argv.insert(argv.end(), {"-ex", c});
            }
            gdb.emplace(argv);
            for (int i = 0; i < 200 && gdb->out().find("Reset_Handler") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // running, if it is to
        ASSERT_TRUE(emu.running()) << emu.err();
        emu.signal(k.signal);
        EXPECT_EQ(emu.wait(std::chrono::seconds(10)), k.status) << emu.err();
        EXPECT_TRUE(halcyra::test::says(emu.out(), "halcyra-emu summary\n")) << emu.out();
        const std::string text = read_file(trace), wave = read_file(vcd);
        ::unlink(trace.c_str());
        ::unlink(vcd.c_str());
        EXPECT_TRUE(halcyra::test::begins(text, "# halcyra-trace 1\n")) << text.substr(0, 100);
        EXPECT_EQ(text.back(), '\n');
        ASSERT_FALSE(wave.empty());
        EXPECT_EQ(wave.back(), '\n');
        if (gdb && k.commands.front() == "continue") {
            EXPECT_GE(gdb->wait(std::chrono::seconds(20)), 0) << "gdb goes on: " << gdb->out();
            // The signal ended the run: no end of the steps asked for, which none were.
            EXPECT_FALSE(halcyra::test::says(gdb->err(), "the steps or cycles asked for"))
                << gdb->err();
        }
    }
}

TEST(GdbOnTheImage, ASessionLeavesTheTraceWaveformAndCountsAsARunWithoutOne) {
    REQUIRE_TOOLS();
    const std::string plain_trace = temp_path("plain.trace"), plain_vcd = temp_path("plain.vcd");
    const std::string gdb_trace = temp_path("gdb.trace"), gdb_vcd = temp_path("gdb.vcd");
    const halcyra::test::Run plain = halcyra::test::run(
        {HALCYRA_EMU_PROGRAM, elf, "--duration", "1", "--trace", plain_trace, "--vcd", plain_vcd});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // Stops of every kind, in the start-up, in main, inside a wait's poll loop, and steps
    // inside IT blocks of the float helpers; then on to the bound.
    const Session s = debug(elf, {"--duration", "1", "--trace", gdb_trace, "--vcd", gdb_vcd},
                            {"break main", "continue", "stepi", "stepi",
                             "stepi", //
                             "tbreak __aeabi_fadd", "continue",
                             "stepi 40", //
                             "break wait", "continue", "continue", "next",
                             "delete", //
                             // the inner poll loop's load of TIMER3's counter
                             "break *lpc1768::ticker_wait_us+0x60", "continue",
                             "continue", //
                             "continue", "delete", "watch green", "continue",
                             "delete", //
                             "monitor time", "continue"});
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_EQ(count(s.gdb.out, "Breakpoint 4, lpc1768::ticker_wait_us (us=100000) at "), 3u)
        << "three stops in the poll loop: " << s.gdb.out;
    // The bound: a stop like the halt, twice, at the bound's time.
    EXPECT_EQ(count(s.gdb.out, "Program received signal SIGSTOP"), 2u) << s.gdb.out;
    EXPECT_TRUE(
        halcyra::test::says(s.gdb.err, "the run's virtual-time bound is reached at 1.000000000 s"))
        << s.gdb.err;
    EXPECT_EQ(virtual_times(s.gdb.err), std::vector<double>{1.0}) << s.gdb.err;
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
    EXPECT_EQ(read_file(gdb_trace), read_file(plain_trace));
    EXPECT_EQ(read_file(gdb_vcd), read_file(plain_vcd));
    EXPECT_GT(read_file(plain_trace).size(), 500u);
    // The summary too: time, instructions, waits and the instructions of every step; but
    // the line that counts the passes fast-forward skipped (fewer where breakpoints stood in
    // the loop), and the port line before it.
    const auto summary = [](const std::string& out) {
        std::string kept;
        std::istringstream in(out.substr(std::min(out.size(), out.find("halcyra-emu summary"))));
        for (std::string line; std::getline(in, line);) {
            if (line.find("fast-forward") == std::string::npos) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    EXPECT_EQ(summary(s.emu.out), summary(plain.out));
    EXPECT_TRUE(halcyra::test::says(summary(plain.out), "run: 1.000000000 s of virtual time, "))
        << plain.out;
    for (const std::string& f : {plain_trace, plain_vcd, gdb_trace, gdb_vcd}) {
        ::unlink(f.c_str());
    }
}

// docs/debugging.md's session under "make debug": its commands run again, and every line it shows
// of GDB's output is what GDB shows now (paths shortened as there: relative to the source tree; the
// port and what the README cuts with "(...)" or "..." left out).
TEST(GdbOnTheImage, TheDocsSessionIsWhatGdbShows) {
    REQUIRE_TOOLS();
    const std::string readme = read_file(std::string(HALCYRA_SOURCE_DIR) + "/docs/debugging.md");
    const auto begin = readme.find("$ make debug\n");
    ASSERT_NE(begin, std::string::npos) << "no session in docs/debugging.md";
    std::istringstream in(readme.substr(begin, readme.find("```", begin) - begin));
    std::vector<std::string> commands, shown, summary;
    bool after = false; // the emulator's summary, after the session
    for (std::string line; std::getline(in, line);) {
        if (line == "(gdb) quit") {
            after = true;
            continue;
        }
        if (after) {
            if (line != "..." && !line.empty()) {
                summary.push_back(line);
            }
            continue;
        }
        if (line.rfind("(gdb) ", 0) == 0) {
            commands.push_back(line.substr(6));
        } else if (line.rfind("$ ", 0) != 0 && line.rfind("Reading symbols", 0) != 0 &&
                   line.rfind("Remote debugging using", 0) != 0 && line != "..." && !line.empty()) {
            line = line.substr(0, line.find(" (...)"));
            shown.push_back(line.substr(line.find_first_not_of(' '))); // a wrapped line's rest
        }
    }
    ASSERT_GE(commands.size(), 10u);
    const Session s = debug(elf, {}, commands);
    std::string out = s.gdb.out + s.gdb.err; // in batch mode some of it goes to standard error
    for (std::size_t at;
         (at = out.find(std::string(HALCYRA_SOURCE_DIR) + "/")) != std::string::npos;) {
        out.erase(at, std::string(HALCYRA_SOURCE_DIR).size() + 1);
    }
    for (const std::string& line : shown) {
        EXPECT_TRUE(halcyra::test::says(out, line))
            << "docs/debugging.md shows a line GDB no longer does:\n"
            << line << "\nGDB now:\n"
            << out;
    }
    ASSERT_FALSE(summary.empty()) << "the session's summary is not shown";
    for (const std::string& line : summary) {
        EXPECT_TRUE(halcyra::test::says(s.emu.out, line + "\n"))
            << "docs/debugging.md shows a line of the summary the emulator no longer prints:\n"
            << line << "\nit prints:\n"
            << s.emu.out;
    }
}

// cortex-debug's launch against an external server (servertype "external", as .vscode's
// configuration has it), command by command as it issues them through gdb-multiarch:
// extended-remote, monitor reset halt, load, monitor reset halt, its breakpoints, continue,
// monitor halt. The emulator starts on another image (bad-pin, which stops at a fatal error):
// only a load that programs the flash through the flash packets runs the real image.
TEST(GdbOnTheImage, CortexDebugsLaunchSequenceLoadsTheImageAndRunsIt) {
    REQUIRE_TOOLS();
    const std::string other = firmware_dir + "/fixtures/bad-pin.elf";
    ASSERT_TRUE(std::filesystem::exists(other));
    // Eight breakpoints in flash at once, more than a Cortex-M3's six comparators: all
    // hardware ones (Z1), all taken.
    const std::vector<std::string> eight = {
        "main", "wait",         "mbed::PwmOut::write", "lpc1768::ticker_wait_us",
        "cosf", "__aeabi_fadd", "__aeabi_fmul",        "mbed::PwmOut::operator=",
    };
    std::vector<std::string> commands = {
        "monitor reset halt", "load", "compare-sections", "monitor reset halt", "info mem",
    };
    for (const std::string& b : eight) {
        commands.push_back("break " + b);
    }
    commands.insert(commands.end(),
                    {"set debug remote 1", "continue", "set debug remote 0", "info registers",
                     "monitor halt", "delete", "continue", "monitor time"});
    const Session s = debug(other, {"--duration", "0.5"}, commands, {}, elf, "extended-remote");
    const std::string& out = s.gdb.out;
    const std::string& err = s.gdb.err;
    EXPECT_EQ(s.gdb.exit_code, 0) << err;
    // Reset and stopped at the reset vector, twice.
    EXPECT_EQ(count(err, "reset: stopped at the reset vector 0x"), 2u) << err;
    // load: the image's sections through the flash packets, and what is in flash afterwards
    // is the image.
    EXPECT_TRUE(halcyra::test::says(out, "Loading section .text, size 0x")) << out << err;
    EXPECT_TRUE(halcyra::test::says(out, "Start address 0x")) << out;
    EXPECT_EQ(count(out, ": matched."), count(out, "Section ")) << out;
    EXPECT_FALSE(halcyra::test::says(out, "MIS-MATCHED")) << out;
    EXPECT_GE(count(out, ": matched."), 1u) << out;
    // GDB knows flash from RAM.
    EXPECT_TRUE(halcyra::test::says(out, "0x00000000 0x00010000 flash blocksize 0x1000 nocache"))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "0x00010000 0x00080000 flash blocksize 0x8000 nocache"))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "0x10000000 0x10008000 rw nocache")) << out;
    // The eight breakpoints as hardware ones, the continue stopping at the first met: main.
    EXPECT_GE(count(err, "Sending packet: $Z1,"), eight.size()) << err;
    EXPECT_EQ(count(err, "Sending packet: $Z0,"), 0u) << err;
    EXPECT_TRUE(halcyra::test::says(out, "Breakpoint 1, main () at ")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "control        0x0")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "basepri        0x0")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "faultmask      0x0")) << out;
    // monitor halt: stopped already, in one line.
    EXPECT_EQ(count(err, "halt: the core is stopped already, at PC 0x"), 1u) << err;
    EXPECT_FALSE(halcyra::test::says(err, "unknown monitor command")) << err;
    // The real image ran on from main: no fatal error, and the run reached its bound with
    // the clock the image sets (96 MHz; bad-pin would have stopped at its error).
    EXPECT_TRUE(halcyra::test::says(err, "virtual time 0.500000000 s")) << err;
    EXPECT_TRUE(halcyra::test::says(err, "(core clock 96 MHz)")) << err;
    EXPECT_FALSE(halcyra::test::says(s.emu.err, "pinmap not found")) << s.emu.err;
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
}

// GDB's load of an image that sets code read protection (the crp1 fixture: CRP1 at 0x2FC) is
// refused where it would write that word, --allow-crp or not, as the image itself is with
// --gdb: CRP1 closes the part's SWD port. The word stays erased, and GDB says the write failed.
TEST(GdbOnTheImage, LoadingAnImageThatSetsCodeReadProtectionIsRefused) {
    REQUIRE_TOOLS();
    const std::string crp1 = firmware_dir + "/fixtures/crp1.elf";
    ASSERT_TRUE(std::filesystem::exists(crp1));
    const std::string refusal = "word 0x000002FC is 0x12345678, code read protection CRP1, which "
                                "disables the part's SWD port: no debugger could attach to it, "
                                "--allow-crp or not";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--allow-crp"}}) {
        SCOPED_TRACE(options.empty() ? "" : options[0]);
        const Session s =
            debug(elf, options, {"monitor reset halt", "load " + crp1, "x/xw 0x2fc", "monitor why"},
                  {}, crp1, "extended-remote");
        // The linker script puts the fixture's word at the end of the start-up section, which
        // runs to 0x300.
        EXPECT_NE(s.gdb.out.find("Loading section .startup, size 0x234 lma 0xcc"),
                  std::string::npos)
            << s.gdb.out;
        EXPECT_NE(s.gdb.err.find("Error writing data to flash"), std::string::npos) << s.gdb.err;
        EXPECT_NE(s.gdb.out.find("0x2fc"), std::string::npos) << s.gdb.out;
        EXPECT_NE(s.gdb.out.find(":\t0xffffffff"), std::string::npos)
            << "still erased: " << s.gdb.out;
        EXPECT_NE(s.gdb.err.find(refusal), std::string::npos) << "monitor why: " << s.gdb.err;
        EXPECT_EQ(count(s.emu.err, "halcyra-emu: flash write at 0x"), 1u) << s.emu.err;
        EXPECT_NE(s.emu.err.find(refusal), std::string::npos) << s.emu.err;
    }
}

// A watchpoint on a peripheral register: PWM1's MR0, written once as the image sets PWM1's
// period. GDB shows the old and new value at the instruction after the store, and the run
// goes on; a watchpoint that cannot be had is refused, and monitor why says why.
TEST(GdbOnTheImage, AWatchpointOnAPeripheralRegisterStopsAtTheStore) {
    REQUIRE_TOOLS();
    const Session s =
        debug(elf, {"--duration", "0.2"},
              {"watch *(unsigned int *)0x40018018", "continue", "print/x $pc", "x/xw 0x40018018",
               "rwatch *(unsigned int *)0x40094008", "continue", "monitor time", "continue",
               "monitor time", "delete", "watch *(int *)0x10007ffe", "continue", "monitor why",
               "delete", "continue"});
    const std::string& out = s.gdb.out;
    const std::string& err = s.gdb.err;
    EXPECT_EQ(s.gdb.exit_code, 0) << err;
    // MR0 = 480000: a period of 480,000 ticks of the 24 MHz PWM clock (PWM mode counts 1 to
    // MR0).
    EXPECT_TRUE(halcyra::test::says(
        out, "Hardware watchpoint 1: *(unsigned int *)0x40018018\n\nOld value = 0\n"
             "New value = 480000\n"))
        << out << err;
    EXPECT_TRUE(halcyra::test::says(out, "0x40018018:\t0x00075300")) << out;
    // Not written again before the first wait, whose reads of TIMER3's counter the read
    // watchpoint stops at: each read, a tick of 1 us apart.
    EXPECT_EQ(count(out, "Hardware watchpoint 1: *(unsigned int *)0x40018018\n\nOld value"), 1u)
        << out;
    EXPECT_TRUE(halcyra::test::says(
        out, "Hardware read watchpoint 2: *(unsigned int *)0x40094008\n\nValue = 0\n"))
        << out;
    EXPECT_TRUE(halcyra::test::says(
        out, "Hardware read watchpoint 2: *(unsigned int *)0x40094008\n\nValue = 1\n"))
        << out;
    const std::vector<double> t = virtual_times(err);
    ASSERT_EQ(t.size(), 2u) << err;
    EXPECT_GT(t[1] - t[0], 0.5e-6);
    EXPECT_LT(t[1] - t[0], 2e-6);
    // Deleted, the wait is skipped through again, to the bound.
    EXPECT_TRUE(
        halcyra::test::says(err, "the run's virtual-time bound is reached at 0.200000000 s"))
        << err;
    EXPECT_GT(skipped_polls(s.emu.out), 99'000u) << s.emu.out;
    // Across the end of SRAM: refused, and why.
    EXPECT_TRUE(halcyra::test::says(err, "Could not insert hardware watchpoint")) << err;
    EXPECT_TRUE(halcyra::test::says(
        err, "watchpoint on 0x10007FFE (4 bytes) refused: it runs past the end of "
             "SRAM into unmapped memory"))
        << err;
    EXPECT_TRUE(
        halcyra::test::says(s.emu.err, "halcyra-emu: watchpoint on 0x10007FFE (4 bytes) refused"))
        << s.emu.err;
}

// --check under a debugger that resets the chip: the image starts again, and the check with
// it; the summary counts the resets and gives each stretch its verdict. A departure before a
// reset still fails the run. The session the check once got wrong: a stop at a PWM write some
// steps in, finish, monitor reset, continue.
TEST(GdbOnTheImage, AResetStartsTheCycleCheckAnew) {
    REQUIRE_TOOLS();
    struct Case {
        std::string image;
        int status;
        std::vector<std::string> verdict;
    };
    const Case cases[] = {
        {elf,
         0,
         {"  run: 1.000000000 s of virtual time, ", " instructions, 0 halcyra cycles (9 steps)\n",
          "  resets by the debugger: 1; the image started again at each, and so did the check "
          "against the cycle\n",
          "  before reset 1: follows the halcyra cycle: 1 step checked\n",
          "  after reset 1: follows the halcyra cycle: 8 steps checked\n"}},
        // Its sweep steps wait 0.2 s: the first already departs.
        {firmware_dir + "/fixtures/edited-sweep-200ms.elf",
         1,
         {"4 steps, departing from the halcyra cycle\n", "  resets by the debugger: 1; ",
          "  before reset 1: departs from the halcyra cycle at step 0 (cycle 1, sweep step k = 0): "
          "a wait of 200000.000 us where the cycle has 100000.000 us\n",
          "  after reset 1: departs from the halcyra cycle at step 0 "}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const Session s = debug(k.image, {"--check", "--duration", "1"},
                                {"break mbed::PwmOut::write", "continue", "continue", "continue",
                                 "continue", "finish", "delete", "monitor reset", "continue"},
                                {}, k.image);
        EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
        EXPECT_EQ(count(s.gdb.out, "Breakpoint 1, mbed::PwmOut::write ("), 4u) << s.gdb.out;
        EXPECT_EQ(s.emu.exit_code, k.status) << s.emu.out << s.emu.err;
        for (const std::string& line : k.verdict) {
            EXPECT_TRUE(halcyra::test::says(s.emu.out, line)) << line << "\nin:\n" << s.emu.out;
        }
    }
}
