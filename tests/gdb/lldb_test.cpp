// LLDB (Debian's lldb) against halcyra-emu --gdb on the real image, as its users drive it:
// break, step, next, continue and register reads, on a free port. LLDB writes thread ids its
// own way ("vCont;s:0001") and asks for other packets than GDB does; a next over wait() is
// skipped through as under GDB, not polled pass by pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "emulator.h"
#include "output.h"
#include "run.h"

namespace {

using namespace gdb_test;

const std::string elf = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";

struct Session {
    halcyra::test::Run lldb, emu;
};

// halcyra-emu on the image with --gdb 0, and lldb in batch mode on the ELF, connected, with
// these commands; without the user's ~/.lldbinit.
Session debug(const std::vector<std::string>& commands) {
    Session s;
    halcyra::test::Child emu({HALCYRA_EMU_PROGRAM, elf, "--gdb", "0"});
    const std::string port = wait_for_port(emu);
    if (port.empty()) {
        return s;
    }
    std::vector<std::string> argv = {LLDB, "-b", "-x", "-o", "gdb-remote 127.0.0.1:" + port};
    for (const std::string& c : commands) {
        argv.push_back("-o");
        argv.push_back(c);
    }
    argv.push_back(elf);
    halcyra::test::Child lldb(argv);
    s.lldb.exit_code = lldb.wait(std::chrono::seconds(60));
    s.lldb.out = lldb.out();
    s.lldb.err = lldb.err();
    s.emu.exit_code = emu.wait(std::chrono::seconds(10));
    s.emu.out = emu.out();
    s.emu.err = emu.err();
    return s;
}

// What lldb said on standard error but for the complaint of Debian's lldb 14 that it has no
// Python scripting, which it prints at every start.
std::string complaints(const std::string& err) {
    std::string kept;
    std::size_t from = 0;
    for (std::size_t end; (end = err.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = err.substr(from, end - from);
        if (line != "Traceback (most recent call last):" &&
            line != "  File \"<string>\", line 1, in <module>" &&
            line != "ModuleNotFoundError: No module named 'lldb.embedded_interpreter'") {
            kept += line + "\n";
        }
    }
    return kept + err.substr(from);
}

// The values lldb's `register read` shows for a register, names aligned to the right:
// "      pc = 0x000000cc  ...", or from the line's start for the longest name.
std::vector<std::string> register_values(const std::string& out, const std::string& name) {
    std::string lines = " ";
    for (const char c : out) {
        lines += c == '\n' ? std::string("\n ") : std::string(1, c);
    }
    return all_after(lines, " " + name + " = 0x", "0123456789abcdef");
}

} // namespace

TEST(LldbOnTheImage, BreaksStepsStepsOverWaitContinuesAndReadsRegisters) {
    ASSERT_EQ(::access(LLDB, X_OK), 0) << LLDB << " not found: tools/deps/install.sh installs it";
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " not built: make firmware first";
    const std::uint32_t main_at = symbol(elf, "main");
    ASSERT_NE(main_at, 0u);
    const std::string bin =
        halcyra::test::read_file(std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.bin");
    std::uint16_t first = 0;
    ASSERT_GT(bin.size(), main_at + 2);
    std::memcpy(&first, bin.data() + main_at, 2);
    const std::uint32_t after_first = main_at + ((first >> 11) >= 0x1D ? 4 : 2);

    const Session s = debug({
        "breakpoint set --name main",
        "continue",
        "register read pc sp xpsr msp primask basepri faultmask control",
        "thread step-inst",
        "register read pc",
        // Into wait and out again: the instruction before the return address is the call.
        "breakpoint set --name wait",
        "continue",
        "thread step-out",
        "breakpoint set --address '$pc - 4'",
        "breakpoint delete 2",
        "continue",
        "register read pc",
        "process plugin packet monitor time",
        "thread step-over",
        "register read pc",
        "process plugin packet monitor time",
        "continue",
        "process plugin packet monitor time",
        "detach",
    });
    const std::string& out = s.lldb.out;
    EXPECT_EQ(s.lldb.exit_code, 0) << out << s.lldb.err;
    EXPECT_EQ(complaints(s.lldb.err), "") << out;
    // Connected, stopped at the reset vector; then at main's breakpoint.
    EXPECT_TRUE(halcyra::test::says(out, "halcyra.elf`::Reset_Handler() at vectors.cpp:")) << out;
    EXPECT_TRUE(halcyra::test::says(
        out, "stop reason = breakpoint 1.1\n    frame #0: " +
                 [&] {
                     char pc[16];
                     std::snprintf(pc, sizeof pc, "0x%08x", main_at);
                     return std::string(pc);
                 }() +
                 " halcyra.elf`main at main.cpp:"))
        << out;
    // The registers read there, the system ones too: on the MSP, privileged, nothing masked.
    const std::vector<std::string> pcs = register_values(out, "pc");
    ASSERT_EQ(pcs.size(), 4u) << out;
    EXPECT_EQ(std::stoul(pcs[0], nullptr, 16), main_at);
    EXPECT_EQ(register_values(out, "sp"), register_values(out, "msp")) << out;
    for (const char* zero : {"primask", "basepri", "faultmask", "control"}) {
        EXPECT_EQ(register_values(out, zero), std::vector<std::string>{"00000000"}) << zero;
    }
    EXPECT_EQ(register_values(out, "xpsr").size(), 1u) << out;
    // A step: main's first instruction, 16 or 32 bits.
    EXPECT_TRUE(halcyra::test::says(out, "stop reason = instruction step into")) << out;
    EXPECT_EQ(std::stoul(pcs[1], nullptr, 16), after_first) << out;
    // Back in main after wait, then at the call to it one step of the sweep later, then over
    // it with one step-over: 0.1 s of virtual time in one go, the poll loop skipped through.
    EXPECT_TRUE(halcyra::test::says(out, "stop reason = step out")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "stop reason = breakpoint 3.1")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "main.cpp:21")) << "at the line wait(0.1f) is on: " << out;
    EXPECT_TRUE(halcyra::test::says(out, "stop reason = step over")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "main.cpp:22")) << out;
    const std::uint32_t call = static_cast<std::uint32_t>(std::stoul(pcs[2], nullptr, 16));
    const std::vector<std::string> after =
        all_after(out, "stop reason = step over\n    frame #0: 0x", "0123456789abcdef");
    ASSERT_EQ(after.size(), 1u) << out;
    EXPECT_EQ(std::stoul(after[0], nullptr, 16), call + 4) << "over the 32-bit call";
    EXPECT_EQ(std::stoul(pcs[3], nullptr, 16), call + 4) << out;
    const std::vector<double> t = virtual_times(out);
    ASSERT_EQ(t.size(), 3u) << out;
    EXPECT_GE(t[1] - t[0], 0.1);
    EXPECT_LT(t[1] - t[0], 0.1 + 100e-6);
    // The continue stops at the call again, after the next step's own work (some 4,400
    // instructions).
    EXPECT_GT(t[2] - t[1], 20e-6);
    EXPECT_LT(t[2] - t[1], 100e-6);
    EXPECT_EQ(count(out, "stop reason = breakpoint 3.1"), 2u) << out;
    // Detached: the emulator ends with its summary, the waits skipped through.
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
    EXPECT_TRUE(halcyra::test::says(s.emu.out, "halcyra-emu summary")) << s.emu.out;
    EXPECT_GT(skipped_polls(s.emu.out), 2 * 99'000u) << s.emu.out;
}

// LLDB's process kill waits for the program's exit: it gets it, and ends without a word of
// complaint ("failed to send the k packet" was what it said when the server closed instead);
// the emulator ends as it does on a detach, with its summary.
TEST(LldbOnTheImage, ProcessKillEndsTheSessionCleanly) {
    ASSERT_EQ(::access(LLDB, X_OK), 0) << LLDB << " not found: tools/deps/install.sh installs it";
    const Session s = debug({"breakpoint set --name main", "continue", "process kill"});
    const std::string& out = s.lldb.out;
    EXPECT_EQ(s.lldb.exit_code, 0) << out << s.lldb.err;
    EXPECT_EQ(complaints(s.lldb.err), "") << out;
    EXPECT_FALSE(halcyra::test::says(out, "failed to send")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "exited with status = 9")) << out;
    EXPECT_EQ(s.emu.exit_code, 0) << s.emu.err;
    EXPECT_TRUE(halcyra::test::says(s.emu.out, "halcyra-emu summary")) << s.emu.out;
    EXPECT_EQ(s.emu.err, "") << "the emulator saw no error";
}
