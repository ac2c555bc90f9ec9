// One GDB session: the packets a client sends over a Link, framed and checked (protocol.h),
// and the commands in them carried out on a Target, to the end of the session.
//
//   SocketLink link(fd, [&] { target.interrupt(); });
//   Session session(link, target);
//   const SessionEnd end = session.run();
//
// The session knows nothing of sockets: any Link will do, a scripted one in the tests.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link.h"
#include "protocol.h"
#include "target.h"

namespace halcyra::gdb {

enum class SessionEnd {
    detached,     // 'D': the client detached
    killed,       // 'k' or vKill: the client asked to end the program
    disconnected, // the connection closed without either
};

class Session {
public:
    // `log`, when given, gets every packet in and out, one a line.
    Session(Link& link, Target& target, std::FILE* log = nullptr);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Serves packets until the client detaches, kills or goes away.
    SessionEnd run();

    // The report of the last fault or halt the target stopped on; empty if none.
    const std::string& last_report() const { return last_report_; }

private:
    enum class Read { packet, too_long, closed };
    Read read_packet(std::string& payload);
    void reply(std::string_view data);
    void handle(std::string_view p);

    void read_all_registers();
    void write_all_registers(std::string_view hex);
    void read_register(std::string_view args);
    void write_register(std::string_view args);
    void read_memory(std::string_view args);
    void write_memory(std::string_view args, bool binary);
    void point(bool insert, std::string_view args);
    void resume_at(bool step, std::string_view address);
    void resume(bool step);
    void v_packet(std::string_view p);
    void query(std::string_view p);
    // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH of one document: `args` is "ANNEX:OFFSET,LENGTH".
    void transfer(std::string_view args, std::string_view annex, std::string_view document);
    void flash_packet(std::string_view p);
    // Text for the client's console, as 'O' packets no longer than it takes.
    void console(const std::string& text);
    // One line a packet: control bytes as '.', long ones cut.
    void log(std::string_view direction, std::string_view text) const;

    Link& link_;
    Target& target_;
    std::FILE* log_;
    std::string last_report_;
    bool ack_ = true;
    bool swbreak_ = false;
    std::vector<MemoryRegion> regions_; // the target's memory map, read at qSupported
    std::string memory_map_;            // as XML, empty without one
    std::string last_reply_;            // framed, for a resend
    StopReply last_stop_; // before anything runs: a step's SIGTRAP, at the reset vector
    std::optional<SessionEnd> end_;
};

} // namespace halcyra::gdb
