// gdb-multiarch itself as the client, against the server and the fake target: it must take
// the target description (an M-profile core, xpsr shown), read memory, and stop on
// breakpoints, watchpoints, faults and the halt as GDB users know them.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake_target.h"
#include "gdb/server.h"
#include "output.h"
#include "run.h"

using namespace gdb_test;
using halcyra::gdb::Server;
using halcyra::gdb::SessionEnd;

namespace {

struct GdbRun {
    halcyra::test::Run gdb;
    SessionEnd end;
};

// gdb-multiarch in batch mode with these commands after "target remote"; nothing is read from
// its standard input.
std::vector<std::string> gdb_command(std::uint16_t port, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {GDB_MULTIARCH,
                                     "-batch",
                                     "-nx",
                                     "-ex",
                                     "set remotetimeout 5",
                                     "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string& c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    return argv;
}

// Serves one gdb-multiarch session; `meanwhile` runs while gdb does.
GdbRun run_gdb(FakeTarget& target, const std::vector<std::string>& commands,
               void (*meanwhile)(FakeTarget&, halcyra::test::Child&) = nullptr) {
    Server server(target);
    const std::uint16_t port = server.listen({});
    auto serving = std::async(std::launch::async, [&] { return server.serve(); });
    halcyra::test::Child gdb(gdb_command(port, commands));
    if (meanwhile != nullptr && gdb.started()) {
        meanwhile(target, gdb);
    }
    GdbRun s{{gdb.wait(), gdb.out(), gdb.err()}, SessionEnd::disconnected};
    if (serving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "serve() did not end with gdb\n");
        std::abort();
    }
    s.end = serving.get();
    return s;
}

// What gdb said on standard error besides its word on having no executable file, which is
// what the target sends to be shown (monitor replies, stop reports) and any complaint.
std::string target_output(const std::string& err) {
    const std::string no_file =
        "warning: No executable has been specified and target does not support\n"
        "determining executable automatically.  Try using the \"file\" command.\n";
    const std::size_t at = err.find(no_file);
    return at == std::string::npos ? err : err.substr(0, at) + err.substr(at + no_file.size());
}

bool gdb_present() {
    return ::access(GDB_MULTIARCH, X_OK) == 0;
}

} // namespace

TEST(GdbMultiarch, RegistersMemoryBreakpointsWatchpoints) {
    ASSERT_TRUE(gdb_present()) << GDB_MULTIARCH << " not found: tools/deps/install.sh installs it";
    FakeTarget target;
    const GdbRun s = run_gdb(target, {
                                         "info registers",
                                         "x/2xw 0",
                                         "break *0x110",
                                         "continue",
                                         "stepi",
                                         "print/x $pc",
                                         "watch *(int*)0x10000010",
                                         "continue",
                                         "monitor help",
                                     });
    const std::string& out = s.gdb.out;
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_EQ(s.end, SessionEnd::detached) << out << s.gdb.err;
    EXPECT_TRUE(target.detached);
    // info registers: the core's registers by the description's names, system ones too
    EXPECT_TRUE(halcyra::test::says(out, "xpsr           0x1000000")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "pc             0x100")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "sp             0x10000400")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "r12            0xcccccccc")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "msp            0x10000400")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "primask        0x0")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "basepri        0xa0")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "faultmask      0x0")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "control        0x1")) << out;
    // x/2xw 0: the vector table's first words
    EXPECT_TRUE(halcyra::test::says(out, "0x0:\t0x10000400\t0x00000101")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "Breakpoint 1, 0x00000110 in ?? ()")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "$1 = 0x112")) << out;
    EXPECT_TRUE(halcyra::test::says(
        out, "Hardware watchpoint 2: *(int*)0x10000010\n\nOld value = 0\nNew value = 1"))
        << out;
    // Target output goes to gdb's standard error in batch mode.
    EXPECT_EQ(target_output(s.gdb.err), "time pins reset fault help\n");
}

TEST(GdbMultiarch, FaultAndHaltAreStopsThatCanBeInspected) {
    ASSERT_TRUE(gdb_present()) << GDB_MULTIARCH << " not found: tools/deps/install.sh installs it";
    FakeTarget target;
    target.script = {
        {StopReply::Why::fault, 0, Signal::sigill, "undefined instruction at 0x00000100"},
        {StopReply::Why::halted, 0, Signal::none, "core halted with interrupts off"},
    };
    const GdbRun s = run_gdb(target, {"continue", "continue", "x/1xw 4", "info registers pc"});
    const std::string& out = s.gdb.out;
    EXPECT_EQ(s.gdb.exit_code, 0) << s.gdb.err;
    EXPECT_EQ(s.end, SessionEnd::detached) << out << s.gdb.err;
    EXPECT_EQ(target_output(s.gdb.err),
              "undefined instruction at 0x00000100\ncore halted with interrupts off\n");
    EXPECT_TRUE(halcyra::test::says(out, "Program received signal SIGILL, Illegal instruction."))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "Program received signal SIGSTOP")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "0x4:\t0x00000101")) << out;
    EXPECT_TRUE(halcyra::test::says(out, "pc             0x100")) << out;
    EXPECT_FALSE(halcyra::test::says(out, "exited")) << out;
}

TEST(GdbMultiarch, CtrlCInterruptsAContinue) {
    ASSERT_TRUE(gdb_present()) << GDB_MULTIARCH << " not found: tools/deps/install.sh installs it";
    FakeTarget target; // no breakpoints: a continue runs until interrupted
    const GdbRun s =
        run_gdb(target, {"continue", "print/x $pc"}, [](FakeTarget& t, halcyra::test::Child& gdb) {
            if (t.wait_until_running(std::chrono::seconds(10))) {
                gdb.signal(SIGINT); // Ctrl-C at gdb's terminal
            }
        });
    const std::string& out = s.gdb.out;
    EXPECT_EQ(s.gdb.exit_code, 0) << out << s.gdb.err;
    EXPECT_EQ(s.end, SessionEnd::detached) << out << s.gdb.err;
    EXPECT_TRUE(
        halcyra::test::says(out, "Program received signal SIGINT, Interrupt.\n0x00000900 in ?? ()"))
        << out;
    EXPECT_TRUE(halcyra::test::says(out, "$1 = 0x900")) << out;
}
