/*
 * Carries a debugger client's bytes over one TCP connection. An endpoint is parsed from text, a
 * listening socket is bound to it and yields one client, and a thread then reads that client's
 * socket into a queue which the serving thread empties through get(). Writes go straight to the
 * socket from put(). One mutex guards the queue and the flags for running, closed and stopping.
 * Between begin_run() and end_run() an interrupt byte skips the queue and calls the callback.
 */
#include "link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "protocol.h"

namespace halcyra::gdb {

namespace {

// Bytes read ahead of the serving thread. Beyond this the reader waits while the target is
// stopped, and drops everything but interrupts while it runs (when a client has nothing to
// send but those).
constexpr std::size_t queue_limit = 16 * max_packet;

} // namespace

// ---- The endpoint -------------------------------------------------------------------------

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    Endpoint where;
    std::string_view port = text;
    if (text.substr(0, 1) == "[") {
        const std::size_t close = text.find("]:");
        // "[::1]:3333" has its "]:" at 4, so the host is the 3 characters from 1 and the port
        // starts at 6. At 1 the brackets are empty, which is refused.
        if (close == std::string_view::npos || close == 1) {
            return std::nullopt;
        }
        where.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        // ":3333" names no host and keeps the default one, as "3333" does.
        if (colon > 0) {
            where.host = std::string(text.substr(0, colon));
        }
        port = text.substr(colon + 1);
    }
    // Five digits at most keep std::stoul from overflowing, and digits alone keep out the signs
    // and spaces it would accept.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(std::string(port));
    // 65536 to 99999 pass the length test and are caught here.
    if (number > 65535) {
        return std::nullopt;
    }
    where.port = static_cast<std::uint16_t>(number);
    return where;
}

std::string describe(const Endpoint& where) {
    const bool v6 = where.host.find(':') != std::string::npos;
    return (v6 ? "[" + where.host + "]" : where.host) + ":" + std::to_string(where.port);
}

// ---- The connected socket -----------------------------------------------------------------

SocketLink::SocketLink(int fd, std::function<void()> interrupt)
    : fd_(fd), interrupt_(std::move(interrupt)), reader_([this] { read_loop(); }) {}

SocketLink::~SocketLink() {
    {
        // Set under the mutex, so that the reader cannot miss the wake-up between testing its
        // condition and going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        space_.notify_one();
    }
    ::shutdown(fd_, SHUT_RDWR); // ends the reader's recv()
    // Joined before the descriptor is closed: its number could otherwise be reused while the
    // reader still calls recv() on it.
    reader_.join();
    ::close(fd_);
}

int SocketLink::get() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    // Bytes queued before the connection ended are still handed out; -1 comes after the last of
    // them.
    if (queue_.empty()) {
        return -1;
    }
    const char c = queue_.front();
    queue_.pop_front();
    space_.notify_one();
    // Through unsigned char, so that a byte 0xFF is 255 and not the -1 that means the end.
    return static_cast<unsigned char>(c);
}

void SocketLink::put(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL: a client that has gone gives an error here, not a SIGPIPE that would end
        // the process.
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SocketLink::begin_run() {
    const std::lock_guard lock(mutex_);
    running_ = true;
    // A reader waiting on a full queue must go on now, or it would not see an interrupt byte.
    space_.notify_one();
    // Only what precedes the first '$' is searched, as 0x03 inside a packet is data. Several
    // interrupt bytes make one interrupt.
    const auto packet = std::find(queue_.begin(), queue_.end(), '$');
    const auto end = std::remove(queue_.begin(), packet, interrupt_byte);
    // If the connection has ended, the reader thread is done and will not interrupt this run, so
    // it is done here.
    if (end != packet || closed_) {
        queue_.erase(end, packet);
        interrupt_();
    }
}

void SocketLink::end_run() {
    const std::lock_guard lock(mutex_);
    running_ = false;
}

void SocketLink::read_loop() {
    char buffer[4096];
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The limit is tested before a read, not for each byte: with 65535 queued and the
            // target stopped, a full buffer of 4096 is still taken.
            space_.wait(lock,
                        [this] { return queue_.size() < queue_limit || running_ || stopping_; });
            if (stopping_) {
                return;
            }
        }
        // Read without the mutex, so that get() and begin_run() can go on while no bytes come.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        if (n <= 0) {
            closed_ = true;
            if (running_) {
                interrupt_(); // so that resume() returns and the session ends
            }
            ready_.notify_one();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (running_ && buffer[i] == interrupt_byte) {
                // Called with mutex_ held: the callback must not call back into this link's get(),
                // begin_run() or end_run().
                interrupt_();
            } else if (!running_ || queue_.size() < queue_limit) {
                queue_.push_back(buffer[i]);
            }
        }
        ready_.notify_one();
    }
}

// ---- Listening and accepting --------------------------------------------------------------

Listener::~Listener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint16_t Listener::listen(const Endpoint& where) {
    if (fd_ >= 0) {
        throw ServerError("the GDB server listens already");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(where.port);
    if (const int e = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); e != 0) {
        throw ServerError(describe(where) + ": cannot listen: " + ::gai_strerror(e));
    }
    int error = 0;
    // The first address that binds and listens is kept; if none does, the last error is the one
    // reported.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            // Kept before close() can change errno.
            error = errno;
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        throw ServerError(describe(where) + ": cannot listen: " + std::strerror(error));
    }
    // Asked of the system, as port 0 lets it choose one.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

int Listener::accept() {
    if (fd_ < 0) {
        throw ServerError("the GDB server does not listen");
    }
    int fd = -1;
    do {
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int error = errno;
    {
        // Closed and cleared under the lock, so that shut() cannot act on a number already given
        // to another descriptor. The wait above is outside it, or shut() could not end that wait.
        const std::lock_guard lock(mutex_);
        ::close(fd_);
        fd_ = -1;
    }
    if (fd < 0) {
        throw ServerError(std::string("cannot accept a GDB client: ") + std::strerror(error));
    }
    // Sends short packets at once instead of holding them until earlier ones are acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void Listener::shut() {
    const std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR); // a waiting accept() fails at once, a later one too
    }
}

} // namespace halcyra::gdb
