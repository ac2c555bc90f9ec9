#include "server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "protocol.h"

namespace halcyra::gdb {

namespace {

constexpr char interrupt_byte = '\x03';
// Bytes read ahead of the serving thread. Beyond this the reader waits while the target is
// stopped, and drops everything but interrupts while it runs (when a client has nothing to
// send but those).
constexpr std::size_t queue_limit = 16 * max_packet;

// The client's socket. A reader thread takes every byte the client sends: while the target
// runs, an interrupt byte goes straight to Target::interrupt(); everything else waits in a
// queue for the serving thread, which reads it through get().
class Link {
public:
    Link(int fd, Target& target) : fd_(fd), target_(target), reader_([this] { read_loop(); }) {}
    ~Link() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            space_.notify_one();
        }
        ::shutdown(fd_, SHUT_RDWR); // ends the reader's recv()
        reader_.join();
        ::close(fd_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The next byte from the client, or -1 once the connection is closed.
    int get() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (queue_.empty()) {
            return -1;
        }
        const char c = queue_.front();
        queue_.pop_front();
        space_.notify_one();
        return static_cast<unsigned char>(c);
    }

    // Errors are not reported: a client that went away shows up as the end of get()'s bytes.
    void put(std::string_view data) {
        while (!data.empty()) {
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

    // Around Target::resume(). An interrupt byte that came in with the resuming packet,
    // before the target was marked running, is taken here.
    void begin_run() {
        const std::lock_guard lock(mutex_);
        running_ = true;
        space_.notify_one();
        const auto packet = std::find(queue_.begin(), queue_.end(), '$');
        const auto end = std::remove(queue_.begin(), packet, interrupt_byte);
        if (end != packet || closed_) {
            queue_.erase(end, packet);
            target_.interrupt();
        }
    }
    void end_run() {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    void read_loop() {
        char buffer[4096];
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                space_.wait(
                    lock, [this] { return queue_.size() < queue_limit || running_ || stopping_; });
                if (stopping_) {
                    return;
                }
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            const std::lock_guard lock(mutex_);
            if (n <= 0) {
                closed_ = true;
                if (running_) {
                    target_.interrupt(); // so that resume() returns and the session ends
                }
                ready_.notify_one();
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (running_ && buffer[i] == interrupt_byte) {
                    target_.interrupt();
                } else if (!running_ || queue_.size() < queue_limit) {
                    queue_.push_back(buffer[i]);
                }
            }
            ready_.notify_one();
        }
    }

    int fd_;
    Target& target_;
    std::mutex mutex_;
    std::condition_variable ready_; // bytes, or the end of them, for get()
    std::condition_variable space_; // room in the queue for the reader
    std::deque<char> queue_;
    bool closed_ = false;
    bool running_ = false;
    bool stopping_ = false;
    std::thread reader_; // last: starts once the rest is in place
};

// "1", "0", "-1", "p1.1", "p1.-1", "p-1.-1": the one thread there is, or any thread.
bool our_thread(std::string_view id) {
    if (!id.empty() && id[0] == 'p') {
        const std::size_t dot = id.find('.');
        if (dot == std::string_view::npos) {
            return our_thread(id.substr(1));
        }
        return our_thread(id.substr(1, dot - 1)) && our_thread(id.substr(dot + 1));
    }
    return id == "1" || id == "0" || id == "-1";
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

class Session {
public:
    Session(int fd, Target& target, std::string& last_report, std::FILE* log)
        : link_(fd, target), target_(target), last_report_(last_report), log_(log) {}

    SessionEnd run() {
        std::string packet;
        for (;;) {
            const Read r = read_packet(packet);
            if (r == Read::closed) {
                target_.detach();
                return SessionEnd::disconnected;
            }
            if (r == Read::too_long) {
                log("<-", "(packet beyond PacketSize)");
                reply(error_too_long);
                continue;
            }
            log("<-", packet);
            handle(packet);
            if (end_) {
                return *end_;
            }
        }
    }

private:
    enum class Read { packet, too_long, closed };

    Read read_packet(std::string& payload) {
        for (;;) {
            int c = link_.get();
            while (c != '$') {
                if (c < 0) {
                    return Read::closed;
                }
                if (c == '-' && ack_ && !last_reply_.empty()) {
                    link_.put(last_reply_); // the client did not get our last reply right
                }
                c = link_.get(); // '+', a stray interrupt byte, noise between packets
            }
            payload.clear();
            bool too_long = false;
            unsigned sum = 0;
            for (c = link_.get(); c != '#'; c = link_.get()) {
                if (c < 0) {
                    return Read::closed;
                }
                if (c == '$') { // a new packet begins: the one so far is dropped
                    payload.clear();
                    too_long = false;
                    sum = 0;
                    continue;
                }
                sum += static_cast<unsigned>(c);
                if (payload.size() < max_packet) {
                    payload += static_cast<char>(c);
                } else {
                    too_long = true;
                }
            }
            const int high = link_.get();
            const int low = link_.get();
            if (high < 0 || low < 0) {
                return Read::closed;
            }
            const char digits[] = {static_cast<char>(high), static_cast<char>(low)};
            const auto given = from_hex(std::string_view(digits, 2));
            if (!given || (*given)[0] != (sum & 0xFF)) {
                log("<-", "(bad checksum)");
                link_.put("-");
                continue; // the client sends it again
            }
            if (ack_) {
                link_.put("+");
            }
            return too_long ? Read::too_long : Read::packet;
        }
    }

    void reply(std::string_view data) {
        log("->", data);
        last_reply_ = frame(data);
        link_.put(last_reply_);
    }

    void handle(std::string_view p) {
        switch (p.empty() ? '\0' : p[0]) {
        case '?':
            return reply(stop_reply(last_stop_, swbreak_));
        case 'g':
            return read_all_registers();
        case 'G':
            return write_all_registers(p.substr(1));
        case 'p':
            return read_register(p.substr(1));
        case 'P':
            return write_register(p.substr(1));
        case 'm':
            return read_memory(p.substr(1));
        case 'M':
            return write_memory(p.substr(1), false);
        case 'X':
            return write_memory(p.substr(1), true);
        case 'c':
        case 's':
            return resume_at(p[0] == 's', p.substr(1));
        case 'C':
        case 'S': {
            // The signal cannot be given to a microcontroller: resume without it.
            const std::size_t semicolon = p.find(';');
            const bool at = semicolon != std::string_view::npos;
            if (!parse_u32(at ? p.substr(1, semicolon - 1) : p.substr(1))) {
                return reply(error_malformed);
            }
            return resume_at(p[0] == 'S', at ? p.substr(semicolon + 1) : std::string_view());
        }
        case 'Z':
        case 'z':
            return point(p[0] == 'Z', p.substr(1));
        case 'H':
            return reply(p.size() > 1 && our_thread(p.substr(2)) ? "OK" : error_malformed);
        case 'T':
            return reply(our_thread(p.substr(1)) ? "OK" : error_malformed);
        case 'D':
            target_.detach();
            reply("OK");
            end_ = SessionEnd::detached;
            return;
        case 'k': // no reply: the client closes the connection
            target_.kill();
            end_ = SessionEnd::killed;
            return;
        case 'q':
            return query(p);
        case 'Q':
            if (p == "QStartNoAckMode") {
                reply("OK"); // still acknowledged; the next packet is not
                ack_ = false;
                return;
            }
            return reply("");
        case 'v':
            return v_packet(p);
        default:
            return reply("");
        }
    }

    void read_all_registers() {
        std::string out;
        for (const std::uint32_t value : target_.read_registers()) {
            out += to_hex_le32(value);
        }
        reply(out);
    }

    void write_all_registers(std::string_view hex) {
        if (hex.size() != reg_count * 8) {
            return reply(error_malformed);
        }
        Registers values{};
        for (std::size_t i = 0; i < reg_count; ++i) {
            const auto value = from_hex_le32(hex.substr(i * 8, 8));
            if (!value) {
                return reply(error_malformed);
            }
            values[i] = *value;
        }
        // Only those that change: sp is msp or psp under another name, and writing all in
        // order would undo a change to one by the old value of the other.
        const Registers now = target_.read_registers();
        bool ok = true;
        for (std::size_t i = 0; i < reg_count; ++i) {
            if (values[i] != now[i]) {
                ok = target_.write_register(static_cast<Reg>(i), values[i]) && ok;
            }
        }
        reply(ok ? "OK" : error_refused);
    }

    static std::optional<Reg> register_number(std::string_view hex) {
        const auto n = parse_u32(hex);
        if (!n || *n >= reg_count) {
            return std::nullopt;
        }
        return static_cast<Reg>(*n);
    }

    void read_register(std::string_view args) {
        const auto reg = register_number(args);
        if (!reg) {
            return reply(error_malformed);
        }
        reply(to_hex_le32(target_.read_registers()[static_cast<std::size_t>(*reg)]));
    }

    void write_register(std::string_view args) {
        const std::size_t equals = args.find('=');
        const auto reg = register_number(args.substr(0, equals));
        const auto value = equals == std::string_view::npos
                               ? std::nullopt
                               : from_hex_le32(args.substr(equals + 1));
        if (!reg || !value) {
            return reply(error_malformed);
        }
        reply(target_.write_register(*reg, *value) ? "OK" : error_refused);
    }

    static bool fits(const Range& r) {
        return std::uint64_t{r.address} + r.length <= std::uint64_t{1} << 32;
    }

    void read_memory(std::string_view args) {
        auto range = parse_range(args);
        if (!range) {
            return reply(error_malformed);
        }
        // A reply is at most a packet: a longer read is answered in part, as the protocol
        // allows, and the client asks for the rest.
        range->length = std::min<std::uint32_t>(range->length, max_packet / 2);
        if (!fits(*range)) {
            return reply(error_memory);
        }
        std::vector<std::uint8_t> bytes(range->length);
        if (!target_.read_memory(range->address, bytes)) {
            return reply(error_memory);
        }
        reply(to_hex(bytes));
    }

    void write_memory(std::string_view args, bool binary) {
        const std::size_t colon = args.find(':');
        const auto range = parse_range(args.substr(0, colon));
        if (!range || colon == std::string_view::npos) {
            return reply(error_malformed);
        }
        const std::string_view data = args.substr(colon + 1);
        std::vector<std::uint8_t> bytes;
        if (binary) {
            const auto raw = unescape_binary(data);
            if (!raw) {
                return reply(error_malformed);
            }
            bytes.assign(raw->begin(), raw->end());
        } else {
            auto decoded = from_hex(data);
            if (!decoded) {
                return reply(error_malformed);
            }
            bytes = std::move(*decoded);
        }
        if (bytes.size() != range->length) {
            return reply(error_malformed);
        }
        if (bytes.empty()) {
            return reply("OK"); // GDB's probe for X
        }
        if (!fits(*range) || !target_.write_memory(range->address, bytes)) {
            return reply(error_memory);
        }
        reply("OK");
    }

    void point(bool insert, std::string_view args) {
        const std::size_t comma = args.find(',');
        if (comma == std::string_view::npos) {
            return reply(error_malformed);
        }
        const auto type = parse_u32(args.substr(0, comma));
        const auto range = parse_range(args.substr(comma + 1));
        if (!type || !range) {
            return reply(error_malformed);
        }
        if (*type > static_cast<unsigned>(Point::access_watch)) {
            return reply(""); // a kind we do not know
        }
        const Point kind = static_cast<Point>(*type);
        const PointResult r = insert ? target_.insert_point(kind, range->address, range->length)
                                     : target_.remove_point(kind, range->address, range->length);
        switch (r) {
        case PointResult::done:
            return reply("OK");
        case PointResult::unsupported:
            return reply("");
        case PointResult::refused:
            break;
        }
        reply(error_refused);
    }

    void resume_at(bool step, std::string_view address) {
        if (!address.empty()) {
            const auto pc = parse_u32(address);
            if (!pc) {
                return reply(error_malformed);
            }
            if (!target_.write_register(Reg::pc, *pc)) {
                return reply(error_refused);
            }
        }
        resume(step);
    }

    void resume(bool step) {
        link_.begin_run();
        const StopReply stop = target_.resume(step);
        link_.end_run();
        last_stop_ = stop;
        if (!stop.report.empty()) {
            last_report_ = stop.report;
            // Console output for the user, shown just above GDB's own word on the stop.
            log("->", "O " + stop.report);
            link_.put(frame("O" + to_hex(stop.report + "\n")));
        }
        reply(stop_reply(stop, swbreak_));
    }

    void v_packet(std::string_view p) {
        if (p == "vCont?") {
            return reply("vCont;c;C;s;S;t");
        }
        if (starts_with(p, "vKill")) {
            target_.kill();
            reply("OK");
            end_ = SessionEnd::killed;
            return;
        }
        if (!starts_with(p, "vCont;")) {
            return reply("");
        }
        // The leftmost action that applies to our thread wins.
        std::string_view actions = p.substr(6);
        while (!actions.empty()) {
            const std::size_t semicolon = actions.find(';');
            const std::string_view action = actions.substr(0, semicolon);
            actions = semicolon == std::string_view::npos ? std::string_view()
                                                          : actions.substr(semicolon + 1);
            const std::size_t colon = action.find(':');
            const std::string_view what = action.substr(0, colon);
            if (what.empty()) {
                return reply(error_malformed);
            }
            const char letter = what[0];
            const bool with_signal = letter == 'C' || letter == 'S';
            const bool plain = letter == 'c' || letter == 's' || letter == 't';
            if ((plain && what.size() != 1) || (with_signal && !parse_u32(what.substr(1))) ||
                (!plain && !with_signal)) {
                return reply(error_malformed);
            }
            if (colon != std::string_view::npos && !our_thread(action.substr(colon + 1))) {
                continue;
            }
            if (letter == 't') {
                return reply("T00thread:1;"); // it is stopped already
            }
            return resume(letter == 's' || letter == 'S');
        }
        reply(error_malformed); // nothing for our thread
    }

    void query(std::string_view p) {
        if (starts_with(p, "qSupported")) {
            swbreak_ = p.find("swbreak+") != std::string_view::npos;
            return reply("PacketSize=" + hex_number(max_packet) +
                         ";qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+");
        }
        if (starts_with(p, "qXfer:features:read:")) {
            return features(p.substr(20));
        }
        if (p == "qAttached" || starts_with(p, "qAttached:")) {
            return reply("1"); // detach, not kill, when the client quits
        }
        if (p == "qC") {
            return reply("QC1");
        }
        if (p == "qfThreadInfo") {
            return reply("m1");
        }
        if (p == "qsThreadInfo") {
            return reply("l");
        }
        if (starts_with(p, "qRcmd,")) {
            const auto command = from_hex(p.substr(6));
            if (!command) {
                return reply(error_malformed);
            }
            std::string text = target_.monitor(std::string(command->begin(), command->end()));
            if (text.empty()) {
                return reply("OK");
            }
            if (text.back() != '\n') {
                text += '\n';
            }
            return reply(to_hex(text));
        }
        reply("");
    }

    // "target.xml:OFFSET,LENGTH"
    void features(std::string_view args) {
        const std::size_t colon = args.find(':');
        if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") {
            return reply("E00");
        }
        const auto range = parse_range(args.substr(colon + 1));
        if (!range) {
            return reply("E00");
        }
        const std::string_view xml = target_xml();
        if (range->address >= xml.size()) {
            return reply("l");
        }
        const std::string_view part =
            xml.substr(range->address, std::min<std::size_t>(range->length, max_packet / 2));
        const bool last = range->address + part.size() >= xml.size();
        reply((last ? "l" : "m") + escape_binary(part));
    }

    static std::string hex_number(std::size_t n) {
        char text[20];
        std::snprintf(text, sizeof text, "%zx", n);
        return text;
    }

    // One line a packet: control bytes as '.', long ones cut.
    void log(std::string_view direction, std::string_view text) const {
        if (log_ == nullptr) {
            return;
        }
        std::string line(text.substr(0, 200));
        std::replace_if(
            line.begin(), line.end(), [](char c) { return c < ' ' || c > '~'; }, '.');
        std::fprintf(log_, "gdb %.*s %s%s\n", static_cast<int>(direction.size()), direction.data(),
                     line.c_str(), text.size() > line.size() ? "..." : "");
    }

    Link link_;
    Target& target_;
    std::string& last_report_;
    std::FILE* log_;
    bool ack_ = true;
    bool swbreak_ = false;
    std::string last_reply_; // framed, for a resend
    StopReply last_stop_;    // before anything runs: a step's SIGTRAP, at the reset vector
    std::optional<SessionEnd> end_;
};

std::string describe(const Endpoint& where) {
    const bool v6 = where.host.find(':') != std::string::npos;
    return (v6 ? "[" + where.host + "]" : where.host) + ":" + std::to_string(where.port);
}

} // namespace

std::optional<Endpoint> parse_endpoint(std::string_view text) {
    Endpoint where;
    std::string_view port = text;
    if (starts_with(text, "[")) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos || close == 1) {
            return std::nullopt;
        }
        where.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (colon > 0) {
            where.host = std::string(text.substr(0, colon));
        }
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(std::string(port));
    if (number > 65535) {
        return std::nullopt;
    }
    where.port = static_cast<std::uint16_t>(number);
    return where;
}

Server::~Server() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
}

std::uint16_t Server::listen(const Endpoint& where) {
    if (listen_fd_ >= 0) {
        throw ServerError("the GDB server listens already");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(where.port);
    if (const int e = ::getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); e != 0) {
        throw ServerError("cannot listen on " + describe(where) + ": " + ::gai_strerror(e));
    }
    int error = 0;
    for (const addrinfo* a = found; a != nullptr && listen_fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            error = errno;
            ::close(fd);
            continue;
        }
        listen_fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (listen_fd_ < 0) {
        throw ServerError("cannot listen on " + describe(where) + ": " + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

SessionEnd Server::serve() {
    if (listen_fd_ < 0) {
        throw ServerError("the GDB server does not listen");
    }
    int fd = -1;
    do {
        fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const int error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (fd < 0) {
        throw ServerError(std::string("cannot accept a GDB client: ") + std::strerror(error));
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Session session(fd, target_, last_report_, log_);
    return session.run();
}

} // namespace halcyra::gdb
