// The test's side of the connection: a GDB client that sends what it is told, byte for byte,
// and reads what comes back, never waiting more than a few seconds for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "fake_target.h"
#include "gdb/server.h"

namespace gdb_test {

class Client {
public:
    explicit Client(std::uint16_t port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send_raw(std::string_view bytes);
    // The next byte, or -1 when the connection closed or nothing came in time.
    int read_byte();
    // Up to n bytes, fewer when the connection closes or nothing more comes in time.
    std::string read_raw(std::size_t n);
    // The next packet's payload (its checksum checked); "<closed>" or "<bad checksum>".
    std::string read_packet();
    // Sends a packet, expects the '+', reads the reply and acknowledges it.
    std::string exchange(std::string_view payload);
    // True when the server closes the connection (rather than sending anything more).
    bool sees_close();
    void close();

private:
    int fd_ = -1;
};

// A server on a free port of 127.0.0.1 in front of a FakeTarget, serving on a thread of its
// own, and a client connected to it. `setup` adjusts the target before serving starts.
class Connected {
public:
    explicit Connected(void (*setup)(FakeTarget&) = nullptr);
    ~Connected();
    Connected(const Connected&) = delete;
    Connected& operator=(const Connected&) = delete;

    // How serve() ended; fails the test when it has not ended within a few seconds.
    halcyra::gdb::SessionEnd end();

    FakeTarget target;
    halcyra::gdb::Server server{target};
    std::uint16_t port;
    std::future<halcyra::gdb::SessionEnd> serving;
    Client client;

private:
    std::uint16_t start(void (*setup)(FakeTarget&));
};

} // namespace gdb_test
