// The request handlers that send texts (at once, or staged and then transmitted), recall them,
// signal typing and refresh a peer's verified device directory.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "chat.sendText", "chat.stageText", "chat.transmit", "chat.recall", "chat.sendTyping",
// "contact.refreshPeer".
void RegisterMessageHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc
