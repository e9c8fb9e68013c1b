// The one reader of the session's two queues: every session event and every table change
// becomes an event frame for the user interface.
#pragma once

#include <string_view>

#include "core/base/context.h"
#include "core/base/queue.h"
#include "core/rpc/server.h"
#include "core/session/events.h"

namespace norvalet::session {
class Client;
}

namespace norvalet::rpc {

// "conn.state", "message.received", ...
std::string_view EventNameFor(const session::Event& event);
// The payload object of the event's name: always an object, {} for kinds that carry nothing.
Json EventPayloadFor(const session::Event& event);

// Forwards until ctx ends or either queue is closed. Items of one queue keep their order; the
// two queues are read side by side, so their items interleave in no fixed order.
void ForwardEvents(const Context& ctx, Server& server, BoundedQueue<session::Event>& events,
                   BoundedQueue<session::TableChange>& changes);
void ForwardEvents(const Context& ctx, Server& server, session::Client& client);

}  // namespace norvalet::rpc
