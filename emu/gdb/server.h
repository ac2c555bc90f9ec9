// A GDB remote serial protocol server for one client over TCP, in front of a Target.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "target.h"

namespace halcyra::gdb {

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: a free port, chosen by the system
};

// "[HOST:]PORT": PORT alone binds 127.0.0.1; HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]:3333"). nullopt on anything else.
std::optional<Endpoint> parse_endpoint(std::string_view text);

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SessionEnd {
    detached,     // 'D': the client detached
    killed,       // 'k' or vKill: the client asked to end the program
    disconnected, // the connection closed without either
};

class Server {
public:
    explicit Server(Target& target) : target_(target) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; returns the port bound. Throws ServerError.
    std::uint16_t listen(const Endpoint& where);
    // Waits for one client (after listen()) and serves it to the end of its session. The
    // listening socket is closed once the client is there, so a second one is refused.
    // Throws ServerError when no client can be accepted.
    SessionEnd serve();

    // The report of the last fault or halt the target stopped on; empty if none. The client
    // sees it too, as console output just before the stop.
    const std::string& last_report() const { return last_report_; }

    // Every packet in and out, one a line, for debugging the server.
    void set_log(std::FILE* log) { log_ = log; }

private:
    Target& target_;
    int listen_fd_ = -1;
    std::string last_report_;
    std::FILE* log_ = nullptr;
};

} // namespace halcyra::gdb
