// The server's layers apart: the link over a socket pair with no session on it, and the
// session over a scripted link with no socket under it, so that what each promises the other
// can be checked byte for byte, without timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fake_target.h"
#include "gdb/link.h"
#include "gdb/protocol.h"
#include "gdb/session.h"
#include "scripted_link.h"

using namespace gdb_test;
using namespace std::chrono_literals;
using halcyra::gdb::frame;

namespace {

// ---- The link: a SocketLink on one end of a socket pair, the test on the other ------------

class LinkOnAPair : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client_ = fds[1];
        interrupts_ = 0;
        link_.emplace(fds[0], [this] { ++interrupts_; });
    }
    void TearDown() override {
        link_.reset();
        if (client_ >= 0) {
            ::close(client_);
        }
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Sends a marker byte and waits for it: everything sent before it has been read in.
    void sync() {
        send("!");
        for (int c = link_->get(); c != '!'; c = link_->get()) {
            ASSERT_GE(c, 0) << "the connection closed before the marker";
            got_ += static_cast<char>(c);
        }
    }
    // Waits, a few seconds at most, for the count of interrupts to reach n.
    bool interrupted(int n) {
        for (int i = 0; i < 500 && interrupts_ < n; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return interrupts_ == n;
    }

    int client_ = -1;
    std::atomic<int> interrupts_{0};
    std::optional<halcyra::gdb::SocketLink> link_;
    std::string got_; // bytes sync() read before its marker
};

TEST_F(LinkOnAPair, AnInterruptByteWhileStoppedIsJustAByte) {
    // A stray Ctrl-C between packets must not stop the next resume.
    send("+\x03$qC#b4");
    sync();
    EXPECT_EQ(got_, "+\x03$qC#b4");
    EXPECT_EQ(interrupts_, 0);
}

TEST_F(LinkOnAPair, AnInterruptByteWhileRunningInterruptsAndIsNotQueued) {
    link_->begin_run();
    EXPECT_EQ(interrupts_, 0); // nothing was waiting
    send("\x03");
    EXPECT_TRUE(interrupted(1));
    link_->end_run();
    sync();
    EXPECT_EQ(got_, "");
}

TEST_F(LinkOnAPair, BeginRunTakesTheInterruptsQueuedBeforeTheNextPacket) {
    struct Case {
        std::string queued; // read in, not yet taken, as the run begins
        int interrupts;
        std::string left; // what get() then reads
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"\x03", 1, ""},
        {"+\x03\x03", 1, "+"},
        // Past a '$' the byte is data: an X packet's binary payload may hold 0x03.
        {"$X0,1:\x03#1e", 0, "$X0,1:\x03#1e"},
        {"\x03$X0,1:\x03#1e", 1, "$X0,1:\x03#1e"},
    };
    for (const Case& k : cases) {
        TearDown();
        SetUp();
        send("!" + k.queued);
        ASSERT_EQ(link_->get(), '!'); // the marker first: the rest was read in with it
        link_->begin_run();
        link_->end_run();
        EXPECT_EQ(interrupts_, k.interrupts) << testing::PrintToString(k.queued);
        got_.clear();
        sync();
        EXPECT_EQ(got_, k.left) << testing::PrintToString(k.queued);
    }
}

TEST_F(LinkOnAPair, TheConnectionClosing) {
    // While stopped: the bytes before the close are read, then the end; nothing interrupts.
    send("$qC#b4");
    ::close(std::exchange(client_, -1));
    std::string bytes;
    for (int c = link_->get(); c >= 0; c = link_->get()) {
        bytes += static_cast<char>(c);
    }
    EXPECT_EQ(bytes, "$qC#b4");
    EXPECT_EQ(link_->get(), -1);
    EXPECT_EQ(interrupts_, 0);
    // Once closed, a run is interrupted at once, so that resume() returns.
    link_->begin_run();
    EXPECT_EQ(interrupts_, 1);
    link_->end_run();
}

TEST_F(LinkOnAPair, TheConnectionClosingWhileRunningInterrupts) {
    link_->begin_run();
    ::close(std::exchange(client_, -1));
    EXPECT_TRUE(interrupted(1));
    link_->end_run();
    EXPECT_EQ(link_->get(), -1);
}

// ---- The session: a scripted link, every byte the session sends kept -----------------------

using halcyra::gdb::Session;
using halcyra::gdb::SessionEnd;

TEST(GdbSessionOverALink, ResumesOnlyInsideARunOnTheLink) {
    // A resume() outside begin_run()/end_run() would leave Ctrl-C queued as data.
    struct Case {
        const char* packet;
        int runs;
    };
    const std::vector<Case> cases = {
        {"s", 1},
        {"c", 1},
        {"S05", 1},
        {"C05", 1},
        {"c100", 1},
        {"s104", 1},
        {"C05;100", 1},
        {"vCont;s", 1},
        {"vCont;c:1", 1},
        {"vCont;C05", 1},
        {"vCont;t", 0},
        {"czz", 0},
        {"Cxx", 0},
        {"vCont;c:2", 0},
        {"vCont;x", 0},
        {"?", 0},
        {"g", 0},
        {"m0,4", 0},
        {"qRcmd,74696d65", 0},
    };
    for (const Case& k : cases) {
        FakeTarget target;
        target.script.push_back({StopReply::Why::sw_breakpoint, 0, Signal::none, ""});
        ScriptedLink link("+" + frame(k.packet), target);
        Session session(link, target);
        EXPECT_EQ(session.run(), SessionEnd::disconnected) << k.packet;
        EXPECT_EQ(link.runs, k.runs) << k.packet;
        EXPECT_EQ(target.resumes, k.runs) << k.packet;
        EXPECT_TRUE(target.detached) << k.packet;
    }
}

TEST(GdbSessionOverALink, TheLogHasALineAPacket) {
    FakeTarget target;
    target.script.push_back({StopReply::Why::halted, 0, Signal::none, "core halted at 0x130"});
    const std::string long_read = "m" + std::string(250, '0') + ",4";
    const std::string in = frame("qC") + "$qC#00" + frame(std::string(5000, 'q')) +
                           frame("X10000000,2:\x01\x7f") + frame(long_read) + frame("c") +
                           frame("D");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    ScriptedLink link(in, target);
    Session session(link, target, log);
    EXPECT_EQ(session.run(), SessionEnd::detached);
    std::fclose(log);
    const std::string lines(text, size);
    std::free(text);
    EXPECT_EQ(lines, "gdb <- qC\n"
                     "gdb -> QC1\n"
                     "gdb <- (bad checksum)\n"
                     "gdb <- (packet beyond PacketSize)\n"
                     "gdb -> E02\n"
                     "gdb <- X10000000,2:..\n"
                     "gdb -> OK\n"
                     "gdb <- " +
                         long_read.substr(0, 200) +
                         "...\n"
                         "gdb -> 00040010\n"
                         "gdb <- c\n"
                         "gdb -> O core halted at 0x130\n"
                         "gdb -> T11thread:1;\n"
                         "gdb <- D\n"
                         "gdb -> OK\n");
    EXPECT_EQ(session.last_report(), "core halted at 0x130");
}

} // namespace
