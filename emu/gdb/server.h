// A GDB remote serial protocol server for one client over TCP, in front of a Target: the
// listening socket and the connection (link.h) with a session on it (session.h).
//
//   Server server(target);
//   const std::uint16_t port = server.listen(*parse_endpoint("3333"));
//   std::printf("waiting for gdb on port %u\n", port);
//   server.serve(); // until the client detaches, kills or goes away
//
// The protocol has no authentication: whoever reaches the port controls the target. The
// server binds 127.0.0.1 unless a host is named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "link.h"
#include "session.h"
#include "target.h"

namespace halcyra::gdb {

class Server {
public:
    explicit Server(Target& target) : target_(target) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; returns the port bound. Throws ServerError.
    std::uint16_t listen(const Endpoint& where) { return listener_.listen(where); }
    // Waits for one client (after listen()) and serves it to the end of its session. The
    // listening socket is closed once the client is there, so a second one is refused.
    // Throws ServerError when no client can be accepted.
    SessionEnd serve();
    // From another thread (the emulator's on a signal): ends serve() as if the client had gone
    // away, whether it waits for a client (serve() returns SessionEnd::disconnected) or serves
    // one (the connection is shut down; a running target is interrupted).
    void stop();

    // The report of the last fault or halt the target stopped on; empty if none. The client
    // sees it too, as console output just before the stop.
    const std::string& last_report() const { return last_report_; }

    // Every packet in and out, one a line, for debugging the server.
    void set_log(std::FILE* log) { log_ = log; }

private:
    Target& target_;
    Listener listener_;
    std::mutex mutex_; // stopped_ and connection_, between serve() and stop()
    bool stopped_ = false;
    int connection_ = -1;
    std::string last_report_;
    std::FILE* log_ = nullptr;
};

} // namespace halcyra::gdb
