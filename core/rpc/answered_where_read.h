// The methods the core answers on the thread that read the request (Server::AnswerWhereRead):
// each only reads memory, never waits for a lock held across I/O, a database connection or the
// network, and costs less than handing it to a worker would. A method that reads even one row
// does not belong here: the store's readers are few and a read may wait for one, and while the
// reader waits no other request is read.
#pragma once

#include <string_view>

namespace norvalet::rpc {

inline constexpr std::string_view kAnsweredWhereRead[] = {
    "core.health",       // a constant
    "core.version",      // built at start-up
    "core.shutdown",     // a log record
    "session.identity",  // the published identity, under a lock held only in memory
};

}  // namespace norvalet::rpc
