/*
 * Drives a GDB server over a loopback socket and runs that server on a second thread while a test
 * talks to it. Sending loops until every byte is out, and reading takes one byte at a time, so a
 * packet's reader stops right after its checksum and leaves what follows for the next call.
 * Connected starts listening, then serving, then connects, in the order its members are declared,
 * and tears down by closing the client first.
 */
#include "client.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "gdb/protocol.h"

namespace gdb_test {

Client::Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1; // as GDB does: no waiting to fill a segment
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Client::~Client() {
    close();
}

void Client::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Lets close() be called again, as the destructor does after an explicit close, without
        // closing a descriptor number that has since been reused.
        fd_ = -1;
    }
}

void Client::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of a SIGPIPE that would kill the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("the server closed the connection");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int Client::read_byte() {
    unsigned char c = 0;
    return ::recv(fd_, &c, 1, 0) == 1 ? c : -1;
}

std::string Client::read_raw(std::size_t n) {
    std::string bytes;
    for (int c = 0; bytes.size() < n && (c = read_byte()) >= 0;) {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

std::string Client::read_packet() {
    int c = read_byte();
    // Anything before '$' is dropped, a stray '+' included.
    while (c != '$') {
        if (c < 0) {
            return "<closed>";
        }
        c = read_byte();
    }
    std::string payload;
    for (c = read_byte(); c != '#'; c = read_byte()) {
        if (c < 0) {
            return "<closed>";
        }
        payload += static_cast<char>(c);
    }
    const int high = read_byte();
    const int low = read_byte();
    const char digits[] = {static_cast<char>(high), static_cast<char>(low)};
    const auto sum = halcyra::gdb::from_hex(std::string_view(digits, 2));
    if (!sum || (*sum)[0] != halcyra::gdb::checksum(payload)) {
        return "<bad checksum>";
    }
    return payload;
}

std::string Client::exchange(std::string_view payload) {
    send_raw(halcyra::gdb::frame(payload));
    const int ack = read_byte();
    if (ack != '+') {
        return ack < 0 ? "<closed>" : "<no ack: " + std::string(1, static_cast<char>(ack)) + ">";
    }
    std::string reply = read_packet();
    send_raw("+");
    return reply;
}

// Only an orderly close makes recv return 0. A timeout or a reset gives -1 and so false, and a
// byte that does arrive is consumed.
bool Client::sees_close() {
    char c = 0;
    return ::recv(fd_, &c, 1, 0) == 0;
}

Connected::Connected(void (*setup)(FakeTarget&))
    : port(start(setup)),
      serving(std::async(std::launch::async, [this] { return server.serve(); })), client(port) {}

std::uint16_t Connected::start(void (*setup)(FakeTarget&)) {
    if (setup != nullptr) {
        setup(target);
    }
    return server.listen({});
}

Connected::~Connected() {
    client.close();
    // After end() has taken the result the future is no longer valid and must not be waited on.
    // Aborting matters because the destructor of a future from std::async would block for as long
    // as serve() runs.
    if (serving.valid() && serving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "serve() did not end after the client went away\n");
        std::abort();
    }
}

halcyra::gdb::SessionEnd Connected::end() {
    if (serving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "serve() did not end\n");
        std::abort();
    }
    // get() empties the future, so end() can be called only once.
    return serving.get();
}

} // namespace gdb_test
