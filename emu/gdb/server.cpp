#include "server.h"

#include <sys/socket.h>

namespace halcyra::gdb {

SessionEnd Server::serve() {
    int fd = -1;
    try {
        fd = listener_.accept();
    } catch (const ServerError&) {
        const std::lock_guard lock(mutex_);
        if (stopped_) {
            return SessionEnd::disconnected;
        }
        throw;
    }
    SocketLink link(fd, [this] { target_.interrupt(); });
    {
        const std::lock_guard lock(mutex_);
        connection_ = fd;
        if (stopped_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    Session session(link, target_, log_);
    const SessionEnd end = session.run();
    {
        const std::lock_guard lock(mutex_);
        connection_ = -1; // the link closes it
    }
    if (!session.last_report().empty()) {
        last_report_ = session.last_report();
    }
    return end;
}

void Server::stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    listener_.shut();
    if (connection_ >= 0) {
        // The reader sees the end of the connection: the session ends as when a client goes.
        ::shutdown(connection_, SHUT_RDWR);
    }
}

} // namespace halcyra::gdb
