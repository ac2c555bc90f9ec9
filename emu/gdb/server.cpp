#include "server.h"

namespace halcyra::gdb {

SessionEnd Server::serve() {
    SocketLink link(listener_.accept(), [this] { target_.interrupt(); });
    Session session(link, target_, log_);
    const SessionEnd end = session.run();
    if (!session.last_report().empty()) {
        last_report_ = session.last_report();
    }
    return end;
}

} // namespace halcyra::gdb
