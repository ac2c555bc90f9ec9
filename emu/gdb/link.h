// The transport under a GDB session: the client's bytes in and out, and the interrupt byte
// (Ctrl-C, 0x03) that GDB sends out of band while the target runs.
//
//   Link        what a session needs of its connection (a test gives a scripted one)
//   SocketLink  a connected TCP socket, read by a thread of its own
//   Listener    the listening socket: binds, and accepts the one client
//
// Nothing here knows packets: a session (session.h) frames them on top, with protocol.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace halcyra::gdb {

// GDB's interrupt request: a byte on its own, outside any packet.
inline constexpr char interrupt_byte = '\x03';

class Link {
public:
    virtual ~Link() = default;

    // The next byte from the client, or -1 once the connection is closed.
    virtual int get() = 0;
    // Errors are not reported: a client that went away shows up as the end of get()'s bytes.
    virtual void put(std::string_view data) = 0;

    // Around Target::resume(). From begin_run() to end_run() an interrupt byte from the client
    // (and the end of the connection) interrupts the target at once instead of waiting in the
    // stream; begin_run() also takes an interrupt byte that came in with the resuming packet,
    // before the target was marked running.
    virtual void begin_run() = 0;
    virtual void end_run() = 0;
};

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: a free port, chosen by the system
};

// "[HOST:]PORT": PORT alone binds 127.0.0.1; HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]:3333"). nullopt on anything else.
std::optional<Endpoint> parse_endpoint(std::string_view text);
// "127.0.0.1:3333", "[::1]:3333"
std::string describe(const Endpoint& where);

// A connected socket. A reader thread takes every byte the client sends: while the target
// runs, an interrupt byte goes straight to `interrupt`; everything else waits in a queue for
// the serving thread, which reads it through get(). `interrupt` is called from the reader
// thread (or from begin_run()) and must not block.
class SocketLink : public Link {
public:
    // Takes the descriptor over; closes it when destroyed.
    SocketLink(int fd, std::function<void()> interrupt);
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    int get() override;
    void put(std::string_view data) override;
    void begin_run() override;
    void end_run() override;

private:
    void read_loop();

    int fd_;
    std::function<void()> interrupt_;
    std::mutex mutex_;
    std::condition_variable ready_; // bytes, or the end of them, for get()
    std::condition_variable space_; // room in the queue for the reader
    std::deque<char> queue_;
    bool closed_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::thread reader_; // last: starts once the rest is in place
};

// The listening socket for one client.
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and listens; returns the port bound. Throws ServerError.
    std::uint16_t listen(const Endpoint& where);
    // Waits for the client (after listen()) and returns its socket, with TCP_NODELAY set. The
    // listening socket is closed then, so a second client is refused. Throws ServerError.
    int accept();
    // From another thread: an accept() waiting, or yet to come, throws ServerError.
    void shut();

private:
    std::mutex mutex_; // fd_ between accept() and shut()
    int fd_ = -1;
};

} // namespace halcyra::gdb
